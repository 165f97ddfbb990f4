// TShareThread: a TShareService on a thread of its own, driven from the
// thread that made it (the window's).
//
// Work for the service and the service's signals cross between the two
// threads through two queues under one std::mutex, each drained by a
// queued call without arguments, so the hand-over is ours and visible to
// the thread checker (Qt's posted events go through locks it cannot see).
// The service's events are raised again on the owner's thread.
#pragma once

#include "app/sharing/share_service.h"

#include <QObject>
#include <QThread>

#include <deque>
#include <functional>
#include <mutex>

// Runs Drain on the thread it lives on when Run is invoked.
class TShareCommandSink : public QObject {
  Q_OBJECT
public:
  std::function<void()> Drain; // set before the thread starts
  Q_INVOKABLE void Run() { Drain(); }
};

class TShareThread : public QObject {
  Q_OBJECT
public:
  // Makes the service, starts the thread and the service on it.
  explicit TShareThread(TShareService::TConfig Config, QObject* Parent = nullptr);
  // Stop, if not done before.
  ~TShareThread() override;

  bool Started() const { return FStarted; }
  QString Error() const { return FError; }
  QByteArray Id() const { return FId; }
  QByteArray Fingerprint() const { return FFingerprint; }

  // Work runs on the service's thread: Post returns at once, Call once it
  // has run. Nothing runs after Stop.
  void Post(std::function<void(TShareService&)> Work);
  void Call(const std::function<void(TShareService&)>& Work);
  // Stops the service (goodbye to the peers), frees it on its thread and
  // ends the thread.
  void Stop();

  Q_INVOKABLE void DrainEvents();

signals:
  // The service's events, raised again on the owner's thread.
  void Event(const TShareEvent& E);

private:
  void Enqueue(TShareEvent E);
  void DrainCommands();

  QThread FThread;
  TShareService* FService = nullptr; // lives and dies on FThread
  TShareCommandSink* FSink = nullptr; // lives on FThread; freed once it has ended
  bool FStarted = false;
  bool FStopped = false; // owner's thread only
  QString FError;
  QByteArray FId;
  QByteArray FFingerprint;
  std::mutex FLock;
  std::deque<std::function<void(TShareService&)>> FCommands; // guarded by FLock
  std::deque<TShareEvent> FEvents;                           // guarded by FLock
};
