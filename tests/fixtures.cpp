/*
 * Builds throwaway media with ffmpeg, compares pictures, pumps the Qt event loop and runs child
 * programs under a time limit. The named fixtures go through MakeFixture, which reuses a file in
 * this process's folder, then a copy from the cache shared between processes, and runs ffmpeg only
 * when both lack it. A process-wide lock covers that lookup, and a rename publishes each cache
 * entry to other processes. RunProgram stands apart: it builds the child's arguments and
 * environment, drains both pipes, then reaps the child.
 */
#include "tests/fixtures.h"
#include "tests/test_paths.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// This process's fixture folder, removed when the process exits normally
// (a child that was forked from it leaves it alone).
struct TFixtureFolder {
  std::string Path;
  pid_t Owner = ::getpid();
  TFixtureFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillon-fixtures-XXXXXX").string();
    // mkdtemp fills in the X's in place, hence the writable string. On failure Path stays empty,
    // so FixtureDir falls back to /tmp and the destructor removes nothing.
    if (::mkdtemp(tmpl.data()))
      Path = tmpl;
  }
  ~TFixtureFolder() {
    std::error_code ec;
    if (!Path.empty() && ::getpid() == Owner)
      std::filesystem::remove_all(Path, ec);
  }
};

} // namespace

std::string FixtureDir() {
  static const TFixtureFolder folder;
  return folder.Path.empty() ? std::string("/tmp") : folder.Path;
}

namespace {

// Args reaches the shell as written, so it can hold many options and its own quotes. Out is put in
// single quotes and must not contain one.
bool RunFfmpeg(const std::string& Args, const std::string& Out) {
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y " + Args + " '" + Out + "'";
  const int rc = std::system(cmd.c_str());
  EXPECT_EQ(rc, 0) << cmd;
  return rc == 0;
}

// 64-bit FNV-1a. Unlike std::hash, it gives the same value in every process, which the shared
// cache names depend on.
uint64_t Fnv1a(const std::string& Text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : Text)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

} // namespace

std::string MakeFixture(const std::string& Name, const std::string& Args) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  const std::string path = FixtureDir() + "/" + Name;
  // The name alone decides here: a second call with the same Name but other Args gets the first
  // file.
  if (std::filesystem::exists(path))
    return path;
  // Made once for all the processes, under a name that holds the arguments;
  // each process works on its own copy. Arguments that name this process's
  // own files are made here.
  const std::string shared = QUILLON_FIXTURE_CACHE;
  // The folder's name is random, so a key made from such arguments would not match in another run.
  if (Args.find(FixtureDir()) != std::string::npos) {
    RunFfmpeg(Args, path);
    return path;
  }
  // Sixteen hex digits and the terminating null.
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(Fnv1a(Name + '\n' + Args)));
  const std::string cached = shared + "/" + key + "-" + Name;
  std::error_code ec;
  if (!std::filesystem::exists(cached)) {
    std::filesystem::create_directories(shared, ec);
    // Made under a name of this process's own (the extension stays last, as
    // ffmpeg picks the format by it), then renamed into place at once.
    const std::string part = shared + "/part-" + std::to_string(::getpid()) + "-" + key + "-" + Name;
    // RunFfmpeg has already failed the test; the partial output goes so that it can't linger in
    // the cache folder.
    if (!RunFfmpeg(Args, part)) {
      std::filesystem::remove(part, ec);
      return path;
    }
    // Both names are in one folder, so the rename is atomic. If two processes made the same entry,
    // the later one replaces the earlier.
    std::filesystem::rename(part, cached, ec);
    EXPECT_FALSE(ec) << cached << ": " << ec.message();
  }
  std::filesystem::copy_file(cached, path, ec);
  EXPECT_FALSE(ec) << cached << " -> " << path << ": " << ec.message();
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
  // The cue file must exist before ffmpeg reads it. Its path lies in FixtureDir(), so MakeFixture
  // bypasses the shared cache.
  if (!std::filesystem::exists(srt)) {
    std::ofstream out(srt);
    out << "1\n00:00:00,500 --> 00:00:01,500\nFirst cue\n\n2\n00:00:02,000 --> 00:00:03,000\nSecond cue\n";
  }
  return MakeFixture("subtitles_only.mkv", "-i '" + srt + "' -c:s srt");
}

double MeanPixelDifference(const QImage& A, const QImage& B) {
  // Two null images have equal sizes, so the null test is needed to avoid dividing by zero below.
  if (A.size() != B.size() || A.isNull())
    return 1e9;
  // One common layout of four bytes a pixel lets the bytes be compared in pairs. Alpha counts too:
  // red off by 4 everywhere gives a mean of 1.
  const QImage a = A.convertToFormat(QImage::Format_RGBA8888), b = B.convertToFormat(QImage::Format_RGBA8888);
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width() * 4; ++x)
      sum += std::abs(a.constScanLine(y)[x] - b.constScanLine(y)[x]);
  return sum / (a.width() * a.height() * 4.0);
}

QImage GradientImage(int Width, int Height) {
  QImage image(Width, Height, QImage::Format_RGBA8888);
  // Integer division keeps the ends below 255: at Width 64 the last column's red is 63 * 255 / 64
  // = 251.
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      image.setPixelColor(x, y, QColor(x * 255 / Width, y * 255 / Height, 128));
  return image;
}

bool ProcessEventsUntil(const std::function<bool()>& Done, int TimeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!Done() && timer.elapsed() < TimeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // processEvents returns at once when nothing is pending; the sleep keeps the loop from
    // spinning.
    QThread::msleep(1);
  }
  return Done();
}

void Idle(int Ms) { ProcessEventsUntil([] { return false; }, Ms); }

// Started with posix_spawnp rather than QProcess: the thread checker's
// runtime fails in a child that Qt clones itself, and the tests run under it
// too. Both output pipes are read while the program runs, so that a chatty
// program never blocks on a full pipe.
TRun RunProgram(const QString& Program, const QStringList& Args, int TimeoutMs, const QStringList& Environment) {
  TRun r;
  std::vector<std::string> argStore{Program.toStdString()};
  for (const QString& a : Args)
    argStore.push_back(a.toStdString());
  std::vector<char*> argv;
  // Pointers are taken only once argStore is complete, as growing it could move the strings.
  for (std::string& a : argStore)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  QStringList changes{"SDL_AUDIODRIVER=dummy", "QT_QPA_PLATFORM=offscreen"};
  changes << Environment;
  std::map<std::string, std::optional<std::string>> changed; // the last change of each name
  for (const QString& c : changes) {
    const qsizetype eq = c.indexOf('=');
    // Later entries overwrite earlier ones, so the caller's beat the defaults. "A=b=c" sets A to
    // "b=c"; without '=', left(-1) yields the whole text as the name.
    changed[c.left(eq).toStdString()] = eq < 0 ? std::nullopt : std::optional(c.mid(eq + 1).toStdString());
  }
  std::vector<std::string> envStore;
  for (const auto& [name, value] : changed)
    if (value)
      envStore.push_back(name + "=" + *value);
  // Inherited variables are kept unless named in changed, which also drops the removed ones and
  // prevents duplicates.
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq || !changed.count(std::string(*e, static_cast<size_t>(eq - *e))))
      envStore.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : envStore)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the child; the copies dup2 makes as 1 and 2 lack that
  // flag and survive.
  if (::pipe2(out, O_CLOEXEC) != 0)
    return r;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return r;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent must drop its write ends, or the reads below would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return r;
  }
  const auto deadline = start + std::chrono::milliseconds(TimeoutMs);
  bool killed = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // After the kill the loop goes on, to collect output still in the pipes.
    if (left.count() <= 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    if (::poll(fds, 2, killed ? 1000 : static_cast<int>(std::min<int64_t>(left.count(), 1000))) < 0 && errno != EINTR)
      break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      char buf[65536];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof(buf));
      if (n > 0) {
        (i == 0 ? r.Out : r.Err).append(buf, static_cast<int>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and so does the clean-up after the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds)
    if (f.fd >= 0)
      ::close(f.fd);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.Finished = !killed;
  // A program that died by a signal of its own counts as finished, with exit code -1.
  r.ExitCode = r.Finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TRun RunCli(const QStringList& Args, int TimeoutMs, const QStringList& Environment) {
  return RunProgram(QString::fromUtf8(QUILLON_CLI), Args, TimeoutMs, Environment);
}
