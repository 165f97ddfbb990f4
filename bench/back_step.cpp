// Frame back-step latency: paused on a picture, from the StepBackward call
// to the previous picture on screen.
//
//   quillon_bench_back_step FILE [STEPS]
//
// For each target (spread over the file, the same on every run and the
// same that mpv_ipc back-step uses) the player is paused on the picture at
// the target, then steps back once. Prints back_step_median_ms,
// back_step_p95_ms, back_step_failures (no picture within 5 s) and
// back_step_wrong (a picture other than the one just before).
#include "bench/bench_common.h"
#include "engine/av_player.h"

#include <QApplication>

#include <cmath>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon_bench_back_step FILE [STEPS]\n");
    return 2;
  }
  bench::QuietEnvironment();
  QApplication app(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int steps = argc > 2 ? std::atoi(argv[2]) : 20;

  TAVPlayer player;
  double lastAt = 0, lastPts = NAN;
  int lastSerial = -1, pictures = 0;
  player.OnVideoDisplay = [&](TAVPlayer* p, AVFrame*) {
    lastAt = bench::NowMs();
    lastPts = p->CurrentPicturePts();
    lastSerial = p->CurrentPictureSerial();
    ++pictures;
  };
  try {
    player.OpenMovie(file, true, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open failed: %s\n", e.what());
    return 1;
  }
  player.StepForward();
  if (!bench::WaitUntil([&] { return pictures > 0; }, 5000)) {
    std::fprintf(stderr, "no picture\n");
    return 1;
  }
  const double length = player.VideoFrameRate() > 0 ? 1.0 / player.VideoFrameRate() : 0.04;
  const std::vector<double> targets = bench::SeekTargets(steps, 1.0, std::max(2.0, player.Duration() - 1.0));
  std::vector<double> latency;
  int failures = 0, wrong = 0;
  for (double target : targets) {
    int before = lastSerial;
    player.SetPositionExact(target);
    if (!bench::WaitUntil([&] { return lastSerial != before && player.Paused(); }, 5000)) {
      ++failures;
      continue;
    }
    bench::Settle(100);
    const double shown = lastPts;
    before = lastSerial;
    const double t0 = bench::NowMs();
    player.StepBackward();
    if (!bench::WaitUntil([&] { return lastSerial != before; }, 5000)) {
      ++failures;
      continue;
    }
    latency.push_back(lastAt - t0);
    if (std::abs(lastPts - (shown - length)) > length / 4)
      ++wrong;
  }
  bench::Report("back_step_median_ms", bench::Median(latency));
  bench::Report("back_step_p95_ms", bench::Quantile(latency, 0.95));
  bench::Report("back_step_failures", failures);
  bench::Report("back_step_wrong", wrong);
  return latency.empty() ? 1 : 0;
}
