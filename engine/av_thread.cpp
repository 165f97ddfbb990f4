/*
 * Runs Execute on an OS thread that exists from construction but blocks at a gate until Start or a
 * cancelling WaitFor sets a flag under FGateLock and notifies. Run then executes or skips the
 * work, publishes FFinished and wakes waiters. Exceptions go to Failed, which a player's worker
 * forwards to its player.
 */
#include "engine/av_thread.h"

#include "engine/av_player.h"
#include "engine/main_thread_sync.h"
#include "medialib/sdl_api.h"

#include <exception>

#include <pthread.h>

TAVThread::TAVThread(const char* Name) : FName(Name), FThread([this] { Run(); }) {}

TAVThread::~TAVThread() { WaitFor(); }

void TAVThread::Start() {
  {
    std::lock_guard guard(FGateLock);
    FStarted = true;
  }
  FGate.notify_all();
}

bool TAVThread::Started() const {
  std::lock_guard guard(FGateLock);
  return FStarted;
}

void TAVThread::WaitFor() {
  if (!FThread.joinable())
    return;
  if (FThread.get_id() == std::this_thread::get_id())
    return; // a thread never waits for itself
  {
    // A thread that was never started ends without running Execute.
    std::lock_guard guard(FGateLock);
    if (!FStarted)
      FCancelled = true;
  }
  FGate.notify_all();
  // A plain join here would deadlock if the worker were waiting for the main thread to serve a
  // hand-over.
  if (Started() && IsMainThread())
    WaitServingSynchronize([this] { return Finished(); });
  FThread.join();
}

void TAVThread::Run() {
  bool run;
  {
    std::unique_lock lock(FGateLock);
    FGate.wait(lock, [this] { return FStarted || FCancelled; });
    run = FStarted;
  }
  if (run) {
    pthread_setname_np(pthread_self(), FName);
    try {
      Execute();
    } catch (const std::exception& e) {
      Failed(e.what());
    } catch (...) {
      Failed("unknown error");
    }
    ReleaseSDLThreadState();
  }
  // Set before the wake-up, so a waiter that rechecks Finished sees true.
  FFinished.store(true, std::memory_order_release);
  WakeSynchronizeWaiters();
}

void TAVThread::Failed(const std::string&) {}

void TAVPlayerThread::Failed(const std::string& Message) {
  try {
    FPlayer->WorkerFailed(Name(), QString::fromStdString(Message));
  } catch (...) {
    // The report itself failed (a host's log handler threw): the thread
    // still ends.
  }
}
