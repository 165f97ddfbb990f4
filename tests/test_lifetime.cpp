// Lifetimes of players and media: players made and destroyed over and over,
// media opened and closed in a row, an open over a playing medium, a close
// during an open that is still probing, a player destroyed while it plays,
// several players at once, and silence once CloseMovie has returned.
#include "engine/av_player.h"
#include "engine/av_view.h"
#include "medialib/av_error.h"
#include "tests/fixtures.h"
#include "tests/net_servers.h"
#include "tests/player_internals.h"

#include <QCoreApplication>

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

using TClockMs = std::chrono::steady_clock;

double MsSince(TClockMs::time_point t0) {
  return std::chrono::duration<double, std::milli>(TClockMs::now() - t0).count();
}


// A view that counts what it is given.
class TCountingView : public IAVView {
public:
  void DrawFrame(AVFrame*) override { ++Frames; }
  void SetVideoSize(int AWidth, int AHeight) override {
    Width = AWidth;
    Height = AHeight;
  }
  void ClearView(uint32_t) override {}
  int Frames = 0;
  int Width = -1, Height = -1;
};

// Every event of a player, counted.
struct TEventCounter {
  explicit TEventCounter(TAVPlayer& p) {
    p.OnStart = [this](TAVPlayer*) { ++Starts; };
    p.OnPlaybackFinished = [this](TAVPlayer*) { ++Finished; };
    p.OnConnectionError = [this](TAVPlayer*, const QString&) { ++Errors; };
    p.OnVideoDisplay = [this](TAVPlayer*, AVFrame*) { ++Pictures; };
  }
  int Total() const { return Starts + Finished + Errors + Pictures; }
  int Starts = 0, Finished = 0, Errors = 0, Pictures = 0;
};

std::string AudioFixture() {
  return MakeFixture("lifetime_tone.mp3", "-f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -b:a 32k");
}

std::string MatroskaFixture() {
  return MakeFixture("lifetime_vp9.mkv",
                     "-f lavfi -i testsrc=size=32x24:rate=25:duration=1 -f lavfi -i sine=duration=1:sample_rate=48000 "
                     "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus");
}

std::string TransportFixture() {
  return MakeFixture("lifetime_mpeg2.ts",
                     "-f lavfi -i testsrc=size=32x24:rate=25:duration=1 -f lavfi -i sine=duration=1:sample_rate=32000 "
                     "-c:v mpeg2video -c:a mp2 -f mpegts");
}

// Half a second of picture and sound.
std::string ShortFixture() {
  return MakeFixture("lifetime_short.mp4",
                     "-f lavfi -i testsrc=size=32x24:rate=25:duration=0.5 -f lavfi -i sine=duration=0.5 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

void OpenOrFail(TAVPlayer& p, const std::string& movie) {
  try {
    p.OpenMovie(QString::fromStdString(movie), false, true);
  } catch (const EAVError& e) {
    FAIL() << movie << ": " << e.what();
  }
}

} // namespace

TEST(Lifetime, PlayersAreMadeAndDestroyedOverAndOver) {
  TCountingView view;
  for (int i = 0; i < 30; ++i) {
    auto p = std::make_unique<TAVPlayer>();
    if (i % 2)
      p->RegisterView(&view);
    // An idle player closes without harm, as often as asked.
    p->CloseMovie();
    p->CloseMovie();
    EXPECT_FALSE(p->Playing());
  }
  // Short-lived players mixed with a medium: the one that played goes away
  // like the others.
  for (int i = 0; i < 3; ++i) {
    auto p = std::make_unique<TAVPlayer>();
    p->RegisterView(&view);
    OpenOrFail(*p, SmallVideoFixture());
  }
  Idle(50);
}

TEST(Lifetime, FixturesOpenAndCloseFiftyTimesInARow) {
  const std::vector<std::string> movies = {SmallVideoFixture(), AudioFixture(), MatroskaFixture(), TransportFixture()};
  TAVPlayer p;
  TCountingView view;
  p.RegisterView(&view);
  TEventCounter events(p);
  for (int i = 0; i < 50; ++i) {
    const std::string& movie = movies[i % movies.size()];
    OpenOrFail(p, movie);
    ASSERT_TRUE(p.Playing()) << i << " " << movie;
    EXPECT_EQ(events.Starts, i + 1);
    // Some rounds let the threads get going before the close.
    if (i % 5 == 0)
      Idle(30);
    const auto t0 = TClockMs::now();
    p.CloseMovie();
    EXPECT_LT(MsSince(t0), 1000) << i << " " << movie;
    EXPECT_FALSE(p.Playing());
    EXPECT_EQ(p.FormatContext(), nullptr);
    EXPECT_EQ(p.VideoStreamCount(), 0);
    EXPECT_EQ(view.Width, 0) << "the close sizes the views to nothing";
  }
  // After the last round the player plays as on the first.
  OpenOrFail(p, SmallVideoFixture());
  EXPECT_TRUE(ProcessEventsUntil([&] { return events.Pictures > 0; }, 3000));
  p.CloseMovie();
}

TEST(Lifetime, OpenWhilePlayingReplacesTheMedium) {
  TAVPlayer p;
  TEventCounter events(p);
  OpenOrFail(p, SmallVideoFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return events.Pictures > 2; }, 3000));
  // Inline over a playing medium.
  OpenOrFail(p, AudioFixture());
  EXPECT_TRUE(p.Playing());
  EXPECT_EQ(p.VideoStreamIndex(), -1);
  EXPECT_EQ(p.AudioStreamIndex(), 0);
  EXPECT_NEAR(p.Duration(), 1.0, 0.1);
  Idle(100);
  // In the open thread over a playing medium.
  const int starts = events.Starts;
  p.OpenMovie(QString::fromStdString(SmallVideoFixture()), false, false);
  ASSERT_TRUE(ProcessEventsUntil([&] { return events.Starts > starts; }, 5000));
  EXPECT_EQ(p.VideoStreamIndex(), 0);
  const int pictures = events.Pictures;
  EXPECT_TRUE(ProcessEventsUntil([&] { return events.Pictures > pictures; }, 3000));
  EXPECT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 6000));
  EXPECT_EQ(events.Errors, 0);
  p.CloseMovie();
}

TEST(Lifetime, CloseDuringAProbingOpenReturnsAtOnceAndStaysSilent) {
  // Accepts and never answers: the open stays in probing until closed.
  std::unique_ptr<TLoopbackServer> server;
  server = std::make_unique<TLoopbackServer>([&](int Client, const std::string&) { server->HoldOpen(Client); });
  const QString url = QStringLiteral("http://127.0.0.1:%1/radio.mp3").arg(server->Port());
  for (int delayMs : {0, 50, 300}) {
    TAVPlayer p;
    TEventCounter events(p);
    p.OpenMovie(url, false, false);
    Idle(delayMs);
    const auto t0 = TClockMs::now();
    p.CloseMovie();
    EXPECT_LT(MsSince(t0), 1000) << "close after " << delayMs << " ms";
    EXPECT_FALSE(p.Playing());
    Idle(200);
    EXPECT_EQ(events.Total(), 0) << "close after " << delayMs << " ms";
  }
}

TEST(Lifetime, PlayerDestroyedWhilePlaying) {
  TCountingView view;
  for (int delayMs : {0, 100, 400}) {
    auto p = std::make_unique<TAVPlayer>();
    p->RegisterView(&view);
    int pictures = 0;
    p->OnVideoDisplay = [&](TAVPlayer*, AVFrame*) { ++pictures; };
    OpenOrFail(*p, SmallVideoFixture());
    Idle(delayMs);
    const auto t0 = TClockMs::now();
    p.reset();
    EXPECT_LT(MsSince(t0), 1000) << delayMs;
    const int seen = pictures;
    // Nothing of the player is left to deliver.
    Idle(100);
    EXPECT_EQ(pictures, seen) << delayMs;
  }
  // Destroyed in the middle of an open in the open thread.
  auto p = std::make_unique<TAVPlayer>();
  p->OpenMovie(QString::fromStdString(SmallVideoFixture()), false, false);
  p.reset();
  Idle(50);
}

TEST(Lifetime, SeveralPlayersPlayAtOnce) {
  for (int n : {2, 4}) {
    std::vector<std::unique_ptr<TAVPlayer>> players;
    std::vector<std::unique_ptr<TCountingView>> views;
    std::vector<int> finished(n, 0), pictures(n, 0);
    for (int i = 0; i < n; ++i) {
      players.push_back(std::make_unique<TAVPlayer>());
      // Every picture is shown, however busy the machine is.
      players.back()->SetFrameDrop(false);
      views.push_back(std::make_unique<TCountingView>());
      players[i]->RegisterView(views[i].get());
      players[i]->OnPlaybackFinished = [&finished, i](TAVPlayer*) { ++finished[i]; };
      players[i]->OnVideoDisplay = [&pictures, i](TAVPlayer*, AVFrame*) { ++pictures[i]; };
    }
    for (int i = 0; i < n; ++i)
      OpenOrFail(*players[i], i % 2 ? SmallVideoFixture() : ShortFixture());
    const bool allDone = ProcessEventsUntil(
        [&] {
          for (int f : finished)
            if (f == 0)
              return false;
          return true;
        },
        10000);
    EXPECT_TRUE(allDone) << n << " players";
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(finished[i], 1) << "player " << i << " of " << n;
      EXPECT_GT(pictures[i], 3) << "player " << i << " of " << n;
      EXPECT_EQ(views[i]->Frames, pictures[i]) << "each view gets its own player's pictures";
      // Each player's audio clock ran: the position reached its end.
      EXPECT_GT(players[i]->Position(), 0.3) << "player " << i << " of " << n;
    }
    for (auto& p : players)
      p->CloseMovie();
  }
}

TEST(Lifetime, NoEventOnceCloseMovieHasReturned) {
  // Closed at moments along the medium: right after the open, during
  // playback, around the end (the half-second file ends at about 500 ms,
  // the state timer reports it up to 50 ms later).
  for (int delayMs : {0, 20, 150, 450, 480, 500, 520}) {
    TAVPlayer p;
    TEventCounter events(p);
    OpenOrFail(p, ShortFixture());
    Idle(delayMs);
    p.CloseMovie();
    const int seen = events.Total();
    Idle(150);
    EXPECT_EQ(events.Total(), seen) << "close after " << delayMs << " ms";
  }
  // Closed from inside its own picture event.
  TAVPlayer p;
  int pictures = 0;
  int finished = 0;
  p.OnPlaybackFinished = [&](TAVPlayer*) { ++finished; };
  p.OnVideoDisplay = [&](TAVPlayer* sender, AVFrame*) {
    if (++pictures == 3)
      sender->CloseMovie();
  };
  OpenOrFail(p, SmallVideoFixture());
  ASSERT_TRUE(ProcessEventsUntil([&] { return pictures >= 3; }, 3000));
  Idle(200);
  EXPECT_EQ(pictures, 3);
  EXPECT_EQ(finished, 0);
  EXPECT_FALSE(p.Playing());
}

// A seek, a step or a stream switch asked of one medium is not served to
// the next: the close drops what the read thread has not served yet.
TEST(Lifetime, RequestsOfAMediumEndWithItsClose) {
  TAVPlayer p;
  // The failed open keeps its input with no read thread: the requests stay
  // pending until the close, as they do when the medium is closed before
  // its read thread gets to them.
  EXPECT_THROW(p.OpenMovie(QString::fromStdString(SubtitleOnlyFixture()), false, true), EAVError);
  p.SetPosition(0.3);
  p.SetSubtitleStreamIndex(-1 == p.SubtitleStreamIndex() ? 0 : -1);
  ASSERT_TRUE(TAVPlayerInspector::SeekReq(p));
  p.CloseMovie();
  EXPECT_FALSE(TAVPlayerInspector::SeekReq(p));
  EXPECT_EQ(TAVPlayerInspector::SeekPos(p), AV_NOPTS);
  EXPECT_FALSE(TAVPlayerInspector::StreamSwitchPending(p));

  // The same with the next open closing the first medium, and with a first
  // medium that plays: the next one starts at its beginning.
  TEventCounter events(p);
  for (const std::string& first : {SubtitleOnlyFixture(), SmallVideoFixture()}) {
    try {
      p.OpenMovie(QString::fromStdString(first), false, true);
    } catch (const EAVError& e) {
      EXPECT_EQ(first, SubtitleOnlyFixture()) << "only the subtitle-only input fails to open: " << e.what();
    }
    p.SetPosition(0.5);
    const int pictures = events.Pictures;
    p.OpenMovie(QString::fromStdString(SmallVideoFixture()), true, true);
    EXPECT_EQ(TAVPlayerInspector::SeekPos(p), AV_NOPTS) << first;
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Pictures > pictures; }, 3000)) << first;
    EXPECT_LT(p.Position(), 0.2) << first << ": the paused medium shows its first picture";
    p.CloseMovie();
  }
}
