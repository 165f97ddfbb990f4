#include "tests/fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

std::string FixtureDir() {
  static const std::string dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillon-fixtures-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
      return std::string("/tmp");
    return tmpl;
  }();
  return dir;
}

std::string MakeFixture(const std::string& Name, const std::string& Args) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  const std::string path = FixtureDir() + "/" + Name;
  if (!std::filesystem::exists(path)) {
    const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + Args + " '" + path + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << cmd;
  }
  return path;
}

std::string SmallVideoFixture() {
  return MakeFixture("small.mp4",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                     "-f lavfi -i sine=frequency=1000:duration=2 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest "
                     "-metadata title=QuillonFixture");
}

std::string SubtitleOnlyFixture() {
  const std::string srt = FixtureDir() + "/cues.srt";
  if (!std::filesystem::exists(srt)) {
    std::ofstream out(srt);
    out << "1\n00:00:00,500 --> 00:00:01,500\nFirst cue\n\n2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n";
  }
  return MakeFixture("subtitles_only.mkv", "-i '" + srt + "' -c:s srt");
}

double MeanPixelDifference(const QImage& A, const QImage& B) {
  if (A.size() != B.size() || A.isNull())
    return 1e9;
  const QImage a = A.convertToFormat(QImage::Format_RGBA8888), b = B.convertToFormat(QImage::Format_RGBA8888);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x)
      sum += std::abs(a.constScanLine(y)[x] - b.constScanLine(y)[x]);
  return sum / (a.width() * a.height() * 4.0);
}

bool ProcessEventsUntil(const std::function<bool()>& Done, int TimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!Done() && timer.elapsed() < TimeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return Done();
}

TRun RunProgram(const QString& Program, const QStringList& Args, int TimeoutMs) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("SDL_AUDIODRIVER", "dummy");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  const auto start = std::chrono::steady_clock::now();
  p.start(Program, Args);
  TRun r;
  if (!p.waitForStarted(5000))
    return r;
  r.Finished = p.waitForFinished(TimeoutMs);
  if (!r.Finished) {
    p.kill();
    p.waitForFinished(5000);
  }
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.ExitCode = r.Finished && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = p.readAllStandardOutput();
  r.Err = p.readAllStandardError();
  return r;
}

TRun RunCli(const QStringList& Args, int TimeoutMs) { return RunProgram(QStringLiteral(QUILLON_CLI), Args, TimeoutMs); }
