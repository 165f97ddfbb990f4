#include "app/desktop/unix_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

// Write end of the pipe; set before the handlers are installed and reset
// after they are removed, so the handler only ever reads a valid value.
volatile sig_atomic_t WriteFd = -1;

void OnSignal(int Signal) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(Signal);
  if (WriteFd >= 0) {
    [[maybe_unused]] const ssize_t n = write(WriteFd, &byte, 1);
  }
  errno = saved;
}

} // namespace

TUnixSignals::TUnixSignals(QObject* Parent) : QObject(Parent) {
  if (pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    throw std::runtime_error("pipe2 failed");
  WriteFd = FPipe[1];
  FNotifier = std::make_unique<QSocketNotifier>(FPipe[0], QSocketNotifier::Read);
  connect(FNotifier.get(), &QSocketNotifier::activated, this, &TUnixSignals::Drain);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, &FOldTerm);
  sigaction(SIGINT, &sa, &FOldInt);
}

TUnixSignals::~TUnixSignals() {
  sigaction(SIGTERM, &FOldTerm, nullptr);
  sigaction(SIGINT, &FOldInt, nullptr);
  WriteFd = -1;
  FNotifier.reset();
  close(FPipe[0]);
  close(FPipe[1]);
}

void TUnixSignals::Drain() {
  unsigned char byte = 0;
  while (read(FPipe[0], &byte, 1) == 1)
    emit Received(byte);
}
