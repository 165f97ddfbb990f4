// The playback controller's speed, frame back-step, A-B loop and chapters.
#include "app/playback/playback_controller.h"

#include "engine/av_player.h"

#include <QTimer>

#include <exception>

// --- speed ---------------------------------------------------------------------------

void TPlaybackController::SetRate(double Rate) {
  if (!FPlayer)
    return;
  const double rate = NearestSpeed(Rate);
  try {
    ApplyRate(rate);
  } catch (const std::exception& e) {
    emit Status(QString::fromUtf8(e.what()));
    // Leaves before the clock is changed, so a speed that could not be applied does not switch it.
    return;
  }
  // Faster than normal stays on the video clock until the program ends.
  if (rate > 1)
    FPlayer->SetClockType(clVideo);
}

void TPlaybackController::ApplyRate(double Rate) {
  // The filters go first: if either call throws, FRate and the seek bar keep the old speed.
  // FPlayer is not tested here, so callers must have done it.
  FPlayer->SetVideoFilters(SpeedVideoFilter(Rate));
  FPlayer->SetAudioFilters(SpeedAudioFilter(Rate));
  FRate = Rate;
  emit SpeedChanged(SeekBarFactorOf(Rate));
}

// --- frames ----------------------------------------------------------------------------

void TPlaybackController::StepBackward() {
  if (Ready() && FPlayer->Playing())
    FPlayer->StepBackward();
}

// --- the A-B loop ------------------------------------------------------------------------

void TPlaybackController::MarkLoop() {
  // A loop needs a known duration, so a live stream gets none.
  if (!Ready() || !(Duration() > 0))
    return;
  if (!FLoop.Mark(Position()))
    return;
  if (FLoop.Looping()) {
    // Made when the first loop is complete and used again for later ones.
    if (!FLoopTimer) {
      FLoopTimer = new QTimer(this);
      FLoopTimer->setTimerType(Qt::PreciseTimer);
      FLoopTimer->setInterval(10);
      connect(FLoopTimer, &QTimer::timeout, this, &TPlaybackController::KeepLooping);
    }
    FLoopTimer->start();
  } else if (FLoopTimer) {
    // Reached while only A is set, or after a further mark has cleared the loop.
    FLoopTimer->stop();
  }
  emit LoopChanged();
}

void TPlaybackController::ClearLoop() {
  if (FLoopTimer)
    FLoopTimer->stop();
  // With no mark set there is no signal, so StartOpen can call this on every open.
  if (!FLoop.A())
    return;
  FLoop.Clear();
  emit LoopChanged();
}

// Back to A once B is reached; an exact seek, so that A's very picture and
// sound come again.
void TPlaybackController::KeepLooping() {
  if (!Ready() || !FPlayer->Playing() || FPlayer->Paused())
    return;
  // The position is sampled about every 10 ms, so B may be passed slightly before the jump. A B at
  // the very end is handled where PlaybackFinished arrives.
  if (const std::optional<double> a = FLoop.JumpFrom(Position()))
    FPlayer->SetPositionExact(*a);
}

// --- chapters ---------------------------------------------------------------------------

const TChapterList& TPlaybackController::Chapters() const {
  // Gives callers a valid reference to an empty list when no medium is open.
  static const TChapterList none;
  return Ready() && !FPlayingPath.isEmpty() ? FPlayer->Chapters() : none;
}

void TPlaybackController::GoToChapter(int Index) {
  const TChapterList& chapters = Chapters();
  // The range test must come before Playing: without a player the list is empty, so the null
  // pointer is never reached.
  if (Index < 0 || Index >= static_cast<int>(chapters.size()) || !FPlayer->Playing())
    return;
  FPlayer->SetPositionExact(chapters[static_cast<size_t>(Index)].Start);
}

void TPlaybackController::NextChapter() {
  // SeekExact checks for itself that a medium is playing.
  if (const std::optional<double> start = NextChapterStart(Chapters(), Position()))
    SeekExact(*start);
}

void TPlaybackController::PreviousChapter() {
  if (const std::optional<double> start = PreviousChapterStart(Chapters(), Position()))
    SeekExact(*start);
}
