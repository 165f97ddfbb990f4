// The player component's surface: defaults, properties, views, the open and
// close paths and their failures, and the synchronised events.
#include "engine/av_player.h"
#include "engine/av_view.h"
#include "medialib/av_error.h"
#include "tests/fixtures.h"
#include "tests/player_internals.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


namespace {

// Exercises TAVPlayer through its public calls, mostly on a fresh player per test, and looks
// inside only for the pending seek, through TAVPlayerInspector. An inline open (third argument of
// OpenMovie true) has succeeded or thrown when the call returns. A threaded one reports later
// through OnStart or OnConnectionError, which the tests await with ProcessEventsUntil. The view
// records what the player tells it, OpenError turns a thrown failure into text, and the silent
// server holds an open in its wait so that closing, destroying and timing out can be measured.
class TRecordingView : public IAVView {
public:
  void DrawFrame(AVFrame*) override { ++Frames; }
  void SetVideoSize(int AWidth, int AHeight) override { Sizes.emplace_back(AWidth, AHeight); }
  void ClearView(uint32_t) override { ++Clears; }
  std::vector<std::pair<int, int>> Sizes;
  int Frames = 0;
  int Clears = 0;
};

// Opens inline, so a failure is thrown here rather than reported by event. The marker text for
// success keeps a failure with an empty message apart from no failure. The player isn't closed
// afterwards, which the seek tests rely on.
std::string OpenError(TAVPlayer& player, const QString& movie) {
  try {
    player.OpenMovie(movie, false, true);
  } catch (const EAVError& e) {
    return e.what();
  }
  return "(no exception)";
}

// A loopback TCP listener that accepts connections (in the kernel's
// backlog) and never sends a byte.
class TSilentServer {
public:
  TSilentServer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, which asks the kernel to choose a free port at bind, so no
    // fixed port has to be available.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    // getsockname reads the chosen port back; it is in network byte order, hence ntohs.
    socklen_t len = sizeof(addr);
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
    ::listen(FSocket, 8);
  }
  ~TSilentServer() { ::close(FSocket); }
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/stream").arg(FPort); }

private:
  int FSocket;
  int FPort = 0;
};

} // namespace

TEST(PlayerTest, DefaultsAfterCreate) {
  TAVPlayer p;
  EXPECT_EQ(p.InputFormat(), "");
  EXPECT_EQ(p.ThreadCount(), 1);
  EXPECT_EQ(p.VideoFilters(), "");
  EXPECT_EQ(p.AudioFilters(), "");
  EXPECT_TRUE(p.FrameDrop());
  EXPECT_EQ(p.Volume(), 1.0);
  EXPECT_EQ(p.LogLevel(), llWarning);
  EXPECT_TRUE(p.Options().isEmpty());
  EXPECT_TRUE(p.CoverImage().isNull());
  EXPECT_EQ(p.ClockType(), clAudio);
  // One check for three flags: it fails if any of them is on, without telling which.
  EXPECT_FALSE(p.DisableVideo() || p.DisableAudio() || p.DisableSubtitle());
  EXPECT_TRUE(p.RGBMode());
  EXPECT_FALSE(p.HardwareAccelerated());
  EXPECT_FALSE(p.Loop());
  EXPECT_EQ(p.Timeout(), 30);
  EXPECT_FALSE(p.ForceYv12());
  EXPECT_EQ(p.VideoStreamIndex(), -1);
  EXPECT_EQ(p.AudioStreamIndex(), -1);
  EXPECT_EQ(p.SubtitleStreamIndex(), -1);
  EXPECT_EQ(p.StartTime(), AV_NOPTS);
  EXPECT_EQ(p.EndTime(), AV_NOPTS);
  EXPECT_EQ(p.SeekMode(), smKeyFrame);
  EXPECT_EQ(p.SeekPositionMode(), spDefault);
  EXPECT_FALSE(p.Playing());
  EXPECT_FALSE(p.Paused());
  EXPECT_EQ(p.Position(), 0);
  EXPECT_EQ(p.ProgramCount(), 0);
  EXPECT_EQ(p.VideoWidth(), 0);
  EXPECT_EQ(p.VideoFrameRate(), 0);
  EXPECT_EQ(p.GetShoutcastMeta(), "");
  EXPECT_EQ(p.GetProtocol(), nullptr);
  EXPECT_FALSE(p.IsStreamed());
}

TEST(PlayerTest, VolumeIsClamped) {
  struct Case {
    // Exact comparison works because 0, 0.5 and 1 have exact double values. NaN must come out as
    // 0; a stored NaN would fail, since it equals nothing.
    double in, out;
  } cases[] = {{2.5, 1.0}, {-1, 0}, {0.5, 0.5}, {0, 0}, {1, 1}, {NAN, 0}};
  TAVPlayer p;
  for (const Case& c : cases) {
    p.SetVolume(c.in);
    EXPECT_EQ(p.Volume(), c.out) << c.in;
  }
}

TEST(PlayerTest, AlignWidthRoundsToNearestSixteen) {
  struct Case {
    // 1366 is 85 * 16 + 6 and goes down to 1360; 1288 is 80 * 16 + 8, and a remainder of exactly 8
    // goes up, to 1296. Nothing comes out below 16, not even for 0 or a negative width.
    int in, out;
  } cases[] = {{1366, 1360}, {1920, 1920}, {8, 16}, {0, 16}, {23, 16}, {24, 32}, {1288, 1296}, {-40, 16}};
  for (const Case& c : cases)
    EXPECT_EQ(AlignWidth(c.in), c.out) << c.in;
}

TEST(PlayerTest, FilterTextsMarkAChangeOnlyWhenDifferent) {
  TAVPlayer p;
  // The text equals the default, so writing it isn't a change.
  p.SetVideoFilters("");
  EXPECT_FALSE(p.FilterChanged());
  p.SetAudioFilters("atempo=2.0");
  EXPECT_TRUE(p.FilterChanged());
  EXPECT_EQ(p.AudioFilters(), "atempo=2.0");
}

TEST(PlayerTest, ViewsAndCoverImage) {
  TAVPlayer p;
  TRecordingView a, b;
  p.RegisterView(&a);
  EXPECT_TRUE(a.Sizes.empty()) << "no video yet: no size";
  p.RegisterView(&b);
  QImage cover(40, 30, QImage::Format_RGBA8888);
  cover.fill(Qt::red);
  // Both views must have the size when the call returns, as no events are processed before the
  // checks.
  p.SetCoverImage(cover);
  EXPECT_EQ(p.CoverImage().size(), QSize(40, 30));
  EXPECT_EQ(a.Sizes.back(), std::make_pair(40, 30));
  EXPECT_EQ(b.Sizes.back(), std::make_pair(40, 30));
  p.UnRegisterView(&a);
  // A null image measures 0x0, so the view still registered is sized to nothing.
  p.SetCoverImage(QImage());
  EXPECT_EQ(a.Sizes.back(), std::make_pair(40, 30)) << "unregistered views are left alone";
  EXPECT_EQ(b.Sizes.back(), std::make_pair(0, 0));
}

TEST(PlayerTest, InlineOpenOfMissingFileRaisesWithTheMessages) {
  TAVPlayer p;
  const QString movie = "/nonexistent/quillon-missing.mp4";
  const std::string error = OpenError(p, movie);
  const std::string expected =
      "Failed to open the file:Can not open file /nonexistent/quillon-missing.mp4 with error! ";
  // The thrown text is a fixed front part followed by the player's last error message. Cutting at
  // the length of the front part checks both without spelling out the library's own wording.
  EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
  EXPECT_EQ(error.substr(expected.size()), p.LastErrorMessage().toStdString());
  EXPECT_FALSE(p.Playing());
  p.CloseMovie();
}

TEST(PlayerTest, ThreadedOpenOfMissingFileRaisesConnectionErrorOnTheMainThread) {
  TAVPlayer p;
  int started = 0;
  QString reported;
  QThread* reportedOn = nullptr;
  p.OnStart = [&](TAVPlayer*) { ++started; };
  p.OnConnectionError = [&](TAVPlayer* sender, const QString& error) {
    EXPECT_EQ(sender, &p);
    reported = error;
    reportedOn = QThread::currentThread();
  };
  // The open thread meets the failure, so the call itself has nothing to throw.
  EXPECT_NO_THROW(p.OpenMovie("/nonexistent/quillon-missing.mp4", false, false));
  ASSERT_TRUE(ProcessEventsUntil([&] { return !reported.isEmpty(); }, 5000));
  // Unlike the inline exception, the event's text has neither the "Failed to open the file:"
  // prefix nor the last error message at its end.
  EXPECT_EQ(reported, "Can not open file /nonexistent/quillon-missing.mp4 with error!");
  EXPECT_EQ(reportedOn, QThread::currentThread());
  EXPECT_EQ(started, 0);
  p.CloseMovie();
}

TEST(PlayerTest, InlineOpenOfAFileRaisesOnStartAndReadsTheInput) {
  const QString movie = QString::fromStdString(SmallVideoFixture());
  TAVPlayer p;
  int started = 0;
  p.OnStart = [&](TAVPlayer* sender) {
    EXPECT_EQ(sender, &p);
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    ++started;
  };
  p.OpenMovie(movie, false, true);
  // No events were processed since the open, so OnStart ran inside OpenMovie.
  EXPECT_EQ(started, 1);
  EXPECT_NEAR(p.Duration(), 2.0, 0.1);
  EXPECT_FALSE(p.Infinite());
  EXPECT_TRUE(p.Metadatas().contains("title=QuillonFixture")) << p.Metadatas().join(';').toStdString();
  EXPECT_EQ(p.GetShoutcastMeta(), "");
  EXPECT_EQ(p.GetShoutcastMetaHeader(), "");
  EXPECT_FALSE(p.IsStreamed());
  EXPECT_EQ(p.ProgramCount(), 0);
  p.CloseMovie();
  p.CloseMovie(); // the second close does nothing
  EXPECT_TRUE(p.Metadatas().contains("title=QuillonFixture")) << "kept until the next open";
}

// An open on the open thread goes at the speed of an inline one: the
// library asks the interrupt callback at every read and at every packet of
// its stream-info search, hundreds of times for a transport stream, and the
// answer must cost nothing.
TEST(PlayerTest, AThreadedOpenIsAsQuickAsAnInlineOne) {
  const QString movie = QString::fromStdString(
      MakeFixture("many_packets.ts", "-f lavfi -i testsrc=size=64x48:rate=50 -f lavfi -i sine=sample_rate=8000 "
                                     "-t 4 -c:v mpeg2video -c:a mp2 -f mpegts"));
  // Times from the call to OnStart, not to the return of OpenMovie, because a threaded open
  // returns before its work is done. The fixture is made beforehand and the close comes after the
  // clock is read, so neither counts.
  auto openMs = [&](bool inlineOpen) {
    TAVPlayer p;
    bool started = false;
    p.OnStart = [&](TAVPlayer*) { started = true; };
    const auto t0 = std::chrono::steady_clock::now();
    p.OpenMovie(movie, true, inlineOpen);
    EXPECT_TRUE(ProcessEventsUntil([&] { return started; }, 20000));
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    p.CloseMovie();
    return ms;
  };
  const double inlineMs = openMs(true);
  const double threadedMs = openMs(false);
  // An inline open of 100 ms allows the threaded one 450 ms. The fixed 250 ms keep thread start
  // and event delivery from failing the test when both opens are very short.
  EXPECT_LT(threadedMs, 2 * inlineMs + 250) << "inline " << inlineMs << " ms";
}

// A player loads the libraries without the devices; a format that names one
// (here lavfi, whose inputs are filter graphs) loads them as its open begins.
TEST(PlayerTest, AFormatNamingADeviceOpensItsInput) {
  TAVPlayer p;
  // Must come before the open: with this format the movie string is read as a filter graph, not as
  // a path.
  p.SetInputFormat("lavfi");
  int started = 0;
  p.OnStart = [&](TAVPlayer*) { ++started; };
  p.OpenMovie("testsrc=size=64x48:rate=10:duration=1", true, true);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(p.VideoWidth(), 64);
  EXPECT_EQ(p.VideoHeight(), 48);
  p.CloseMovie();
}

TEST(PlayerTest, PositionWritesKeepTheFirstPendingTarget) {
  TAVPlayer p;
  p.SetPosition(1.0); // no input: nothing happens
  EXPECT_FALSE(TAVPlayerInspector::SeekReq(p));
  // A subtitle-only input fails to open but stays open until CloseMovie,
  // with no read thread to serve the requests.
  EXPECT_NE(OpenError(p, QString::fromStdString(SubtitleOnlyFixture())).find("Could not open codecs"),
            std::string::npos);
  // Becomes the pending target, 1.5 s as 1500000 microseconds. Nothing serves it, so the write of
  // 0.5 finds it still pending and is dropped.
  p.SetPosition(1.5);
  p.SetPosition(0.5);
  EXPECT_TRUE(TAVPlayerInspector::SeekReq(p));
  EXPECT_EQ(TAVPlayerInspector::SeekPos(p), 1500000);
  p.CloseMovie();
}

// Any double is a position the host may ask for: NaN asks for nothing, and
// what lies beyond the range is held at its ends.
TEST(PlayerTest, PositionsBeyondTheRangeAreHeldAtItsEnds) {
  TAVPlayer p;
  // The open has to fail here: that leaves an input to seek in and no read thread that could take
  // the request before it is inspected.
  ASSERT_NE(OpenError(p, QString::fromStdString(SubtitleOnlyFixture())), "(no exception)");
  p.SetPosition(std::nan(""));
  EXPECT_FALSE(TAVPlayerInspector::SeekReq(p)) << "NaN is no place to go";
  p.SetPositionExact(1e300);
  EXPECT_TRUE(TAVPlayerInspector::SeekReq(p));
  EXPECT_EQ(TAVPlayerInspector::SeekPos(p), INT64_MAX);
  // The request for INT64_MAX is still pending and would keep the next write out, so the input is
  // closed and opened afresh.
  p.CloseMovie();
  ASSERT_NE(OpenError(p, QString::fromStdString(SubtitleOnlyFixture())), "(no exception)");
  p.SetPosition(-INFINITY);
  // The lower end is the negated upper one, not INT64_MIN, which lies one further down.
  EXPECT_EQ(TAVPlayerInspector::SeekPos(p), -INT64_MAX);
  p.CloseMovie();
}

TEST(PlayerTest, CloseMovieSizesViewsToNothingAndOpeningAgainClosesFirst) {
  const QString movie = QString::fromStdString(SmallVideoFixture());
  TAVPlayer p;
  TRecordingView view;
  p.RegisterView(&view);
  p.OpenMovie(movie, false, true);
  // Drops the sizes from the first open, so that the front entry below is the first one the second
  // open sends.
  view.Sizes.clear();
  p.OpenMovie(movie, false, true); // the first medium is closed first
  ASSERT_FALSE(view.Sizes.empty());
  EXPECT_EQ(view.Sizes.front(), std::make_pair(0, 0));
  view.Sizes.clear();
  p.CloseMovie();
  // Compares the whole list: one close sends the zero size exactly once.
  EXPECT_EQ(view.Sizes, (std::vector<std::pair<int, int>>{{0, 0}}));
  view.Sizes.clear();
  p.CloseMovie();
  EXPECT_TRUE(view.Sizes.empty()) << "a second close does nothing";
}

TEST(PlayerTest, StreamPositionsOutsideTheListsAreRefused) {
  TAVPlayer p;
  auto error = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const EAVError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // With no input the stream lists are empty, so even 0 is outside.
  EXPECT_EQ(error([&] { p.SetAudioStreamIndex(0); }), "Invalid Audio Stream Index");
  EXPECT_EQ(error([&] { p.SetVideoStreamIndex(3); }), "Invalid Video Stream Index");
  // -1 is the current value, and an unchanged value is accepted before any range check could
  // refuse it.
  EXPECT_EQ(error([&] { p.SetVideoStreamIndex(-1); }), "") << "same value: nothing happens";
  EXPECT_EQ(p.AudioStreamIndex(), -1);
  p.SetSubtitleStreamIndex(2); // not checked
  EXPECT_EQ(p.SubtitleStreamIndex(), 2);
}

TEST(PlayerTest, FinishSignalledWhileNothingPlaysIsDiscarded) {
  TAVPlayer p;
  int finished = 0;
  p.OnPlaybackFinished = [&](TAVPlayer*) { ++finished; };
  p.OpenMovie(QString::fromStdString(SmallVideoFixture()), false, true);
  // Signalled after the open and followed at once by the close, with no events processed in
  // between, so a notice still waiting has to be dropped.
  p.MarkPlaybackFinished();
  p.CloseMovie();
  // The condition never holds, so this runs for the full 150 ms and gives a late event time to
  // show up.
  ProcessEventsUntil([] { return false; }, 150);
  EXPECT_EQ(finished, 0);
}

TEST(PlayerTest, CloseDuringAThreadedOpenReturnsPromptlyWithoutEvents) {
  // Declared before the player and so destroyed after it: the socket stays open for as long as the
  // player may use it.
  TSilentServer server;
  TAVPlayer p;
  int events = 0;
  p.OnStart = [&](TAVPlayer*) { ++events; };
  p.OnConnectionError = [&](TAVPlayer*, const QString&) { ++events; };
  p.OpenMovie(server.Url(), false, false);
  QThread::msleep(200); // the open is now waiting for the server
  const auto t0 = std::chrono::steady_clock::now();
  p.CloseMovie();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  // Far below the default timeout of 30 s, so a close that merely waited for the open to give up
  // would fail.
  EXPECT_LT(ms, 1000);
  ProcessEventsUntil([] { return false; }, 100);
  EXPECT_EQ(events, 0);
}

TEST(PlayerTest, DestroyDuringAThreadedOpenJoinsTheOpen) {
  TSilentServer server;
  auto p = std::make_unique<TAVPlayer>();
  p->OpenMovie(server.Url(), false, false);
  QThread::msleep(100);
  const auto t0 = std::chrono::steady_clock::now();
  // No CloseMovie first: the destructor alone has to end the waiting open. The player is on the
  // heap so that this moment can be timed.
  p.reset();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(ms, 1000);
}

TEST(PlayerTest, SilentServerEndsTheThreadedOpenAfterTheTimeout) {
  TSilentServer server;
  TAVPlayer p;
  // The timeout is in seconds; the wait below allows 6000 ms for it to pass and the event to
  // arrive.
  p.SetTimeout(1);
  QString error;
  p.OnConnectionError = [&](TAVPlayer*, const QString& e) { error = e; };
  p.OpenMovie(server.Url(), false, false);
  EXPECT_TRUE(ProcessEventsUntil([&] { return !error.isEmpty(); }, 6000));
  EXPECT_EQ(error, "Can not open file " + server.Url() + " with error!");
  p.CloseMovie();
}
