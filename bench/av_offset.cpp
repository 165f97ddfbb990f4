// A/V offset: how far each delivered picture is from the audio clock.
//
//   quillon_bench_av_offset FILE
//
// Plays FILE (the flash/beep clip: the picture turns white and a beep
// starts on each whole second) to its end. During every OnVideoDisplay the
// offset is the picture's time minus the master clock, which is the audio
// clock: positive when the picture comes before its sound, negative when
// after. The pictures where a flash begins are the ones a viewer checks
// against the beeps, so they get their own figures. Prints
// av_all_median_ms / av_all_p95_ms (absolute offsets of every picture),
// av_flash_median_ms / av_flash_p95_ms (the flash onsets), av_flash_count and
// av_signed_median_ms (the direction of the offset).
#include "bench/bench_common.h"
#include "engine/av_player.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QApplication>

#include <cmath>
#include <cstdio>
#include <exception>

namespace {

// A white picture: the middle row is bright in any layout of plane 0
// (packed RGB bytes or the luma plane).
bool IsWhite(const AVFrame* f) {
  if (!f || !f->data[0] || f->width <= 0 || f->height <= 0)
    return false;
  const uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(f->height / 2) * f->linesize[0];
  const int bytes = std::min(f->linesize[0] > 0 ? f->linesize[0] : 0, f->width);
  if (bytes <= 0)
    return false;
  long sum = 0;
  int n = 0;
  for (int x = 0; x < bytes; x += 7, ++n)
    sum += row[x];
  return n > 0 && sum / n > 180;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon_bench_av_offset FILE\n");
    return 2;
  }
  bench::QuietEnvironment();
  QApplication app(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);

  TAVPlayer player;
  std::vector<double> all, flash, signedAll;
  bool wasWhite = false;
  bool finished = false;
  double lastPictureAt = 0;
  player.OnVideoDisplay = [&](TAVPlayer* p, AVFrame* f) {
    lastPictureAt = bench::NowMs();
    const double pts = p->CurrentPicturePts();
    if (std::isnan(pts))
      return;
    const double offset = (pts - p->Position()) * 1000.0;
    all.push_back(std::fabs(offset));
    signedAll.push_back(offset);
    const bool white = IsWhite(f);
    // The first picture of the clip is shown before the audio runs.
    if (white && !wasWhite && pts > 0.5)
      flash.push_back(std::fabs(offset));
    wasWhite = white;
  };
  player.OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
  try {
    player.OpenMovie(file, false, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open failed: %s\n", e.what());
    return 1;
  }
  const int limitMs = static_cast<int>((player.Duration() + 5.0) * 1000.0);
  bench::WaitUntil([&] { return finished; }, limitMs);
  // The pictures still queued at the end.
  bench::WaitUntil([&] { return bench::NowMs() - lastPictureAt > 300; }, 2000);
  player.CloseMovie();
  player.OnVideoDisplay = nullptr;
  player.OnPlaybackFinished = nullptr;

  bench::Report("av_all_median_ms", bench::Median(all));
  bench::Report("av_all_p95_ms", bench::Quantile(all, 0.95));
  bench::Report("av_flash_median_ms", bench::Median(flash));
  bench::Report("av_flash_p95_ms", bench::Quantile(flash, 0.95));
  bench::Report("av_flash_count", static_cast<double>(flash.size()));
  bench::Report("av_signed_median_ms", bench::Median(signedAll));
  return all.empty() ? 1 : 0;
}
