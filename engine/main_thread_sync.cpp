#include "engine/main_thread_sync.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// One hand-over. Shared between the waiting worker and the main thread, so
// that a worker released early (ReleaseSynchronizeCallers) may leave while
// the main thread still runs its own copy of the call.
struct TSyncCall {
  std::function<void()> Call;
  const void* Owner;
  bool Done = false;
  std::exception_ptr Error;
  bool Posted = false; // nobody waits for it
};

struct TSyncState {
  std::mutex Lock;
  std::condition_variable Changed; // a call was queued or finished, or a waiter was woken
  std::deque<std::shared_ptr<TSyncCall>> Pending;
  std::vector<std::shared_ptr<TSyncCall>> Running; // calls the main thread is inside, innermost last
};

// Never destroyed: the workers of a player still playing while the process
// exits may be handing over after static destructors have run.
TSyncState& State() {
  static TSyncState* state = new TSyncState;
  return *state;
}

// Serves the hand-overs on the main thread. It is asked by name, so that the
// queued call is made and freed by Qt alone: a queued functor would be
// allocated on the worker and freed on the main thread through a hand-over
// inside Qt that the thread checkers do not see.
class TSyncPump : public QObject {
  Q_OBJECT
public:
  Q_INVOKABLE void Check() { CheckSynchronize(); }
};

QObject* Pump() {
  static TSyncPump* pump = [] {
    auto* p = new TSyncPump; // lives as long as the process
    p->moveToThread(QCoreApplication::instance()->thread());
    return p;
  }();
  return pump;
}

} // namespace

void PrepareSynchronize() {
  if (QCoreApplication::instance())
    Pump();
}

bool IsMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

void Synchronize(const std::function<void()>& Call, const void* Owner) {
  if (IsMainThread()) {
    Call();
    return;
  }
  TSyncState& s = State();
  auto call = std::make_shared<TSyncCall>(TSyncCall{Call, Owner, false, nullptr});
  {
    std::lock_guard guard(s.Lock);
    s.Pending.push_back(call);
  }
  s.Changed.notify_all();
  // The event loop picks the call up; a main thread waiting for a worker
  // picks it up in WaitServingSynchronize.
  QMetaObject::invokeMethod(Pump(), "Check", Qt::QueuedConnection);
  std::exception_ptr error;
  {
    std::unique_lock lock(s.Lock);
    s.Changed.wait(lock, [&] { return call->Done; });
    // The worker takes the only reference to the exception, so that it is
    // freed here after the catch and never by the main thread: the count of
    // an exception lives in the C++ runtime, where thread checkers do not see
    // it order the worker's last read before the main thread's free.
    error = std::move(call->Error);
  }
  if (error)
    std::rethrow_exception(error);
}

void PostToMainThread(std::function<void()> Call, const void* Owner) {
  if (IsMainThread()) {
    Call();
    return;
  }
  TSyncState& s = State();
  {
    std::lock_guard guard(s.Lock);
    s.Pending.push_back(std::make_shared<TSyncCall>(TSyncCall{std::move(Call), Owner, false, nullptr, true}));
  }
  s.Changed.notify_all();
  QMetaObject::invokeMethod(Pump(), "Check", Qt::QueuedConnection);
}

void DropPostedCalls(const void* Owner) {
  TSyncState& s = State();
  std::unique_lock lock(s.Lock);
  std::erase_if(s.Pending, [Owner](const auto& call) { return call->Posted && call->Owner == Owner; });
  // Off the main thread, one may be running there right now: the owner may
  // go only once it has returned.
  if (!IsMainThread())
    s.Changed.wait(lock, [&] {
      return std::none_of(s.Running.begin(), s.Running.end(),
                          [Owner](const auto& call) { return call->Posted && call->Owner == Owner; });
    });
}

void CheckSynchronize() {
  TSyncState& s = State();
  for (;;) {
    std::shared_ptr<TSyncCall> call;
    {
      std::lock_guard guard(s.Lock);
      if (s.Pending.empty())
        return;
      call = s.Pending.front();
      s.Pending.pop_front();
      s.Running.push_back(call);
    }
    std::exception_ptr error;
    try {
      call->Call();
    } catch (const std::exception& e) {
      // A posted call has nobody to raise it to: it is logged.
      if (call->Posted)
        qWarning("A call handed to the main thread failed: %s", e.what());
      else
        error = std::current_exception();
    } catch (...) {
      if (!call->Posted)
        error = std::current_exception();
    }
    {
      std::lock_guard guard(s.Lock);
      s.Running.erase(std::find(s.Running.begin(), s.Running.end(), call));
      if (!call->Done) {
        call->Error = std::move(error);
        call->Done = true;
      }
    }
    s.Changed.notify_all();
  }
}

void ReleaseSynchronizeCallers(const void* Owner) {
  if (!Owner)
    return;
  TSyncState& s = State();
  {
    std::lock_guard guard(s.Lock);
    for (const auto& call : s.Running)
      if (call->Owner == Owner)
        call->Done = true;
  }
  s.Changed.notify_all();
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

#include "main_thread_sync.moc"
