// The real program: SIGTERM and SIGINT end it as closing the window does,
// and a start folder it cannot use ends it with a message and status 1.
#include "app/settings/options_store.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures.h"
#include "tests/test_paths.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Starts quillon in Folder with Args (offscreen, dummy sound).
void Start(QProcess& P, const QString& Folder, const QStringList& Args) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("SDL_AUDIODRIVER", "dummy");
  P.setProcessEnvironment(env);
  P.setWorkingDirectory(Folder);
  P.start(QString::fromUtf8(QUILLON_APP), Args);
  ASSERT_TRUE(P.waitForStarted(5000));
}

// The process must be running: processId() is 0 otherwise, and kill with 0 signals the caller's
// whole process group, the test included.
void Signal(QProcess& P, int Sig) {
  ASSERT_EQ(::kill(static_cast<pid_t>(P.processId()), Sig), 0);
}

} // namespace

TEST(Program, SigtermOrSigintWhilePlayingEndsItWithTheOptionsWritten) {
  const QString medium = QString::fromStdString(
      MakeFixture("app_10s.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=10 -f lavfi -i "
                                 "sine=frequency=440:duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                                 "-c:a aac -shortest"));
  // Each signal gets its own folder and process, so options written in the first run cannot
  // satisfy the second.
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig == SIGTERM ? "SIGTERM" : "SIGINT");
    TStartFolder start;
    QProcess p;
    Start(p, start.Folders.HelpPath, {medium});
    const QString options = start.Folders.DataFile("Options.cds");
    // The options file serves as the sign that the program is well into its start. The medium
    // lasts ten seconds, so it is still playing after the further wait of 1.5.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(options); }, 20000)) << p.readAllStandardError().toStdString();
    QTest::qWait(1500); // playing by now
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    Signal(p, sig);
    ASSERT_TRUE(p.waitForFinished(15000)) << "still running after the signal";
    // A process killed by a signal's default action is reported as CrashExit, so NormalExit shows
    // that the program caught the signal and ended by itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const auto saved = TOptionsStore(options).Load();
    ASSERT_TRUE(saved.has_value()) << "the options were written at close";
    EXPECT_EQ(saved->Style, "Air.Style");
    EXPECT_EQ(saved->Width, 845);
  }
}

TEST(Program, AStartFolderItCannotUseEndsItWithAMessageAndStatus1) {
  TStartFolder start;
  // A plain file takes the name of a folder the program needs, so that folder cannot be made.
  TStartFolder::Write(start.Path("DataFiles"), "in the way");
  QProcess p;
  Start(p, start.Folders.HelpPath, {});
  QByteArray err;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Each read empties the pipe, and the message may arrive in pieces, so they are gathered
        // before searching.
        err += p.readAllStandardError();
        return err.contains("cannot be created");
      },
      20000))
      << err.toStdString();
  // The message waits for the user; a signal closes it like a click.
  Signal(p, SIGTERM);
  ASSERT_TRUE(p.waitForFinished(15000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(QFileInfo(start.Path("DataFiles")).isFile()) << "nothing built over the file";
  // The start stopped at the first folder it could not make and did not go on to the others.
  EXPECT_FALSE(QFileInfo::exists(start.Path("Downloads")));
}

// --timings: each step of the start with its time, ending with the first
// picture, on standard error; the steps in the order they happened.
TEST(Program, TimingsTellWhereTheStartSpentItsTime) {
  const QString medium = QString::fromStdString(
      MakeFixture("app_timings.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -c:v libx264 "
                                     "-preset veryfast -pix_fmt yuv420p"));
  TStartFolder start;
  QProcess p;
  Start(p, start.Folders.HelpPath, {QStringLiteral("--timings"), medium});
  QByteArray err;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        err += p.readAllStandardError();
        return err.contains("first picture");
      },
      20000))
      << err.toStdString();
  const QString report = QString::fromUtf8(err).section(QStringLiteral("quillon: start-up, ms since main: "), 1).section('\n', 0, 0);
  QStringList steps;
  double last = 0;
  for (const QString& part : report.split(QStringLiteral(", "))) {
    const QStringList words = part.split(' ');
    ASSERT_GE(words.size(), 3) << part.toStdString();
    const double ms = words[words.size() - 2].toDouble();
    EXPECT_GE(ms, last) << part.toStdString();
    last = ms;
    steps << QStringList(words.mid(0, words.size() - 2)).join(' ');
  }
  // The medium starts opening before the window is built: it may be open,
  // and its first picture shown, before the event loop has run its first
  // timer.
  ASSERT_GE(steps.size(), 9) << report.toStdString();
  EXPECT_EQ(steps.mid(0, 7), QStringList({"Qt application", "folders", "session bus hand-over", "player and media libraries",
                                          "data files and controllers", "window built", "window shown"}));
  QStringList loopAndOpen = steps.mid(7, steps.size() - 8);
  loopAndOpen.sort();
  if (loopAndOpen.size() == 1)
    EXPECT_EQ(loopAndOpen, QStringList({"medium opened"})) << report.toStdString();
  else
    EXPECT_EQ(loopAndOpen, QStringList({"event loop", "medium opened"})) << report.toStdString();
  EXPECT_EQ(steps.last(), "first picture");
  // The window's start ends after that picture: then the player is on the
  // session bus.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  ASSERT_NE(bus, nullptr);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (const QString& name : bus->registeredServiceNames().value())
          if (name.startsWith(QLatin1String("org.mpris.MediaPlayer2.quillon")) &&
              bus->servicePid(name).value() == static_cast<uint>(p.processId()))
            return true;
        return false;
      },
      5000));
  Signal(p, SIGTERM);
  ASSERT_TRUE(p.waitForFinished(15000));
}
