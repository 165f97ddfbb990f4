// The program as installed and started from a desktop: --help and
// --version without a display, `cmake --install` into a prefix, and a
// second start that hands its media to the window already running.
#include "app/library/media_list_store.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures.h"
#include "tests/test_paths.h"

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct TFinished {
  int ExitCode = -1;
  QString Out, Err;
};

// Runs Program to its end (at most TimeoutMs).
TFinished RunToEnd(const QString& Program, const QStringList& Args, const QProcessEnvironment& Env,
                   const QString& Folder = {}, int TimeoutMs = 60000) {
  QProcess p;
  p.setProcessEnvironment(Env);
  if (!Folder.isEmpty())
    p.setWorkingDirectory(Folder);
  p.start(Program, Args);
  TFinished f;
  if (!p.waitForFinished(TimeoutMs)) {
    p.kill();
    p.waitForFinished();
    f.Err = QStringLiteral("did not end: ") + QString::fromUtf8(p.readAllStandardError());
    return f;
  }
  f.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  f.Out = QString::fromUtf8(p.readAllStandardOutput());
  f.Err = QString::fromUtf8(p.readAllStandardError());
  return f;
}

QProcessEnvironment WindowEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("SDL_AUDIODRIVER", "dummy");
  return env;
}

// A program window started in Folder; ended (SIGTERM) when it goes.
struct TRunningWindow {
  QProcess P;
  QByteArray Err;
  TRunningWindow(const QString& Program, const QString& Folder, const QStringList& Args) {
    P.setProcessEnvironment(WindowEnvironment());
    P.setWorkingDirectory(Folder);
    P.start(Program, Args);
  }
  ~TRunningWindow() {
    if (P.state() != QProcess::NotRunning) {
      P.terminate();
      if (!P.waitForFinished(15000))
        P.kill();
      P.waitForFinished();
    }
  }
  std::string Errors() {
    Err += P.readAllStandardError();
    return Err.toStdString();
  }
};

} // namespace

TEST(Installation, HelpAndVersionAnswerWithoutADisplay) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  const TFinished help = RunToEnd(QString::fromUtf8(QUILLON_APP), {"--help"}, env);
  EXPECT_EQ(help.ExitCode, 0) << help.Err.toStdString();
  EXPECT_TRUE(help.Out.contains("usage: quillon [--data-home] [--theme NAME] [--timings] [FILE-OR-URL...]")) << help.Out.toStdString();
  EXPECT_TRUE(help.Out.contains("--version"));
  const TFinished version = RunToEnd(QString::fromUtf8(QUILLON_APP), {"--version"}, env);
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, QStringLiteral("quillon %1\n").arg(QUILLON_VERSION));
  const TFinished wrong = RunToEnd(QString::fromUtf8(QUILLON_APP), {"--frobnicate"}, WindowEnvironment());
  EXPECT_EQ(wrong.ExitCode, 2);
  EXPECT_TRUE(wrong.Err.contains("unknown option --frobnicate")) << wrong.Err.toStdString();
}

// Installed into a prefix: the programs, the styles in share/quillon/, the
// desktop entry (valid, opening the media it is given), the AppStream file
// and the icon; the installed program starts from there and finds its
// styles.
TEST(Installation, AnInstalledProgramStartsAndFindsItsStyles) {
  QTemporaryDir prefix;
  const TFinished install = RunToEnd(QStringLiteral("cmake"),
                                     {"--install", QString::fromUtf8(QUILLON_BUILD_DIR), "--prefix", prefix.path()},
                                     QProcessEnvironment::systemEnvironment());
  ASSERT_EQ(install.ExitCode, 0) << install.Out.toStdString() << install.Err.toStdString();
  const QString program = prefix.filePath("bin/quillon");
  ASSERT_TRUE(QFileInfo(program).isExecutable());
  for (const char* tool : {"bin/quillon-cli", "bin/quillon-encrypt", "bin/quillon-capture"})
    EXPECT_TRUE(QFileInfo(prefix.filePath(tool)).isExecutable()) << tool;
  EXPECT_FALSE(QFileInfo::exists(prefix.filePath("bin/styles"))) << "data stays out of bin/";
  EXPECT_TRUE(QFileInfo::exists(prefix.filePath("share/quillon/styles/Air.Style")));
  EXPECT_TRUE(QFileInfo::exists(prefix.filePath("share/icons/hicolor/scalable/apps/quillon.svg")));
  EXPECT_TRUE(QFileInfo::exists(prefix.filePath("share/metainfo/org.quillon.Quillon.metainfo.xml")));
  EXPECT_TRUE(QFileInfo::exists(prefix.filePath("share/bash-completion/completions/quillon-cli")));
  const QString desktop = prefix.filePath("share/applications/org.quillon.Quillon.desktop");
  const QByteArray entry = TStartFolder::Read(desktop);
  EXPECT_TRUE(entry.contains("Exec=quillon --data-home %U")) << entry.toStdString();
  EXPECT_TRUE(entry.contains("Icon=quillon"));
  EXPECT_TRUE(entry.contains("video/mp4;") && entry.contains("audio/mpeg;"));
  if (!QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) {
    const TFinished valid =
        RunToEnd(QStringLiteral("desktop-file-validate"), {desktop}, QProcessEnvironment::systemEnvironment());
    EXPECT_EQ(valid.ExitCode, 0) << valid.Out.toStdString();
  }

  // Started from the prefix with a style: the style is found, the window
  // comes up (its options written at close), nothing is complained about.
  QTemporaryDir start;
  {
    TRunningWindow w(program, start.path(), {"--theme", "Jet.Style"});
    const QString options = start.filePath("DataFiles/Options.cds");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(options); }, 20000)) << w.Errors();
    QTest::qWait(500);
    ASSERT_EQ(w.P.state(), QProcess::Running) << w.Errors();
    EXPECT_FALSE(QString::fromStdString(w.Errors()).contains("is not in")) << w.Errors();
  }
  // A style that is not there is said on stderr, naming the installed folder.
  QTemporaryDir other;
  TRunningWindow w(program, other.path(), {"--theme", "Nowhere.Style"});
  ASSERT_TRUE(QTest::qWaitFor([&] { return QString::fromStdString(w.Errors()).contains("is not in"); }, 20000))
      << w.Errors();
  EXPECT_TRUE(QString::fromStdString(w.Errors()).contains(prefix.filePath("share/quillon/styles"))) << w.Errors();
}

// A second start with a file while a window runs from the same folder hands
// the file to that window and ends; a start from another folder does not.
TEST(Installation, ASecondStartHandsItsFileToTheRunningWindow) {
  if (!QDBusConnection::sessionBus().isConnected())
    GTEST_SKIP() << "no session bus (the test scripts run the tests in dbus-run-session)";
  const QString medium = QString::fromStdString(
      MakeFixture("handover.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=5 -c:v libx264 -preset ultrafast "
                                  "-pix_fmt yuv420p"));
  TStartFolder first;
  TRunningWindow running(QString::fromUtf8(QUILLON_APP), first.Folders.HelpPath, {});
  const QString options = first.Folders.DataFile("Options.cds");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(options); }, 20000)) << running.Errors();

  const TFinished second = RunToEnd(QString::fromUtf8(QUILLON_APP), {QUrl::fromLocalFile(medium).toString()},
                                    WindowEnvironment(), first.Folders.HelpPath, 20000);
  EXPECT_EQ(second.ExitCode, 0) << second.Err.toStdString();
  EXPECT_TRUE(second.Out.contains("handed to the window already running")) << second.Out.toStdString();
  // The running window plays it: a row in its History.
  TMediaListStore history(first.Folders.DataFile("History.cds"), QStringLiteral("History"));
  history.Open();
  const auto played = [&] {
    for (const TMediaEntry& e : history.Entries(TMediaOrder::ByID))
      if (e.Path == medium)
        return true;
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor(played, 15000)) << running.Errors() << [&] {
    std::string rows;
    for (const TMediaEntry& e : history.Entries(TMediaOrder::ByID))
      rows += e.Path.toStdString() + "\n";
    return rows;
  }();
  EXPECT_EQ(running.P.state(), QProcess::Running);

  // Another start folder: a window of its own, which keeps running.
  TStartFolder elsewhere;
  TRunningWindow own(QString::fromUtf8(QUILLON_APP), elsewhere.Folders.HelpPath, {medium});
  EXPECT_FALSE(own.P.waitForFinished(3000)) << "a start from another folder ended: " << own.Errors();
}
