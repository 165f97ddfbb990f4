// Two sharing peers, each in a network namespace of its own joined to the
// other's by a veth pair, find each other by real broadcast (neither is
// told where the other is), pair and exchange a picture and a file. Needs
// root for the namespaces; without it, or when the kernel refuses a step,
// the test is skipped and says why. Nothing it sends can leave the two
// namespaces: they hold only their end of the pair (and a loopback that
// stays down).
#include "tests/fixtures.h"
#include "tests/test_paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>
#include <unistd.h>

#include <thread>

namespace {

TRun Ip(const QStringList& Args, int TimeoutMs = 10000) { return RunProgram(QStringLiteral("ip"), Args, TimeoutMs); }

bool Succeeded(const TRun& R) { return R.Finished && R.ExitCode == 0; }

QString Why(const QStringList& Args, const TRun& R) {
  return QStringLiteral("`ip %1` failed (%2): %3")
      .arg(Args.join(' '))
      .arg(R.Finished ? QString::number(R.ExitCode) : QStringLiteral("timed out"))
      .arg(QString::fromLocal8Bit(R.Err).trimmed());
}

constexpr auto Prefix = "quillon-share-";

// The namespaces of one run, named after the process and a random token so
// that runs in parallel never meet; deleted, with the links in them, when
// the test ends however it ends. Namespaces left by a run that was killed
// (its process is gone) are deleted before a new run starts.
struct TNamespaces {
  QString Token = QString::number(QRandomGenerator::global()->bounded(1u << 24), 16).rightJustified(6, '0');
  QStringList Made;

  TNamespaces() {
    static const QRegularExpression ours(QStringLiteral("^%1(\\d+)-\\S+").arg(Prefix));
    for (const QString& line : QString::fromLocal8Bit(Ip({"netns", "list"}).Out).split('\n')) {
      const QRegularExpressionMatch m = ours.match(line);
      if (m.hasMatch() && ::kill(m.captured(1).toInt(), 0) != 0 && errno == ESRCH)
        Ip({"netns", "delete", m.captured(0)});
    }
  }
  ~TNamespaces() {
    for (const QString& name : Made)
      Ip({"netns", "delete", name});
  }
  QString Name(char Side) const { return QStringLiteral("%1%2-%3-%4").arg(Prefix).arg(::getpid()).arg(Token).arg(Side); }
  // Makes the namespace for Side; the reason when refused.
  QString Add(char Side) {
    const QStringList args{"netns", "add", Name(Side)};
    const TRun r = Ip(args);
    if (!Succeeded(r))
      return Why(args, r);
    Made.append(Name(Side));
    return {};
  }
};

} // namespace

TEST(ShareNamespaces, PeersInTwoNetworkNamespacesFindEachOtherByBroadcastPairAndExchange) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "network namespaces need root; running as uid " << ::geteuid();
  if (!Ip({"-V"}).Finished)
    GTEST_SKIP() << "the ip tool (iproute2) is not installed";
  TNamespaces ns;
  // The addresses exist only inside the two namespaces; the third octet
  // varies anyway, so that no two runs look alike in a capture.
  const QString net = QStringLiteral("10.231.%1.").arg(QRandomGenerator::global()->bounded(1, 255));
  const QString linkA = "qs" + ns.Token + "a", linkB = "qs" + ns.Token + "b";
  // Each end is made inside its namespace: neither appears in ours.
  const std::vector<QStringList> steps{
      {"link", "add", linkA, "netns", ns.Name('a'), "type", "veth", "peer", "name", linkB, "netns", ns.Name('b')},
      {"-n", ns.Name('a'), "addr", "add", net + "1/24", "broadcast", net + "255", "dev", linkA},
      {"-n", ns.Name('b'), "addr", "add", net + "2/24", "broadcast", net + "255", "dev", linkB},
      {"-n", ns.Name('a'), "link", "set", linkA, "up"},
      {"-n", ns.Name('b'), "link", "set", linkB, "up"},
  };
  for (char side : {'a', 'b'})
    if (const QString refused = ns.Add(side); !refused.isEmpty())
      GTEST_SKIP() << "cannot make a network namespace: " << refused.toStdString();
  for (const QStringList& step : steps)
    if (const TRun r = Ip(step); !Succeeded(r))
      GTEST_SKIP() << "cannot join the namespaces: " << Why(step, r).toStdString();
  for (const QString& link : {linkA, linkB})
    EXPECT_FALSE(Succeeded(Ip({"link", "show", link}))) << link.toStdString() << " must not be in this namespace";

  QTemporaryDir dir;
  const QString file = dir.filePath("clip of a peer.bin"), received = dir.filePath("received");
  ASSERT_TRUE(QDir().mkpath(received));
  QByteArray bytes(3 << 20, Qt::Uninitialized); // several chunks
  QRandomGenerator(5).generate(reinterpret_cast<quint32*>(bytes.data()), reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
  }

  const QString peer = QString::fromUtf8(QUILLON_SHARE_PEER);
  TRun receiver;
  {
    std::jthread in([&] { receiver = Ip({"netns", "exec", ns.Name('b'), peer, "--receive", received}, 40000); });
    const TRun sender = Ip({"netns", "exec", ns.Name('a'), peer, "--send", file}, 40000);
    EXPECT_TRUE(Succeeded(sender)) << "exit " << sender.ExitCode << (sender.Finished ? "" : " (did not finish)") << "\n"
                                   << sender.Out.constData() << sender.Err.constData();
    EXPECT_TRUE(sender.Out.contains(("found " + net + "2 ").toLatin1())) << sender.Out.constData();
    EXPECT_TRUE(sender.Out.contains("sent picture") && sender.Out.contains("sent file")) << sender.Out.constData();
  }
  EXPECT_TRUE(Succeeded(receiver)) << "exit " << receiver.ExitCode << (receiver.Finished ? "" : " (did not finish)") << "\n"
                                     << receiver.Out.constData() << receiver.Err.constData();
  EXPECT_TRUE(receiver.Out.contains(("found " + net + "1 ").toLatin1())) << receiver.Out.constData();
  EXPECT_TRUE(receiver.Out.contains("picture 40x30 #ff2080c0")) << receiver.Out.constData();
  const QString saved = QDir(received).filePath("clip of a peer.bin");
  EXPECT_TRUE(receiver.Out.contains(("file " + saved).toUtf8())) << receiver.Out.constData();
  QFile got(saved);
  ASSERT_TRUE(got.open(QIODevice::ReadOnly));
  EXPECT_TRUE(got.readAll() == bytes) << "the received file differs from the sent one";
  EXPECT_EQ(QDir(received).entryList(QDir::Files | QDir::Hidden), QStringList{"clip of a peer.bin"});
}
