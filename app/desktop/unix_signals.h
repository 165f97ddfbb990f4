// SIGTERM and SIGINT as a Qt signal on the main thread.
//
// The handler only writes the signal's number to a pipe (the one thing a
// handler may safely do); a socket notifier on the pipe's other end raises
// Received in the event loop. Installing it replaces any handler installed
// before (SDL's, for one), and the previous handlers come back when the
// object is destroyed. One instance per process.
#pragma once

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

class TUnixSignals : public QObject {
  Q_OBJECT
public:
  explicit TUnixSignals(QObject* Parent = nullptr);
  ~TUnixSignals() override;

signals:
  void Received(int Signal);

private:
  void Drain();

  int FPipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> FNotifier;
  struct sigaction FOldTerm {}, FOldInt {};
};
