// Seek latency: from a SetPosition write to the first picture of the new
// serial, during playback, for both seek modes.
//
//   quillon_bench_seek_latency FILE [SEEKS]
//
// The targets are spread over the file, the same on every run (and the same
// that mpv_ipc uses). After each seek the player plays on for a moment so
// that every seek starts from steady playback. Prints, per mode ("key" for
// smKeyFrame, "any" for smAnyFrame): seek_<mode>_median_ms, seek_<mode>_p95_ms,
// seek_<mode>_landing_median_ms (the first picture's time minus the target,
// which tells the two modes apart) and seek_<mode>_failures.
#include "bench/bench_common.h"
#include "engine/av_player.h"

#include <QApplication>

#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillon_bench_seek_latency FILE [SEEKS]\n");
    return 2;
  }
  bench::QuietEnvironment();
  QApplication app(argc, argv);
  const QString file = QString::fromLocal8Bit(argv[1]);
  const int seeks = argc > 2 ? std::atoi(argv[2]) : 50;

  TAVPlayer player;
  int lastSerial = -1;
  double lastPts = NAN;
  double lastAt = 0;
  int pictures = 0;
  player.OnVideoDisplay = [&](TAVPlayer* p, AVFrame*) {
    lastAt = bench::NowMs();
    lastSerial = p->CurrentPictureSerial();
    lastPts = p->CurrentPicturePts();
    ++pictures;
  };
  try {
    player.OpenMovie(file, false, true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "open failed: %s\n", e.what());
    return 1;
  }
  if (!bench::WaitUntil([&] { return pictures > 0; }, 5000)) {
    std::fprintf(stderr, "no picture\n");
    return 1;
  }
  bench::Settle(500);

  // Targets stay clear of the end, where a seek would end the playback.
  const double duration = player.Duration();
  const std::vector<double> targets = bench::SeekTargets(seeks, 0.5, std::max(1.0, duration - 3.0));
  int exitCode = 0;
  for (const auto& [mode, name] : {std::pair{smKeyFrame, "key"}, std::pair{smAnyFrame, "any"}}) {
    player.SetSeekMode(mode);
    std::vector<double> latency, landing;
    int failures = 0;
    for (double target : targets) {
      const int before = lastSerial;
      const double t0 = bench::NowMs();
      player.SetPosition(target);
      if (!bench::WaitUntil([&] { return lastSerial != before; }, 5000)) {
        ++failures;
        continue;
      }
      latency.push_back(lastAt - t0);
      if (!std::isnan(lastPts))
        landing.push_back((lastPts - target) * 1000.0);
      bench::Settle(150);
    }
    const std::string prefix = std::string("seek_") + name;
    bench::Report((prefix + "_median_ms").c_str(), bench::Median(latency));
    bench::Report((prefix + "_p95_ms").c_str(), bench::Quantile(latency, 0.95));
    bench::Report((prefix + "_landing_median_ms").c_str(), bench::Median(landing));
    bench::Report((prefix + "_failures").c_str(), failures);
    if (latency.empty())
      exitCode = 1;
  }
  player.CloseMovie();
  player.OnVideoDisplay = nullptr;
  return exitCode;
}
