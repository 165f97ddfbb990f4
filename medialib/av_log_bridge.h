// Routing of the media libraries' log lines to the player they concern.
//
// A thread that makes library calls for a player registers that player's
// logger under its thread id. The library's log callback looks the emitting
// thread up, filters by the receiver's level and hands the formatted line to
// it on the same thread. Lines of unregistered threads are dropped.
#pragma once

#include <QString>

#include <cstdarg>
#include <thread>

enum TAVLogLevel { llPanic, llFatal, llError, llWarning, llInfo, llVerbose, llDebug };

// panic 0, fatal 8, error 16, warning 24, info 32, verbose 40, debug 48.
int LogLevelToLibLevel(TAVLogLevel Level);

class IAVLogger {
public:
  virtual ~IAVLogger() = default;
  // One formatted line with its numeric library level.
  virtual void AVLog(int Level, const QString& Message) = 0;
  // The most verbose numeric level the receiver wants.
  virtual int AVLogLevel() = 0;
};

// Registry operations. The owner of a logger removes every thread it added
// before it waits for that thread and before the logger goes away; the
// registry keeps no reference of its own beyond that.
void RegisterLoggerThread(std::thread::id Thread, IAVLogger* Logger);
void UnregisterLoggerThread(std::thread::id Thread);
IAVLogger* FindLoggerForThread(std::thread::id Thread);

// Registers the calling thread for the lifetime of the guard.
class TLoggerThreadGuard {
public:
  explicit TLoggerThreadGuard(IAVLogger* Logger) { RegisterLoggerThread(std::this_thread::get_id(), Logger); }
  ~TLoggerThreadGuard() { UnregisterLoggerThread(std::this_thread::get_id()); }
  TLoggerThreadGuard(const TLoggerThreadGuard&) = delete;
  TLoggerThreadGuard& operator=(const TLoggerThreadGuard&) = delete;
};

// The callback installed with av_log_set_callback. Never throws.
void AVLogCallback(void* Context, int Level, const char* Format, va_list Args);

// Size of the formatting buffer; lines are cut to one byte less.
inline constexpr int AVLogLineSize = 2048;
