// Worker thread base: a thread with an Execute operation, created suspended
// or running.
//
// The OS thread exists from construction (so its id can be registered before
// it runs) and waits at a gate until Start. A derived class that wants to be
// created running calls Start at the end of its own constructor. Owners call
// WaitFor before deleting; the destructor waits too, and a thread that was
// never started ends without running Execute. The OS thread carries the
// given name (at most 15 characters; it shows in top, gdb and perf). An
// Execute that ends on an exception ends the thread; Failed hears of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class TAVPlayer;

class TAVThread {
public:
  explicit TAVThread(const char* Name = "quillon");
  virtual ~TAVThread();
  TAVThread(const TAVThread&) = delete;
  TAVThread& operator=(const TAVThread&) = delete;

  void Start();
  // Waits for Execute to return. On the main thread, hand-overs from workers
  // are served meanwhile.
  void WaitFor();
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  bool Started() const;
  std::thread::id ThreadID() const { return FThread.get_id(); }
  const char* Name() const { return FName; }

  // Asks Execute to stop; Execute polls it.
  void Terminate() { FTerminated.store(true, std::memory_order_relaxed); }
  bool Terminated() const { return FTerminated.load(std::memory_order_relaxed); }

protected:
  virtual void Execute() = 0;
  // Called on the thread when Execute ended on an exception, with its text.
  virtual void Failed(const std::string& Message);

private:
  void Run();

  const char* FName; // a literal: it outlives the thread
  mutable std::mutex FGateLock;
  std::condition_variable FGate;
  bool FStarted = false;
  bool FCancelled = false;
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// A worker of a player: a failure that ends it is reported to the player.
class TAVPlayerThread : public TAVThread {
public:
  TAVPlayerThread(const char* Name, TAVPlayer* APlayer) : TAVThread(Name), FPlayer(APlayer) {}

protected:
  void Failed(const std::string& Message) override;
  TAVPlayer* FPlayer;
};
