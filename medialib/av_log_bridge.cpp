/*
 * Keeps one process-wide map from thread ids to loggers and passes each log line to the logger of
 * the thread that emitted it. The lock covers only the map access: a lookup copies the pointer out
 * and releases the lock before the logger is called. A logger may therefore register or look up
 * threads from inside AVLog without deadlock.
 */
#include "medialib/av_log_bridge.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace {

struct TLoggerRegistry {
  std::mutex Lock;
  std::unordered_map<std::thread::id, IAVLogger*> Loggers;
};

// Never destroyed: a player still playing while the process exits has
// workers that log after static destructors have run.
TLoggerRegistry& Registry() {
  static TLoggerRegistry* registry = new TLoggerRegistry;
  return *registry;
}

} // namespace

int LogLevelToLibLevel(TAVLogLevel Level) {
  static constexpr int levels[] = {0, 8, 16, 24, 32, 40, 48};
  const int i = static_cast<int>(Level);
  // llError (2) gives 16; a value outside 0 to 6 gives 24, the warning level.
  return i >= 0 && i < 7 ? levels[i] : 24;
}

void RegisterLoggerThread(std::thread::id Thread, IAVLogger* Logger) {
  TLoggerRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  r.Loggers[Thread] = Logger;
}

void UnregisterLoggerThread(std::thread::id Thread) {
  TLoggerRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  r.Loggers.erase(Thread);
}

IAVLogger* FindLoggerForThread(std::thread::id Thread) {
  TLoggerRegistry& r = Registry();
  std::lock_guard guard(r.Lock);
  auto it = r.Loggers.find(Thread);
  return it == r.Loggers.end() ? nullptr : it->second;
}

void AVLogCallback(void*, int Level, const char* Format, va_list Args) {
  try {
    IAVLogger* receiver = FindLoggerForThread(std::this_thread::get_id());
    // Smaller numbers are more severe: at receiver level 24 a line of 32 is dropped unformatted.
    if (!receiver || Level > receiver->AVLogLevel())
      return;
    char buffer[AVLogLineSize] = {};
    va_list copy;
    va_copy(copy, Args);
    std::vsnprintf(buffer, sizeof(buffer), Format, copy);
    va_end(copy);
    receiver->AVLog(Level, QString::fromLocal8Bit(buffer));
  } catch (...) {
    // Nothing may unwind into the library: the line is lost.
  }
}
