#include "app/sharing/share_thread.h"

#include <future>

TShareThread::TShareThread(TShareService::TConfig Config, QObject* Parent) : QObject(Parent) {
  FThread.setObjectName(QStringLiteral("Sharing"));
  FService = new TShareService(std::move(Config));
  FSink = new TShareCommandSink;
  FSink->Drain = [this] { DrainCommands(); };
  // Runs on the service's thread; the event is copied into the queue.
  connect(
      FService, &TShareService::Event, FSink, [this](const TShareEvent& E) { Enqueue(E); }, Qt::DirectConnection);
  FService->moveToThread(&FThread);
  FSink->moveToThread(&FThread);
  FThread.start();
  Call([this](TShareService& S) {
    FStarted = S.Start();
    FError = S.Error();
    FId = S.Id();
    FFingerprint = S.Fingerprint();
  });
}

TShareThread::~TShareThread() { Stop(); }

void TShareThread::Post(std::function<void(TShareService&)> Work) {
  if (FStopped)
    return;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FCommands.push_back(std::move(Work));
  }
  QMetaObject::invokeMethod(FSink, "Run", Qt::QueuedConnection);
}

void TShareThread::Call(const std::function<void(TShareService&)>& Work) {
  if (FStopped)
    return;
  std::promise<void> done;
  Post([&](TShareService& S) {
    Work(S);
    done.set_value();
  });
  done.get_future().wait();
}

void TShareThread::Stop() {
  if (FStopped)
    return;
  // The service is freed on its thread, after the goodbye; the sink once
  // the thread has ended (the answer to this last call is the last the
  // thread does with it).
  Call([this](TShareService& S) {
    S.Stop();
    delete std::exchange(FService, nullptr);
  });
  FStopped = true;
  FThread.quit();
  FThread.wait();
  // A drain queued by an earlier Post may have run after this last call's
  // answer, and it ends under FLock: taking the lock orders its end before
  // the sink goes in a way the thread checker sees (it does not see the
  // wait's own).
  { const std::lock_guard<std::mutex> lock(FLock); }
  delete std::exchange(FSink, nullptr);
}

void TShareThread::DrainCommands() {
  std::deque<std::function<void(TShareService&)>> commands;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    commands.swap(FCommands);
  }
  for (auto& command : commands)
    if (FService)
      command(*FService);
}

void TShareThread::Enqueue(TShareEvent E) {
  {
    const std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back(std::move(E));
  }
  QMetaObject::invokeMethod(this, "DrainEvents", Qt::QueuedConnection);
}

void TShareThread::DrainEvents() {
  std::deque<TShareEvent> events;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    events.swap(FEvents);
  }
  for (const TShareEvent& event : events)
    emit Event(event);
}
