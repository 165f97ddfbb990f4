/*
 * Keeps one handler for the whole process and runs a copy of it outside the lock, so a handler
 * that calls SetUserActivityHandler does not deadlock.
 */
#include "engine/keep_awake.h"

#include <QtGlobal>

#include <atomic>
#include <mutex>

namespace {

std::mutex GHandlerLock;
TUserActivityHandler GHandler; // under GHandlerLock
std::atomic<bool> GToldNoHandler{false};

} // namespace

void SetUserActivityHandler(TUserActivityHandler Handler) {
  std::lock_guard guard(GHandlerLock);
  GHandler = std::move(Handler);
  GToldNoHandler.store(false, std::memory_order_relaxed);
}

void DeclareUserActivity() {
  TUserActivityHandler handler;
  {
    std::lock_guard guard(GHandlerLock);
    handler = GHandler;
  }
  if (handler) {
    handler();
    return;
  }
  // exchange lets just one of several simultaneous callers log.
  if (!GToldNoHandler.exchange(true, std::memory_order_relaxed))
    qInfo("quillon: no user-activity handler is set; the screen saver is not held off during playback");
}
