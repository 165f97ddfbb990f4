// Time to first picture: from the call of OpenMovie to the first
// OnVideoDisplay, over repeated opens of one local file.
//
//   quillon_bench_first_picture FILE [RUNS]
//
// One open before the measured ones loads the media libraries and warms the
// file cache; it is not counted. Prints "first_picture_median_ms",
// "first_picture_p95_ms", "open_call_median_ms" (how long OpenMovie itself
// blocked) and "first_picture_failures".
#include "bench/bench_common.h"
#include "engine/av_player.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon_bench_first_picture FILE [RUNS]\n");
    return 2;
  }
  bench::QuietEnvironment();
  QApplication app(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 20;

  TAVPlayer player;
  double shownAt = -1;
  player.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) {
    if (shownAt < 0)
      shownAt = bench::NowMs();
  };

  std::vector<double> firstPicture, openCall;
  int failures = 0;
  for (int i = -1; i < runs; ++i) {
    shownAt = -1;
    const double t0 = bench::NowMs();
    try {
      player.OpenMovie(file, false, true);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "open failed: %s\n", e.what());
      return 1;
    }
    const double t1 = bench::NowMs();
    const bool shown = bench::WaitUntil([&] { return shownAt >= 0; }, 5000);
    player.CloseMovie();
    if (i < 0)
      continue; // the warm-up open
    if (!shown) {
      ++failures;
      continue;
    }
    firstPicture.push_back(shownAt - t0);
    openCall.push_back(t1 - t0);
  }
  player.OnVideoDisplay = nullptr;

  bench::Report("first_picture_median_ms", bench::Median(firstPicture));
  bench::Report("first_picture_p95_ms", bench::Quantile(firstPicture, 0.95));
  bench::Report("open_call_median_ms", bench::Median(openCall));
  bench::Report("first_picture_failures", failures);
  return failures == runs ? 1 : 0;
}
