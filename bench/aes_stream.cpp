// What AES-encrypted content costs: the CPU seconds of a playback through
// TAVAESStream against the same file played plain, in one run, and the
// decryption throughput of the "stream:" read path in MB/s.
//
//   quillon_bench_aes_stream play PLAIN ENCRYPTED KEY-FILE [RUNS]
//   quillon_bench_aes_stream read ENCRYPTED KEY-FILE
//   quillon_bench_aes_stream key-hex KEY-FILE
//
// "play" plays both files headless (planar YUV pictures, no view) to the end,
// RUNS times each, alternating, and reports the median CPU seconds of each
// and their ratio. "read" reads the encrypted file to its end through a
// "stream:" connection in 32 KiB reads, as the player's I/O context does.
// "key-hex" prints the AES key the content is encrypted with, in hex, for
// other tools to decrypt the same bytes.
#include "bench/bench_common.h"

#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "protocols/av_aes_stream.h"
#include "protocols/host_objects.h"
#include "protocols/url_connection.h"

#include <QApplication>

#include <fstream>
#include <sys/resource.h>

namespace {

std::string KeyFromFile(const char* Path) {
  std::ifstream f(Path, std::ios::binary);
  std::string key;
  std::getline(f, key);
  return key;
}

// CPU seconds of one playback of Url to its end; NaN when it failed.
double PlayCpu(const QString& Url) {
  TAVPlayer p;
  p.SetRGBMode(false);
  bool finished = false;
  p.OnPlaybackFinished = [&](TAVPlayer*) { finished = true; };
  const double t0 = CpuSeconds();
  try {
    p.OpenMovie(Url, false, true);
  } catch (const EAVError& e) {
    std::fprintf(stderr, "aes_stream: %s\n", e.what());
    return NAN;
  }
  if (!bench::WaitUntil([&] { return finished; }, 600000))
    return NAN;
  p.CloseMovie();
  return CpuSeconds() - t0;
}

int Play(const char* Plain, const char* Encrypted, const char* KeyFile, int Runs) {
  auto stream = std::make_shared<TAVAESStream>(Encrypted, fmOpenRead, KeyFromFile(KeyFile));
  const int64_t number = THostObjects::Instance().Add(stream);
  const QString ext = QString::fromUtf8(Plain).section('.', -1);
  const QString aesUrl = QStringLiteral("stream:%1.%2").arg(number).arg(ext);
  std::vector<double> plain, aes;
  for (int i = 0; i < Runs; ++i) {
    plain.push_back(PlayCpu(QString::fromUtf8(Plain)));
    aes.push_back(PlayCpu(aesUrl));
  }
  THostObjects::Instance().Withdraw(number);
  const double p = bench::Median(plain), a = bench::Median(aes);
  bench::Report("aes_play_cpu_plain_s", p);
  bench::Report("aes_play_cpu_aes_s", a);
  bench::Report("aes_play_cpu_ratio", a / p);
  return std::isnan(a / p) ? 1 : 0;
}

int Read(const char* Encrypted, const char* KeyFile) {
  auto stream = std::make_shared<TAVAESStream>(Encrypted, fmOpenRead, KeyFromFile(KeyFile));
  const int64_t number = THostObjects::Instance().Add(stream);
  std::unique_ptr<TUrlConnection> c;
  if (TUrlConnection::Open(c, "stream:" + std::to_string(number), AVIO_FLAG_READ, nullptr, nullptr) < 0)
    return 1;
  std::vector<uint8_t> buffer(32768);
  int64_t total = 0;
  const double t0 = bench::NowMs(), cpu0 = CpuSeconds();
  for (int n; (n = c->Read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
    total += n;
  const double seconds = (bench::NowMs() - t0) / 1000.0, cpu = CpuSeconds() - cpu0;
  THostObjects::Instance().Withdraw(number);
  const double mb = static_cast<double>(total) / 1e6;
  bench::Report("aes_read_mb", mb);
  bench::Report("aes_read_mb_per_s", mb / seconds);
  // On a shared machine the wall time measures the neighbours too.
  bench::Report("aes_read_mb_per_cpu_s", mb / cpu);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  bench::QuietEnvironment();
  QApplication app(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    LoadAVLibraries();
    if (mode == "play" && (argc == 5 || argc == 6))
      return Play(argv[2], argv[3], argv[4], argc == 6 ? std::max(1, std::atoi(argv[5])) : 3);
    if (mode == "read" && argc == 4)
      return Read(argv[2], argv[3]);
    if (mode == "key-hex" && argc == 3) {
      for (uint8_t b : aesformat::ScrambleKey(KeyFromFile(argv[2])))
        std::printf("%02x", b);
      std::printf("\n");
      return 0;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "aes_stream: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: %s play PLAIN ENCRYPTED KEY-FILE [RUNS] | read ENCRYPTED KEY-FILE | key-hex KEY-FILE\n", argv[0]);
  return 2;
}
