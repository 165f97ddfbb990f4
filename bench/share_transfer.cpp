// Sending a file between two sharing services over loopback, each in a
// process of its own, against a plain TCP copy of the same file in the
// same run; and the peak RSS growth of sender and receiver.
//
//   quillon_bench_share_transfer [SIZE-MIB [ROUNDS [FILES]]]     (1024, 3, 1)
//
// Makes SIZE-MIB of random bytes in a temporary folder (in FILES files of a
// folder, sent as one offer, when FILES is more than 1), then, ROUNDS times,
// copies it once over a plain TCP connection (two threads, 256 KiB reads
// and writes) and once with the services (the program runs itself twice,
// --receive and --send). Before each copy the written data is flushed to
// disk, so that neither copy pays for the other's write-back. Prints one
// row: the medians of the throughputs, their ratio, the CPU seconds each
// copy took (steadier than throughput on a shared machine) and the largest
// RSS growth of each side. Goals: throughput at least 0.7 of the plain
// copy's, RSS growth at most 64 MB each; printed, never enforced.
#include "app/sharing/share_service.h"
#include "bench/bench_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <malloc.h>
#include <thread>

namespace {

// VmHWM or VmRSS of this process in kB.
long StatusKb(const char* Field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(Field))
      return line.mid(static_cast<qsizetype>(std::strlen(Field))).trimmed().split(' ').first().toLong();
  return -1;
}

uint16_t FreeUdpPort() {
  QUdpSocket probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

TShareService::TConfig Config(uint16_t Own, uint16_t Other, const QString& Folder) {
  TShareService::TConfig c;
  c.Settings.BindAddress = QHostAddress::LocalHost;
  c.Settings.DiscoveryPort = Own;
  c.Settings.Broadcast = false;
  c.Settings.AnnounceTo = {{QHostAddress(QHostAddress::LocalHost), Other}};
  c.Settings.Password = QStringLiteral("2468");
  c.Settings.DiscoveryTimeMs = 200;
  c.Settings.MaxFileSize = int64_t(64) << 30;
  c.ReceiveFolder = Folder;
  return c;
}

// The bytes of the file at Path, or of the files under the folder there.
qint64 TreeSize(const QString& Path) {
  const QFileInfo info(Path);
  if (!info.isDir())
    return info.exists() ? info.size() : -1;
  qint64 size = 0;
  for (QDirIterator it(Path, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    size += it.nextFileInfo().size();
  return size;
}

// The files a plain copy sends for Path: itself, or those under the folder there.
QStringList FilesOf(const QString& Path) {
  if (!QFileInfo(Path).isDir())
    return {Path};
  QStringList files;
  for (QDirIterator it(Path, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    files << it.next();
  files.sort();
  return files;
}

// One side of the transfer; prints "rss-growth-kb N" and "cpu-seconds S"
// (and "seconds S" for the sender) and returns 0 when the file (or the
// folder) went over.
int RunSide(bool Sender, const QString& File, uint16_t Own, uint16_t Other) {
  TShareService service(Config(Own, Other, File));
  if (!service.Start()) {
    std::fprintf(stderr, "%s\n", qPrintable(service.Error()));
    return 1;
  }
  const long baseKb = StatusKb("VmRSS:");
  const double baseCpu = CpuSeconds();
  int rc = 1;
  double started = 0, seconds = 0, pairing = 0, pairingMs = 0;
  const uint32_t transfer = TShareService::NewTransferId();
  bool done = false;
  QObject::connect(&service, &TShareService::Event, &service, [&](const TShareEvent& E) {
    if (E.Kind == TShareEvent::TKind::FilesOffered)
      service.AnswerFiles(E.Transfer, true);
    if (E.Kind != TShareEvent::TKind::Finished)
      return;
    seconds = (bench::NowMs() - started) / 1000.0;
    rc = E.Reason == share::TReason::None ? 0 : 1;
    if (rc != 0)
      std::fprintf(stderr, "transfer failed: %s\n", qPrintable(E.Detail));
    done = true;
  });
  if (Sender) {
    QObject::connect(&service, &TShareService::Event, &service, [&](const TShareEvent& E) {
      if (E.Kind != TShareEvent::TKind::ManagersDiscovered)
        return;
      for (const TRemoteManager& m : E.Managers) {
        if (pairing == 0)
          pairing = bench::NowMs(); // TLS handshake and key exchange from here
        service.PairManager(m.Id);
      }
    });
    QObject::connect(&service, &TShareService::Event, &service, [&](const TShareEvent& E) {
      const QList<TRemoteProfile>& L = E.Profiles;
      if (E.Kind != TShareEvent::TKind::ProfilesChanged || L.isEmpty() || started > 0)
        return;
      started = bench::NowMs();
      pairingMs = started - pairing;
      service.SendFiles(transfer, L[0].ManagerId, {File}, share::FileDescription(QFileInfo(File).fileName(), QStringLiteral("bench")));
    });
    // The receiver may not listen yet: ask again until paired.
    QTimer again;
    QObject::connect(&again, &QTimer::timeout, &service, [&] {
      if (started == 0)
        service.DiscoverManagers();
    });
    again.start(500);
    service.DiscoverManagers();
    bench::WaitUntil([&] { return done; }, 600000);
  } else {
    bench::WaitUntil([&] { return done; }, 600000);
  }
  std::printf("rss-growth-kb %ld\ncpu-seconds %.3f\n", StatusKb("VmHWM:") - baseKb, CpuSeconds() - baseCpu);
  if (Sender)
    std::printf("seconds %.3f\npairing-ms %.1f\n", seconds, pairingMs);
  std::fflush(stdout);
  return rc;
}

// The plain copy: one thread reads the files one after another and writes
// them to a socket, another reads the socket into a file. Returns seconds.
double PlainCopy(const QStringList& From, const QString& To) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 1) != 0 ||
      ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return -1;
  const double start = bench::NowMs();
  std::thread receiver([&] {
    const int s = ::accept(server, nullptr, nullptr);
    QFile out(To);
    out.open(QIODevice::WriteOnly);
    std::vector<char> buffer(256 * 1024);
    for (ssize_t n; (n = ::read(s, buffer.data(), buffer.size())) > 0;)
      out.write(buffer.data(), n);
    ::close(s);
  });
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::vector<char> buffer(256 * 1024);
    for (const QString& file : From) {
      QFile in(file);
      in.open(QIODevice::ReadOnly);
      for (qint64 n; (n = in.read(buffer.data(), static_cast<qint64>(buffer.size()))) > 0;)
        for (qint64 sent = 0; sent < n;) {
          const ssize_t w = ::write(s, buffer.data() + sent, static_cast<size_t>(n - sent));
          if (w <= 0)
            break;
          sent += w;
        }
    }
  }
  ::close(s);
  receiver.join();
  ::close(server);
  return (bench::NowMs() - start) / 1000.0;
}

long Field(const QByteArray& Output, const char* Name) {
  for (const QByteArray& line : Output.split('\n'))
    if (line.startsWith(Name))
      return static_cast<long>(line.mid(static_cast<qsizetype>(std::strlen(Name))).trimmed().toDouble() * 1000);
  return -1;
}

struct TRound {
  double Plain = 0, Shared = 0;         // seconds
  double PlainCpu = 0, SharedCpu = 0;   // CPU seconds (both sides)
  double SenderMb = 0, ReceiverMb = 0;  // peak RSS growth
  double PairingMs = 0;                 // TLS handshake and key exchange, both sides
};

// One round: the plain copy, then the services' transfer, each after a
// flush of what was written before. False when the transfer failed.
bool Round(const QString& Program, const QTemporaryDir& Dir, const QString& File, TRound& R) {
  ::sync();
  const double cpu = CpuSeconds();
  R.Plain = PlainCopy(FilesOf(File), Dir.filePath(QStringLiteral("plain.bin")));
  R.PlainCpu = CpuSeconds() - cpu;
  QFile::remove(Dir.filePath(QStringLiteral("plain.bin")));

  const QString folder = Dir.filePath(QStringLiteral("received"));
  QDir(folder).removeRecursively();
  QDir().mkpath(folder);
  ::sync();
  const uint16_t ps = FreeUdpPort(), pr = FreeUdpPort();
  QProcess receiver, sender;
  receiver.start(Program, {QStringLiteral("--receive"), folder, QString::number(pr), QString::number(ps)});
  receiver.waitForStarted();
  sender.start(Program, {QStringLiteral("--send"), File, QString::number(ps), QString::number(pr)});
  const bool ok = sender.waitForFinished(900000) && sender.exitCode() == 0 && receiver.waitForFinished(60000) &&
                  receiver.exitCode() == 0 &&
                  TreeSize(folder + QLatin1Char('/') + QFileInfo(File).fileName()) == TreeSize(File);
  QDir(folder).removeRecursively();
  if (!ok) {
    std::fprintf(stderr, "share_transfer: the transfer failed\n%s%s", sender.readAllStandardError().constData(),
                 receiver.readAllStandardError().constData());
    return false;
  }
  const QByteArray so = sender.readAllStandardOutput(), ro = receiver.readAllStandardOutput();
  R.Shared = Field(so, "seconds") / 1000.0;
  R.PairingMs = Field(so, "pairing-ms") / 1000.0;
  R.SharedCpu = (Field(so, "cpu-seconds") + Field(ro, "cpu-seconds")) / 1000.0;
  R.SenderMb = Field(so, "rss-growth-kb") / 1024e3;
  R.ReceiverMb = Field(ro, "rss-growth-kb") / 1024e3;
  return true;
}

} // namespace

int main(int argc, char** argv) {
  // As the program does (app/main.cpp): blocks of a few hundred KiB are
  // reused, not faulted in afresh each time.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 5 && (args[1] == QLatin1String("--send") || args[1] == QLatin1String("--receive")))
    return RunSide(args[1] == QLatin1String("--send"), args[2], static_cast<uint16_t>(args[3].toUInt()),
                   static_cast<uint16_t>(args[4].toUInt()));

  const int files = args.size() > 3 ? std::max(1, args[3].toInt()) : 1;
  const qint64 perFile = std::max<qint64>(1, (args.size() > 1 ? args[1].toLongLong() : 1024) / files); // MiB
  const qint64 mib = perFile * files;
  const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
  QTemporaryDir dir;
  // One file, or a folder of several.
  const QString file = dir.filePath(files == 1 ? QStringLiteral("bench.bin") : QStringLiteral("bench"));
  if (files > 1)
    QDir().mkpath(file);
  QByteArray block(1 << 20, Qt::Uninitialized);
  QRandomGenerator(7).generate(reinterpret_cast<quint32*>(block.data()), reinterpret_cast<quint32*>(block.data() + block.size()));
  for (int n = 0; n < files; ++n) {
    QFile f(files == 1 ? file : QStringLiteral("%1/part-%2.bin").arg(file).arg(n, 4, 10, QLatin1Char('0')));
    f.open(QIODevice::WriteOnly);
    for (qint64 i = n * perFile; i < (n + 1) * perFile; ++i) {
      std::memcpy(block.data(), &i, sizeof i);
      f.write(block);
    }
  }
  std::vector<double> plain, shared, plainCpu, sharedCpu, pairing;
  double senderMb = 0, receiverMb = 0;
  for (int i = 0; i < rounds; ++i) {
    TRound r;
    if (!Round(app.applicationFilePath(), dir, file, r))
      return 1;
    plain.push_back(mib * 1.048576 / r.Plain);
    shared.push_back(mib * 1.048576 / r.Shared);
    plainCpu.push_back(r.PlainCpu);
    sharedCpu.push_back(r.SharedCpu);
    pairing.push_back(r.PairingMs);
    senderMb = std::max(senderMb, r.SenderMb);
    receiverMb = std::max(receiverMb, r.ReceiverMb);
  }
  const double mbPlain = bench::Median(plain), mbShared = bench::Median(shared);
  const QString inFiles = files > 1 ? QStringLiteral(" in %1 files").arg(files) : QString();
  std::printf("share transfer %lld MiB%s over loopback, median of %d: %.0f MB/s, plain TCP copy %.0f MB/s, ratio %.2f "
              "(goal >= 0.7); CPU seconds %.2f, plain %.2f; peak RSS growth sender %.1f MB, receiver %.1f MB "
              "(goal <= 64 each); pairing %.0f ms (goal <= 150)\n",
              static_cast<long long>(mib), qPrintable(inFiles), rounds, mbShared, mbPlain, mbShared / mbPlain, bench::Median(sharedCpu),
              bench::Median(plainCpu), senderMb, receiverMb, bench::Median(pairing));
  return 0;
}
