// TLatestRequestWorker: a thread, alive as long as the object, that serves
// the latest request. Post leaves a request (replacing one not yet taken);
// the thread runs Work on it, keeps the result for Take and calls Ready,
// on the worker thread: Ready queues a call of Take to the owner's thread.
// The owner's thread never waits for Work, except in Stop and the
// destructor, which wait for the request being served.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

template <typename TRequest, typename TResult>
class TLatestRequestWorker {
public:
  TLatestRequestWorker(std::function<TResult(const TRequest&)> Work, std::function<void()> Ready)
      : FWork(std::move(Work)), FReady(std::move(Ready)), FThread([this] { Run(); }) {}
  ~TLatestRequestWorker() { Stop(); }
  TLatestRequestWorker(const TLatestRequestWorker&) = delete;
  TLatestRequestWorker& operator=(const TLatestRequestWorker&) = delete;

  void Post(TRequest Request) {
    {
      std::lock_guard lock(FLock);
      FRequest = std::move(Request);
    }
    FWake.notify_one();
  }

  // The result of the last request served, once.
  std::optional<TResult> Take() {
    std::lock_guard lock(FLock);
    return std::exchange(FResult, std::nullopt);
  }

  // Ends the thread after the request it is serving; later posts are not served.
  void Stop() {
    {
      std::lock_guard lock(FLock);
      FStop = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
      FThread.join();
  }

private:
  void Run() {
    for (;;) {
      TRequest request;
      {
        std::unique_lock lock(FLock);
        FWake.wait(lock, [this] { return FStop || FRequest; });
        if (FStop)
          return;
        request = std::move(*std::exchange(FRequest, std::nullopt));
      }
      TResult result = FWork(request);
      {
        std::lock_guard lock(FLock);
        FResult = std::move(result);
      }
      FReady();
    }
  }

  const std::function<TResult(const TRequest&)> FWork; // read-only once the thread runs
  const std::function<void()> FReady;                  // read-only once the thread runs
  std::mutex FLock;
  std::condition_variable FWake;
  std::optional<TRequest> FRequest; // under FLock
  std::optional<TResult> FResult;   // under FLock
  bool FStop = false;               // under FLock
  std::thread FThread;              // last: the thread uses the fields above from its start
};
