#include "engine/main_thread_sync.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

namespace {

struct TSyncCall {
  const std::function<void()>* Call;
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncState {
  std::mutex Lock;
  std::condition_variable Changed; // a call was queued or finished, or a waiter was woken
  std::deque<TSyncCall*> Pending;
};

TSyncState& State() {
  static TSyncState state;
  return state;
}

} // namespace

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void Synchronize(const std::function<void()>& Call) {
  if (IsMainThread()) {
    Call();
    return;
  }
  TSyncState& s = State();
  TSyncCall call{&Call, false, nullptr};
  {
    std::lock_guard guard(s.Lock);
    s.Pending.push_back(&call);
  }
  s.Changed.notify_all();
  // The event loop picks the call up; a main thread waiting for a worker
  // picks it up in WaitServingSynchronize.
  QMetaObject::invokeMethod(QCoreApplication::instance(), [] { CheckSynchronize(); }, Qt::QueuedConnection);
  std::unique_lock lock(s.Lock);
  s.Changed.wait(lock, [&] { return call.Done; });
  if (call.Error)
    std::rethrow_exception(call.Error);
}

void CheckSynchronize() {
  TSyncState& s = State();
  for (;;) {
    TSyncCall* call;
    {
      std::lock_guard guard(s.Lock);
      if (s.Pending.empty())
        return;
      call = s.Pending.front();
      s.Pending.pop_front();
    }
    try {
      (*call->Call)();
    } catch (...) {
      call->Error = std::current_exception();
    }
    {
      std::lock_guard guard(s.Lock);
      call->Done = true;
    }
    s.Changed.notify_all();
  }
}

void WaitServingSynchronize(const std::function<bool()>& Done) {
  TSyncState& s = State();
  for (;;) {
    CheckSynchronize();
    if (Done())
      return;
    std::unique_lock lock(s.Lock);
    s.Changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return !s.Pending.empty(); });
  }
}

void WakeSynchronizeWaiters() {
  TSyncState& s = State();
  { std::lock_guard guard(s.Lock); }
  s.Changed.notify_all();
}
