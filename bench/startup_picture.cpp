// Process start to first picture on screen: starts a player program on an
// X display and watches the screen until the medium's marker colour shows.
//
//   quillon_bench_startup_picture KEY RUNS [--cwd DIR] -- PROGRAM ARGS...
//
// The medium has its upper half painted magenta (run.sh makes it), so any
// player's window shows it whatever its size or place. The clock starts just
// before the program is started and stops at the first screen grab holding
// enough magenta; the program is then sent SIGTERM (SIGKILL after 5 s) and
// the screen is let clear before the next run. One run before the measured
// ones warms the file cache and is not counted. Prints "KEY_median_ms",
// "KEY_p95_ms", "KEY_failures" and "grab_median_ms" (the screen grab's own
// time, which bounds the resolution).
#include "bench/bench_common.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Sampled pixels (every 8th column and row) that are magenta.
int MagentaSamples(const QImage& Image) {
  int count = 0;
  for (int y = 0; y < Image.height(); y += 8) {
    const auto* line = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
    for (int x = 0; x < Image.width(); x += 8) {
      const QRgb p = line[x];
      if (qRed(p) > 180 && qBlue(p) > 180 && qGreen(p) < 80)
        ++count;
    }
  }
  return count;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: quillon_bench_startup_picture KEY RUNS [--cwd DIR] -- PROGRAM ARGS...\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  const std::string key = argv[1];
  const int runs = std::atoi(argv[2]);
  QString cwd;
  int i = 3;
  if (std::strcmp(argv[i], "--cwd") == 0 && i + 1 < argc) {
    cwd = QString::fromLocal8Bit(argv[i + 1]);
    i += 2;
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    std::fprintf(stderr, "quillon_bench_startup_picture: expected -- PROGRAM ARGS...\n");
    return 2;
  }
  const QString program = QString::fromLocal8Bit(argv[i + 1]);
  QStringList args;
  for (int a = i + 2; a < argc; ++a)
    args << QString::fromLocal8Bit(argv[a]);
  QScreen* screen = QGuiApplication::primaryScreen();
  // A window holds at least 200 x 100 magenta pixels.
  const int threshold = 200 * 100 / 64;
  auto grab = [&] { return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32); };

  std::vector<double> times, grabs;
  int failures = 0;
  for (int r = -1; r < runs; ++r) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    if (!cwd.isEmpty())
      p.setWorkingDirectory(cwd);
    const double t0 = bench::NowMs();
    p.start(program, args);
    double shown = -1;
    while (bench::NowMs() - t0 < 20000 && p.state() != QProcess::NotRunning) {
      const double g0 = bench::NowMs();
      const QImage image = grab();
      const double g1 = bench::NowMs();
      grabs.push_back(g1 - g0);
      if (MagentaSamples(image) >= threshold) {
        shown = g1;
        break;
      }
      QThread::msleep(2);
    }
    if (p.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
      if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(5000);
      }
    }
    // The next run starts on a screen without the marker.
    const double c0 = bench::NowMs();
    while (bench::NowMs() - c0 < 5000 && MagentaSamples(grab()) >= threshold)
      QThread::msleep(20);
    if (r < 0)
      continue;
    if (shown < 0) {
      ++failures;
      std::fprintf(stderr, "%s: no picture within 20 s (exit %d)\n", key.c_str(), p.exitCode());
      continue;
    }
    times.push_back(shown - t0);
  }
  bench::Report((key + "_median_ms").c_str(), bench::Median(times));
  bench::Report((key + "_p95_ms").c_str(), bench::Quantile(times, 0.95));
  bench::Report((key + "_failures").c_str(), failures);
  bench::Report("grab_median_ms", bench::Median(grabs));
  return failures == runs ? 1 : 0;
}
