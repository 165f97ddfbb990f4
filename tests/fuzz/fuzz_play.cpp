// Fuzz target: arbitrary bytes played for a moment, with one seek.
//
// The input is opened inline through the "memory:" scheme and played for
// about 200 ms of wall time while the Qt event loop runs (pictures reach a
// view on the main thread, the state timer reports the end); halfway
// through the player seeks once. Then the player closes.
#include "tests/fuzz/fuzz_common.h"

#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "widgets/av_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

TAVView* GView = nullptr; // kept to the end of the process, as the player
bool GFinished = false;

// Runs the event loop for Ms milliseconds or until playback finished.
void Pump(int Ms) {
  QElapsedTimer timer;
  timer.start();
  while (!GFinished && timer.elapsed() < Ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  FuzzSetup(argc, argv);
  TAVPlayer& player = FuzzPlayer();
  GView = new TAVView();
  GView->resize(64, 48);
  GView->SetPlayer(&player);
  player.OnPlaybackFinished = [](TAVPlayer*) { GFinished = true; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  TAVPlayer& player = FuzzPlayer();
  SetMemoryInput(Data, Size);
  GFinished = false;
  try {
    player.OpenMovie(MemoryUrl, false, true);
    player.Play();
    Pump(100);
    // A target that depends on the input without taking bytes from it.
    const double duration = player.Duration() > 0 ? player.Duration() : 1.0;
    player.SetPosition(duration * static_cast<double>(Size % 10) / 10.0);
    GFinished = false;
    Pump(100);
  } catch (const EAVError&) {
    // Not media, or nothing in it can be played.
  }
  player.CloseMovie();
  // Events the close left behind (deleted objects, timers) run now.
  QCoreApplication::processEvents();
  SetMemoryInput(nullptr, 0);
  return 0;
}
