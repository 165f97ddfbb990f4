// mpv's figures for the first-picture and seek benchmarks, taken through its
// JSON IPC (one JSON object per line over a Unix socket).
//
//   quillon_bench_mpv_ipc first-picture FILE RUNS -- MPV-COMMAND...
//   quillon_bench_mpv_ipc seek FILE SEEKS -- MPV-COMMAND...
//   quillon_bench_mpv_ipc back-step FILE STEPS -- MPV-COMMAND...
//
// Starts MPV-COMMAND with --idle=yes and an IPC socket of its own, then:
// first-picture: `loadfile FILE`, timed from the write of the command to the
//   `playback-restart` event (mpv's "playback starts after a load or seek":
//   its first picture has gone out), then `stop`; one warm-up load is not
//   counted. Prints mpv_first_picture_median_ms, mpv_first_picture_p95_ms.
// seek: loads FILE, lets it play, then for the targets of our seek benchmark
//   writes `seek T absolute+keyframes` (and then `seek T absolute+exact`) and
//   times to `playback-restart`. Prints mpv_seek_key_* and mpv_seek_any_*
//   (median_ms, p95_ms, failures).
// back-step: loads FILE paused; for the targets of our back-step benchmark
//   writes `seek T absolute+exact`, waits for `playback-restart`, then times
//   `frame-back-step` to its `playback-restart`. Prints mpv_back_step_*
//   (median_ms, p95_ms, failures).
// mpv's plain `absolute` seeks are exact by default, hence the explicit flag
// for the key-frame comparison.
#include "bench/bench_common.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class TMpv {
public:
  ~TMpv() { Stop(); }

  bool Start(std::vector<std::string> Command) {
    char dir[] = "/tmp/quillon-bench-XXXXXX";
    if (!mkdtemp(dir))
      return false;
    FDir = dir;
    FSocketPath = FDir + "/mpv.sock";
    Command.push_back("--idle=yes");
    Command.push_back("--input-ipc-server=" + FSocketPath);
    FPid = fork();
    if (FPid < 0)
      return false;
    if (FPid == 0) {
      std::vector<char*> argv;
      for (std::string& s : Command)
        argv.push_back(s.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // The socket comes once mpv has read its options.
    const double deadline = bench::NowMs() + 10000;
    while (bench::NowMs() < deadline) {
      FFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", FSocketPath.c_str());
      if (connect(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return true;
      close(FFd);
      FFd = -1;
      int status = 0;
      if (waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return false;
      }
      usleep(20000);
    }
    return false;
  }

  void Stop() {
    if (FFd >= 0) {
      Send(R"({"command":["quit"]})");
      close(FFd);
      FFd = -1;
    }
    if (FPid > 0) {
      const double deadline = bench::NowMs() + 3000;
      int status = 0;
      while (waitpid(FPid, &status, WNOHANG) == 0) {
        if (bench::NowMs() > deadline) {
          kill(FPid, SIGKILL);
          waitpid(FPid, &status, 0);
          break;
        }
        usleep(10000);
      }
      FPid = -1;
    }
    if (!FSocketPath.empty())
      unlink(FSocketPath.c_str());
    if (!FDir.empty())
      rmdir(FDir.c_str());
    FSocketPath.clear();
    FDir.clear();
  }

  bool Send(const std::string& Json) {
    const std::string line = Json + "\n";
    return write(FFd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }

  // The next line mpv sent, or false after TimeoutMs.
  bool ReadLine(std::string& Line, int TimeoutMs) {
    const double deadline = bench::NowMs() + TimeoutMs;
    for (;;) {
      const size_t nl = FBuffer.find('\n');
      if (nl != std::string::npos) {
        Line = FBuffer.substr(0, nl);
        FBuffer.erase(0, nl + 1);
        return true;
      }
      // A timeout of 0 still takes what is already in the socket.
      const int left = std::max(0, static_cast<int>(deadline - bench::NowMs()));
      pollfd pfd{FFd, POLLIN, 0};
      const int r = poll(&pfd, 1, left);
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        return false;
      char buf[4096];
      const ssize_t n = read(FFd, buf, sizeof buf);
      if (n <= 0)
        return false;
      FBuffer.append(buf, static_cast<size_t>(n));
    }
  }

  // Reads until a line holds Needle; the time it was read, or -1.
  double WaitFor(const std::string& Needle, int TimeoutMs, std::string* Line = nullptr) {
    const double deadline = bench::NowMs() + TimeoutMs;
    std::string line;
    while (ReadLine(line, static_cast<int>(std::max(1.0, deadline - bench::NowMs())))) {
      if (line.find(Needle) != std::string::npos) {
        if (Line)
          *Line = line;
        return bench::NowMs();
      }
      if (bench::NowMs() > deadline)
        break;
    }
    return -1;
  }

  void Drain() {
    std::string line;
    while (ReadLine(line, 0)) {
    }
  }

private:
  pid_t FPid = -1;
  int FFd = -1;
  std::string FDir, FSocketPath, FBuffer;
};

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

bool Load(TMpv& mpv, const std::string& File, double* ShownAt) {
  mpv.Drain();
  if (!mpv.Send(R"({"command":["loadfile",)" + Quote(File) + "]}"))
    return false;
  const double at = mpv.WaitFor(R"("event":"playback-restart")", 10000);
  if (ShownAt)
    *ShownAt = at;
  return at >= 0;
}

int FirstPicture(TMpv& mpv, const std::string& File, int Runs) {
  std::vector<double> times;
  int failures = 0;
  for (int i = -1; i < Runs; ++i) {
    mpv.Drain();
    const double t0 = bench::NowMs();
    double shownAt = -1;
    const bool ok = Load(mpv, File, &shownAt);
    mpv.Send(R"({"command":["stop"]})");
    mpv.WaitFor(R"("event":"end-file")", 5000);
    if (i < 0)
      continue;
    if (ok)
      times.push_back(shownAt - t0);
    else
      ++failures;
  }
  bench::Report("mpv_first_picture_median_ms", bench::Median(times));
  bench::Report("mpv_first_picture_p95_ms", bench::Quantile(times, 0.95));
  bench::Report("mpv_first_picture_failures", failures);
  return times.empty() ? 1 : 0;
}

// The loaded file's duration in seconds, 0 when mpv does not say.
double Duration(TMpv& mpv) {
  mpv.Send(R"({"command":["get_property","duration"],"request_id":7})");
  std::string reply;
  double duration = 0;
  if (mpv.WaitFor(R"("request_id":7)", 3000, &reply) >= 0) {
    const size_t at = reply.find("\"data\":");
    if (at != std::string::npos)
      duration = std::strtod(reply.c_str() + at + 7, nullptr);
  }
  return duration;
}

int Seek(TMpv& mpv, const std::string& File, int Seeks) {
  if (!Load(mpv, File, nullptr)) {
    std::fprintf(stderr, "mpv did not load %s\n", File.c_str());
    return 1;
  }
  const double duration = Duration(mpv);
  usleep(500000);
  const std::vector<double> targets = bench::SeekTargets(Seeks, 0.5, std::max(1.0, duration - 3.0));
  int exitCode = 0;
  for (const auto& [flag, name] : {std::pair{"absolute+keyframes", "key"}, std::pair{"absolute+exact", "any"}}) {
    std::vector<double> latency;
    int failures = 0;
    for (double target : targets) {
      mpv.Drain();
      char command[160];
      std::snprintf(command, sizeof command, R"({"command":["seek","%.3f","%s"]})", target, flag);
      const double t0 = bench::NowMs();
      mpv.Send(command);
      const double t1 = mpv.WaitFor(R"("event":"playback-restart")", 5000);
      if (t1 < 0)
        ++failures;
      else
        latency.push_back(t1 - t0);
      usleep(150000);
    }
    const std::string prefix = std::string("mpv_seek_") + name;
    bench::Report((prefix + "_median_ms").c_str(), bench::Median(latency));
    bench::Report((prefix + "_p95_ms").c_str(), bench::Quantile(latency, 0.95));
    bench::Report((prefix + "_failures").c_str(), failures);
    if (latency.empty())
      exitCode = 1;
  }
  return exitCode;
}

int BackStep(TMpv& mpv, const std::string& File, int Steps) {
  if (!Load(mpv, File, nullptr)) {
    std::fprintf(stderr, "mpv did not load %s\n", File.c_str());
    return 1;
  }
  mpv.Send(R"({"command":["set_property","pause",true]})");
  const double duration = Duration(mpv);
  const std::vector<double> targets = bench::SeekTargets(Steps, 1.0, std::max(2.0, duration - 1.0));
  std::vector<double> latency;
  int failures = 0;
  for (double target : targets) {
    mpv.Drain();
    char command[160];
    std::snprintf(command, sizeof command, R"({"command":["seek","%.3f","absolute+exact"]})", target);
    mpv.Send(command);
    if (mpv.WaitFor(R"("event":"playback-restart")", 5000) < 0) {
      ++failures;
      continue;
    }
    usleep(100000);
    mpv.Drain();
    const double t0 = bench::NowMs();
    mpv.Send(R"({"command":["frame-back-step"]})");
    const double t1 = mpv.WaitFor(R"("event":"playback-restart")", 5000);
    if (t1 < 0)
      ++failures;
    else
      latency.push_back(t1 - t0);
  }
  bench::Report("mpv_back_step_median_ms", bench::Median(latency));
  bench::Report("mpv_back_step_p95_ms", bench::Quantile(latency, 0.95));
  bench::Report("mpv_back_step_failures", failures);
  return latency.empty() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
  int dashes = 0;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--") == 0) {
      dashes = i;
      break;
    }
  if (argc < 6 || dashes != 4 || dashes + 1 >= argc) {
    std::fprintf(stderr, "usage: quillon_bench_mpv_ipc first-picture|seek|back-step FILE COUNT -- MPV-COMMAND...\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string mode = argv[1], file = argv[2];
  const int count = std::atoi(argv[3]);
  TMpv mpv;
  if (!mpv.Start(std::vector<std::string>(argv + dashes + 1, argv + argc))) {
    std::fprintf(stderr, "could not start %s with an IPC socket\n", argv[dashes + 1]);
    return 1;
  }
  int rc = 2;
  if (mode == "first-picture")
    rc = FirstPicture(mpv, file, count);
  else if (mode == "seek")
    rc = Seek(mpv, file, count);
  else if (mode == "back-step")
    rc = BackStep(mpv, file, count);
  mpv.Stop();
  return rc;
}
