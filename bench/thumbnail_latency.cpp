// Seek-bar thumbnails: the time from a hover request to its picture, and
// what a hover sweep costs a playback running beside it.
//
//   quillon_bench_thumbnail_latency FILE [REQUESTS]
//
// First REQUESTS (default 50) times spread over the file, one at a time,
// each on an empty cache (the file is opened again before each request, and
// the open is not timed). Prints thumb_median_ms,
// thumb_p95_ms, thumb_failures and thumb_cpu_median_ms (the process's CPU
// time per request: what the request costs on a machine that other work
// does not share). Then 10 s of playback of FILE, once alone
// and once with a sweep of 20 requests a second over the whole bar; prints
// thumb_play_pictures_alone, thumb_play_pictures_sweep, thumb_sweep_answers
// and thumb_sweep_dropped_pictures (pictures the sweep cost the playback,
// against the playback alone; 0 at best).
#include "bench/bench_common.h"
#include "engine/av_player.h"
#include "preview/thumbnail_provider.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <sys/resource.h>

namespace {

double CpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Plays File for Seconds (headless, pictures in YUV so that no conversion
// competes) and returns the pictures shown; Hover runs every 50 ms.
int Play(const QString& File, int Seconds, const std::function<void()>& Hover) {
  TAVPlayer player;
  player.SetRGBMode(false);
  int pictures = 0;
  player.OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
  try {
    player.OpenMovie(File, false, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open failed: %s\n", e.what());
    return -1;
  }
  bench::WaitUntil([&] { return pictures > 0; }, 5000);
  const int start = pictures;
  QTimer hover;
  if (Hover) {
    QObject::connect(&hover, &QTimer::timeout, Hover);
    hover.start(50);
  }
  bench::Settle(Seconds * 1000);
  hover.stop();
  const int shown = pictures - start;
  player.CloseMovie();
  player.OnVideoDisplay = nullptr;
  return shown;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon_bench_thumbnail_latency FILE [REQUESTS]\n");
    return 2;
  }
  bench::QuietEnvironment();
  QApplication app(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int requests = argc > 2 ? std::atoi(argv[2]) : 50;

  TThumbnailProvider provider;
  bool answered = false;
  QImage image;
  QObject::connect(&provider, &TThumbnailProvider::thumbnailReady, [&](double, const QImage& i) {
    answered = true;
    image = i;
  });
  auto openFresh = [&] {
    bool opened = false;
    auto c = QObject::connect(&provider, &TThumbnailProvider::availableChanged, [&](bool) { opened = true; });
    provider.open(file);
    bench::WaitUntil([&] { return opened; }, 5000);
    QObject::disconnect(c);
    return provider.available();
  };
  if (!openFresh()) {
    std::fprintf(stderr, "no thumbnails for %s\n", argv[1]);
    return 1;
  }
  const double duration = 20.0; // the benchmark file's length; targets stay inside
  std::vector<double> latency, cpu;
  int failures = 0;
  for (double target : bench::SeekTargets(requests, 0.0, duration - 0.5)) {
    openFresh(); // an empty cache
    answered = false;
    const double t0 = bench::NowMs(), c0 = CpuMs();
    provider.request(target);
    if (!bench::WaitUntil([&] { return answered; }, 5000) || image.isNull()) {
      ++failures;
      continue;
    }
    latency.push_back(bench::NowMs() - t0);
    cpu.push_back(CpuMs() - c0);
  }
  bench::Report("thumb_median_ms", bench::Median(latency));
  bench::Report("thumb_p95_ms", bench::Quantile(latency, 0.95));
  bench::Report("thumb_failures", failures);
  bench::Report("thumb_cpu_median_ms", bench::Median(cpu));

  const int alone = Play(file, 10, nullptr);
  int sent = 0, answers = 0;
  QObject::connect(&provider, &TThumbnailProvider::thumbnailReady, [&](double, const QImage&) { ++answers; });
  const int sweep = Play(file, 10, [&] {
    // Across the bar and back, 20 requests a second.
    const int step = sent++ % 100;
    provider.request((step < 50 ? step : 100 - step) * (duration - 0.5) / 50.0);
  });
  bench::Report("thumb_play_pictures_alone", alone);
  bench::Report("thumb_play_pictures_sweep", sweep);
  bench::Report("thumb_sweep_answers", answers);
  bench::Report("thumb_sweep_dropped_pictures", std::max(0, alone - sweep));
  return latency.empty() || alone < 0 || sweep < 0 ? 1 : 0;
}
