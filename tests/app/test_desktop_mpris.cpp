// The player on a real session bus (a private dbus-daemon started by the
// test), driven as playerctl or a media key would: through QtDBus on a
// connection of its own.
#include "app/desktop/mpris_service.h"
#include "tests/app/desktop_fixture.h"
#include "tests/test_paths.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable. It is passed to posix_spawnp so that
// the daemon inherits the test's environment.
extern char** environ;

namespace {

// A session bus of the test's own, ended with the test.
class TPrivateBus {
public:
  // The daemon listens on a socket inside the temporary folder. The spawn returns before the
  // daemon is ready, so the constructor waits up to five seconds for the socket file. A timeout is
  // not reported here; it shows later as a connection that is not connected.
  TPrivateBus() {
    Address = QStringLiteral("unix:path=") + Dir.filePath("bus");
    // This named copy keeps the characters alive while argv points into them.
    const std::string address = Address.toStdString();
    // With --nofork the daemon stays the very process whose id is kept in Pid, so the destructor
    // can signal it and wait for it.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address", address.c_str(), nullptr};
    if (posix_spawnp(&Pid, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      Pid = -1;
    ProcessEventsUntil([&] { return QFileInfo::exists(Dir.filePath("bus")); }, 5000);
  }
  // The named connections are dropped while the daemon still runs. Then it is ended and reaped, so
  // no zombie process is left. The temporary folder goes after this body, once nothing uses the
  // socket any more.
  ~TPrivateBus() {
    for (const QString& name : Connections)
      QDBusConnection::disconnectFromBus(name);
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      ::waitpid(Pid, nullptr, 0);
    }
  }
  // QtDBus keeps connections by name for the whole process, and asking for a name in use returns
  // the existing one. The service and the client therefore need different names, which are noted
  // here for the destructor.
  QDBusConnection Connect(const QString& Name) {
    Connections << Name;
    return QDBusConnection::connectToBus(Address, Name);
  }

  QTemporaryDir Dir;
  QString Address;
  pid_t Pid = -1;
  QStringList Connections;
};

// PropertiesChanged signals of the player's interface, as a client sees them.
class TPropertiesWatcher : public QObject {
  Q_OBJECT
public:
  QList<QVariantMap> Changes;
  // An invalid Value asks just whether the property was ever reported. The search covers the
  // changes since the test began, not the latest alone, so a value reported earlier also counts.
  bool Saw(const QString& Property, const QVariant& Value) const {
    for (const QVariantMap& m : Changes)
      if (m.contains(Property) && (!Value.isValid() || m.value(Property) == Value))
        return true;
    return false;
  }
public slots:
  // The parameter types must match the SLOT text in SetUp, since the bus connection finds this
  // slot by its signature. Properties listed as invalidated without a value are ignored.
  void Changed(const QString& Interface, const QVariantMap& Properties, const QStringList&) {
    if (Interface == QLatin1String("org.mpris.MediaPlayer2.Player"))
      Changes << Properties;
  }
};

class Mpris : public ::testing::Test {
protected:
  // Service and client sit on separate connections, so calls and signals really cross the bus. The
  // client subscribes before a test does anything, so no change made by the test itself is missed.
  void SetUp() override {
    ASSERT_GT(Bus.Pid, 0) << "dbus-daemon could not be started";
    Service = std::make_unique<TMprisService>(&W.Main->AppParts().Desktop);
    ServiceBus = Bus.Connect(QStringLiteral("quillon-test-player"));
    ASSERT_TRUE(ServiceBus.isConnected()) << ServiceBus.lastError().message().toStdString();
    ASSERT_TRUE(Service->Register(ServiceBus));
    Client = Bus.Connect(QStringLiteral("quillon-test-client"));
    ASSERT_TRUE(Client.isConnected());
    ASSERT_TRUE(Client.connect(TMprisService::ServiceName, TMprisService::ObjectPath, "org.freedesktop.DBus.Properties",
                               "PropertiesChanged", &Watcher, SLOT(Changed(QString, QVariantMap, QStringList))));
  }
  // Members are destroyed in reverse order of declaration, so without this the ServiceBus handle
  // would go before the service that was registered on it.
  void TearDown() override { Service.reset(); }

  // A call from the client, answered while this thread runs the event loop
  // (the player's side of the bus is served on it).
  QDBusMessage Call(const QString& Interface, const QString& Method, const QVariantList& Args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(TMprisService::ServiceName, TMprisService::ObjectPath, Interface, Method);
    m.setArguments(Args);
    // The call's own limit of 5 s is shorter than the 6 s of waiting below, so an unanswered call
    // ends as an error reply before the wait gives up.
    QDBusPendingCall pending = Client.asyncCall(m, 5000);
    EXPECT_TRUE(ProcessEventsUntil([&] { return pending.isFinished(); }, 6000)) << Method.toStdString();
    return pending.reply();
  }
  QVariant Get(const QString& Property, const QString& Interface = QStringLiteral("org.mpris.MediaPlayer2.Player")) {
    const QDBusMessage reply = Call("org.freedesktop.DBus.Properties", "Get", {Interface, Property});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Get answers with a variant wrapped in a D-Bus variant, which is unpacked here. An error
    // reply without arguments gives an invalid QVariant instead of an access past the end.
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments()[0].value<QDBusVariant>().variant();
  }
  QDBusMessage Player(const QString& Method, const QVariantList& Args = {}) {
    return Call("org.mpris.MediaPlayer2.Player", Method, Args);
  }

  // The bus is declared first and so destroyed last, after the window and the connection handles.
  TPrivateBus Bus;
  TDesktopWindow W;
  std::unique_ptr<TMprisService> Service;
  // QDBusConnection has no default constructor. An empty name gives a handle that is not connected
  // until SetUp assigns a real one.
  QDBusConnection ServiceBus{QString()};
  QDBusConnection Client{QString()};
  TPropertiesWatcher Watcher;
};

} // namespace

TEST_F(Mpris, PlayPauseSetPositionAndMetadataAsAClientSeesThem) {
  EXPECT_EQ(Get("Identity", "org.mpris.MediaPlayer2").toString(), "Quillon Media Player");
  EXPECT_EQ(Get("PlaybackStatus").toString(), "Stopped");
  W.Play(TwentySecondVideo());
  ASSERT_TRUE(ProcessEventsUntil([&] { return Watcher.Saw("PlaybackStatus", "Playing"); }, 3000));
  EXPECT_TRUE(Watcher.Saw("Metadata", {}));

  // Metadata: the tag's title, the length, the file's address, a track id.
  const QDBusArgument arg = Get("Metadata").value<QDBusArgument>();
  QVariantMap metadata;
  // The map arrives still marshalled and has to be streamed out before its keys can be read.
  arg >> metadata;
  EXPECT_EQ(metadata.value("xesam:title").toString(), "DeskFixture");
  // MPRIS counts time in microseconds, so 20000000 stands for 20 s.
  EXPECT_NEAR(metadata.value("mpris:length").toLongLong() / 1e6, 20.0, 0.2);
  EXPECT_EQ(metadata.value("xesam:url").toString(), QUrl::fromLocalFile(QString::fromStdString(TwentySecondVideo())).toString());
  const QDBusObjectPath track = metadata.value("mpris:trackid").value<QDBusObjectPath>();
  EXPECT_TRUE(track.path().startsWith("/org/mpris/MediaPlayer2/quillon/track/")) << track.path().toStdString();

  // PlayPause pauses, and the change is signalled.
  Player("PlayPause");
  // No waiting is needed: Player returns once the reply is in, and by then the method has run. The
  // signal travels separately and is waited for.
  EXPECT_TRUE(W.Player->Paused());
  EXPECT_EQ(Get("PlaybackStatus").toString(), "Paused");
  EXPECT_TRUE(ProcessEventsUntil([&] { return Watcher.Saw("PlaybackStatus", "Paused"); }, 3000));
  Player("Play");
  EXPECT_FALSE(W.Player->Paused());

  // SetPosition seeks, for this track only; Seek moves relatively.
  Player("SetPosition", {QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/quillon/track/999")), qlonglong(15000000)});
  // A seek wrongly accepted would need a moment to show. Playback alone cannot have come near 5 s
  // by now, while the refused request asked for 15.
  QTest::qWait(400);
  EXPECT_LT(W.Player->Position(), 5) << "another track's position is ignored";
  Player("SetPosition", {QVariant::fromValue(track), qlonglong(12000000)});
  ASSERT_TRUE(ProcessEventsUntil([&] { return std::abs(W.Player->Position() - 12) < 0.4; }, 5000)) << W.Player->Position();
  EXPECT_NEAR(Get("Position").toLongLong() / 1e6, W.Player->Position(), 0.5);
  // The position is read just before the relative seek, as the video plays on. From about 12 s, a
  // step of -4000000 must lead to about 8 s.
  const double before = W.Player->Position();
  Player("Seek", {qlonglong(-4000000)});
  EXPECT_TRUE(ProcessEventsUntil([&] { return std::abs(W.Player->Position() - (before - 4)) < 0.5; }, 5000))
      << W.Player->Position();

  // Volume is read and written through the property.
  const QDBusMessage set = Call("org.freedesktop.DBus.Properties", "Set",
                                {"org.mpris.MediaPlayer2.Player", "Volume", QVariant::fromValue(QDBusVariant(0.25))});
  EXPECT_EQ(set.type(), QDBusMessage::ReplyMessage) << set.errorMessage().toStdString();
  // 0.25 is exact in binary, so it can be compared without a tolerance, here and in the signalled
  // value.
  EXPECT_DOUBLE_EQ(W.Player->Volume(), 0.25);
  EXPECT_DOUBLE_EQ(W.Main->AppParts().Desktop.Level(), 0.25);
  EXPECT_TRUE(ProcessEventsUntil([&] { return Watcher.Saw("Volume", 0.25); }, 3000));
}

TEST_F(Mpris, NextAndPreviousWalkAMultipleSelection) {
  QStringList files;
  for (int i = 0; i < 2; ++i)
    files << QString::fromStdString(MakeFixture("bus" + std::to_string(i) + ".mp4",
                                                "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 -c:v libx264 -preset "
                                                "ultrafast -pix_fmt yuv420p -metadata title=Bus" + std::to_string(i)));
  W.Main->AppParts().Playback.OpenSelection(files);
  // Opening happens in the event loop, so each step waits until the current path is the expected
  // file.
  auto playing = [&](int I) { return ProcessEventsUntil([&] { return W.Main->AppParts().Playback.CurrentPath == files[I]; }, 5000); };
  ASSERT_TRUE(playing(0));
  EXPECT_TRUE(Get("CanGoNext").toBool());
  EXPECT_FALSE(Get("CanGoPrevious").toBool());
  Player("Next");
  EXPECT_TRUE(playing(1));
  EXPECT_FALSE(Get("CanGoNext").toBool());
  EXPECT_TRUE(ProcessEventsUntil([&] { return Watcher.Saw("CanGoPrevious", true); }, 3000));
  Player("Next"); // past the end: nothing
  QTest::qWait(300);
  // The refused Next must leave the second file current, not wrap round to the first.
  EXPECT_EQ(W.Main->AppParts().Playback.CurrentPath, files[1]);
  Player("Previous");
  EXPECT_TRUE(playing(0));
}

TEST(MprisWithoutBus, RegisteringOnNoBusFailsAndThePlayerStillPlays) {
  TDesktopWindow w;
  TMprisService service(&w.Main->AppParts().Desktop);
  const QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quillon-bus"),
                                                            QStringLiteral("quillon-test-nobus"));
  EXPECT_FALSE(none.isConnected());
  EXPECT_FALSE(service.Register(none));
  EXPECT_FALSE(service.Registered());
  // The failed connection was still entered under its name, so it is removed like a working one.
  QDBusConnection::disconnectFromBus(QStringLiteral("quillon-test-nobus"));
  w.Play(TwentySecondVideo());
  w.Key(Qt::Key_Space);
  EXPECT_TRUE(w.Player->Paused());
}

// The real program with a session bus address that leads nowhere.
TEST(Program, WithoutASessionBusItPlaysAndEndsAsUsual) {
  TStartFolder start;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform and the dummy audio driver let the program run on a machine without a
  // display or sound device.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("SDL_AUDIODRIVER", "dummy");
  // This replaces any address inherited from the environment, so the program cannot reach the real
  // session bus of whoever runs the test.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillon-bus");
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(start.Folders.HelpPath);
  p.start(QString::fromUtf8(QUILLON_APP), {QString::fromStdString(TwentySecondVideo())});
  ASSERT_TRUE(p.waitForStarted(5000));
  const QString options = start.Folders.DataFile("Options.cds");
  // The options file serves as the sign that start-up has got this far.
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(options); }, 20000)) << p.readAllStandardError().toStdString();
  // The extra time lets a crash soon after start-up show as a process that no longer runs.
  QTest::qWait(1500);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(15000));
  // On Unix terminate sends SIGTERM. A process killed by that signal would count as a crash exit,
  // so the program has to catch it and end by itself with code 0.
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

#include "test_desktop_mpris.moc"
