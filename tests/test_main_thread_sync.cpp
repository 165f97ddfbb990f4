// The hand-overs to the main thread (blocking and posted), and worker
// threads.
#include "engine/av_thread.h"
#include "engine/main_thread_sync.h"
#include "tests/fixtures.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace {

// Runs a callable as the body of a worker, so that each test can write its worker as a lambda. The
// lambdas capture locals by reference, so those locals must outlive the thread.
class TLambdaThread : public TAVThread {
public:
  explicit TLambdaThread(std::function<void()> body) : FBody(std::move(body)) {}
  // Waits here and not in a base destructor, because FBody is destroyed before any base destructor
  // runs and Execute may still be using it.
  ~TLambdaThread() override { WaitFor(); }

protected:
  void Execute() override { FBody(); }

private:
  std::function<void()> FBody;
};

} // namespace

TEST(MainThreadSyncTest, WaitingForAWorkerServesItsHandOver) {
  // The main thread waits for a worker that is itself waiting for the main
  // thread: the wait serves the hand-over instead of deadlocking.
  QThread* ranOn = nullptr;
  // Needs no atomic: each write happens inside a hand-over, and the test reads it only after
  // WaitFor.
  int calls = 0;
  TLambdaThread worker([&] {
    for (int i = 0; i < 20; ++i)
      Synchronize([&] {
        ranOn = QThread::currentThread();
        ++calls;
      });
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(calls, 20);
  EXPECT_EQ(ranOn, qApp->thread());
}

TEST(MainThreadSyncTest, EventLoopServesHandOvers) {
  std::atomic<bool> done{false};
  int value = 0;
  TLambdaThread worker([&] {
    Synchronize([&] { value = 42; });
    // Set only after Synchronize has returned, so whoever sees done also sees value already
    // written.
    done = true;
  });
  worker.Start();
  ASSERT_TRUE(ProcessEventsUntil([&] { return done.load(); }, 2000));
  EXPECT_EQ(value, 42);
}

TEST(MainThreadSyncTest, ExceptionReachesTheCallingWorker) {
  std::string caught;
  TLambdaThread worker([&] {
    try {
      // The throw happens on the main thread, yet the catch around it belongs to the worker; the
      // exception has to cross over.
      Synchronize([] { throw std::runtime_error("from the main thread"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  worker.Start();
  worker.WaitFor();
  EXPECT_EQ(caught, "from the main thread");
}

TEST(MainThreadSyncTest, UnstartedThreadEndsWithoutRunning) {
  bool ran = false;
  {
    // Start is never called, so the wait in the destructor has to end without the body having run.
    TLambdaThread worker([&] { ran = true; });
    EXPECT_NE(worker.ThreadID(), std::thread::id()) << "the id exists before the start";
  }
  EXPECT_FALSE(ran);
}

// A post returns at once and runs on the main thread in order with the
// hand-overs around it; an exception it raises goes no further.
TEST(MainThreadSyncTest, PostsRunInOrderWithHandOversAndKeepNobodyWaiting) {
  std::vector<int> order; // main thread only
  std::atomic<bool> done{false};
  const int owner = 0;
  TLambdaThread worker([&] {
    PostToMainThread([&] { order.push_back(1); }, &owner);
    PostToMainThread([] { throw std::runtime_error("a failed post"); }, &owner);
    Synchronize([&] { order.push_back(2); });
    PostToMainThread([&] { order.push_back(3); }, &owner);
    done = true;
  });
  worker.Start();
  ASSERT_TRUE(ProcessEventsUntil([&] { return done.load() && order.size() == 3; }, 2000));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// The posts of an owner that goes are dropped, whether the main thread or a
// worker drops them; other owners' posts still run.
TEST(MainThreadSyncTest, DroppedPostsNeverRun) {
  int ran = 0, others = 0;
  const int owner = 0, other = 0;
  std::atomic<int> step{0};
  TLambdaThread worker([&] {
    PostToMainThread([&] { ++ran; }, &owner);
    PostToMainThread([&] { ++others; }, &other);
    step = 1;
    while (step.load() != 2)
      QThread::msleep(1);
    PostToMainThread([&] { ++ran; }, &owner);
    DropPostedCalls(&owner);
    step = 3;
  });
  worker.Start();
  // The main thread serves nothing meanwhile: the posts stay queued.
  while (step.load() != 1)
    QThread::msleep(1);
  DropPostedCalls(&owner);
  step = 2;
  while (step.load() != 3)
    QThread::msleep(1);
  worker.WaitFor();
  ProcessEventsUntil([] { return false; }, 50);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(others, 1);
}
