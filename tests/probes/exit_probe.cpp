// Plays the medium named on the command line and calls exit() while the
// player still plays, its mixer effect slowed down so that it is nearly
// always running: the exit-time close of the audio device then meets a
// running effect. The close is held back for a moment before it starts, so
// that the effect is waiting at the audio lock by then.
#include "engine/av_player.h"
#include "engine/test_hooks.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillon_exit_probe MEDIUM\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  auto* player = new TAVPlayer; // still playing at the exit: never deleted
  player->SetAudioTap([](const uint8_t*, int, bool) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
  try {
    player->OpenMovie(QString::fromLocal8Bit(argv[1]), false, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open failed: %s\n", e.what());
    return 1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (player->AudioCallbackTime() == 0 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (player->AudioCallbackTime() == 0) {
    std::fprintf(stderr, "the effect never ran\n");
    return 1;
  }
  player->Pause(); // the effect still runs, with silence: the other workers rest
  EngineTestHooks().BeforeAudioDeviceClose.store(
      [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
  std::printf("exiting\n");
  std::fflush(stdout);
  std::exit(0);
}
