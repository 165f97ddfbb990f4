// Network inputs that stall or break: a server that accepts and says
// nothing, one that sends half a file and then nothing (TStallServer), one
// that closes in the middle. Timeout bounds every wait, CloseMovie returns
// within a second in every state, and the player reports the end or the
// error that fits.
#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "tests/fixtures.h"
#include "tests/net_servers.h"

#include <QCoreApplication>

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace {

using TClockMs = std::chrono::steady_clock;

double SecondsSince(TClockMs::time_point t0) {
  return std::chrono::duration<double>(TClockMs::now() - t0).count();
}


// Four seconds of MPEG-TS: read from the front, no seeking needed.
std::string StallFixture() {
  return MakeFixture("stall.ts",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 -f lavfi -i sine=duration=4:sample_rate=32000 "
                     "-c:v mpeg2video -g 10 -c:a mp2 -b:a 64k -f mpegts");
}

// The open reads no further than it needs to choose the streams: a short
// analysis keeps it inside the data a stalling server did send.
const QStringList ShortAnalysis = {QStringLiteral("analyzeduration=300000")};

size_t FileSize(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary | std::ios::ate);
  return static_cast<size_t>(f.tellg());
}

std::string ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct TEvents {
  explicit TEvents(TAVPlayer& p) {
    p.OnStart = [this](TAVPlayer*) { ++Starts; };
    p.OnPlaybackFinished = [this](TAVPlayer*) { ++Finished; };
    p.OnConnectionError = [this](TAVPlayer*, const QString& e) {
      ++Errors;
      Error = e;
    };
    p.OnVideoDisplay = [this](TAVPlayer*, AVFrame*) { ++Pictures; };
  }
  int Total() const { return Starts + Finished + Errors + Pictures; }
  int Starts = 0, Finished = 0, Errors = 0, Pictures = 0;
  QString Error;
};

// Closes the player, expects it back within a second, and no event after.
void CloseQuicklyAndQuietly(TAVPlayer& p, TEvents& events, const std::string& what) {
  const auto t0 = TClockMs::now();
  p.CloseMovie();
  EXPECT_LT(SecondsSince(t0), 1.0) << what;
  EXPECT_FALSE(p.Playing()) << what;
  const int seen = events.Total();
  Idle(150);
  EXPECT_EQ(events.Total(), seen) << what;
}

// Accepts, reads the request and answers nothing until destroyed.
class TSilentHttpServer {
public:
  TSilentHttpServer() : FServer([this](int Client, const std::string&) { FServer.HoldOpen(Client); }) {}
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/live.ts").arg(FServer.Port()); }

private:
  TLoopbackServer FServer;
};

// Answers with the whole file's length, sends the first Bytes bytes and
// closes the connection (Bytes 0: closes before any answer).
class TBreakingServer {
public:
  TBreakingServer(const std::string& Path, size_t Bytes)
      : FData(ReadFile(Path)), FBytes(Bytes), FServer([this](int Client, const std::string&) { Handle(Client); }) {}
  QString Url() const { return QStringLiteral("http://127.0.0.1:%1/movie.ts").arg(FServer.Port()); }

private:
  void Handle(int Client) {
    if (FBytes == 0)
      return;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nContent-Length: " +
                             std::to_string(FData.size()) + "\r\nConnection: close\r\n\r\n";
    if (FServer.SendAll(Client, head))
      FServer.SendAll(Client, FData.data(), std::min(FBytes, FData.size()));
  }
  std::string FData;
  size_t FBytes;
  TLoopbackServer FServer; // last: its threads end before the data goes
};

} // namespace

TEST(Stalls, SilentServerFailsTheOpenAfterTimeout) {
  TSilentHttpServer server;
  {
    // Inline: an exception once Timeout has passed.
    TAVPlayer p;
    TEvents events(p);
    p.SetTimeout(1);
    const auto t0 = TClockMs::now();
    std::string error;
    try {
      p.OpenMovie(server.Url(), false, true);
    } catch (const EAVError& e) {
      error = e.what();
    }
    const double seconds = SecondsSince(t0);
    EXPECT_NE(error.find("Failed to open the file:"), std::string::npos) << error;
    EXPECT_GE(seconds, 0.8);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(events.Starts, 0);
    CloseQuicklyAndQuietly(p, events, "silent server, inline open failed");
  }
  {
    // In the open thread: OnConnectionError, and no exception.
    TAVPlayer p;
    TEvents events(p);
    p.SetTimeout(1);
    const auto t0 = TClockMs::now();
    p.OpenMovie(server.Url(), false, false);
    EXPECT_LT(SecondsSince(t0), 0.5) << "the threaded open returns at once";
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Errors > 0; }, 4000));
    EXPECT_LT(SecondsSince(t0), 3.0);
    EXPECT_FALSE(events.Error.trimmed().isEmpty());
    EXPECT_EQ(events.Starts, 0);
    EXPECT_EQ(events.Errors, 1);
    CloseQuicklyAndQuietly(p, events, "silent server, threaded open failed");
  }
  {
    // Closed while the open still waits, with a long Timeout.
    TAVPlayer p;
    TEvents events(p);
    p.SetTimeout(30);
    p.OpenMovie(server.Url(), false, false);
    Idle(300);
    CloseQuicklyAndQuietly(p, events, "silent server, open waiting");
    EXPECT_EQ(events.Total(), 0);
  }
}

TEST(Stalls, ServerThatStallsHalfwayEndsPlaybackAfterTimeout) {
  const std::string movie = StallFixture();
  TStallServer server(movie, FileSize(movie) / 2);
  TAVPlayer p;
  TEvents events(p);
  p.SetTimeout(1);
  p.SetOptions(ShortAnalysis);
  try {
    p.OpenMovie(QString::fromStdString(server.Url()), false, true);
  } catch (const EAVError& e) {
    FAIL() << e.what();
  }
  EXPECT_EQ(events.Starts, 1);
  ASSERT_TRUE(ProcessEventsUntil([&] { return events.Pictures > 5; }, 3000));
  // About two seconds of the medium arrive, then nothing: the stalled read
  // gives up after Timeout and what was read plays to its end.
  const auto t0 = TClockMs::now();
  ASSERT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 8000));
  EXPECT_LT(SecondsSince(t0), 6.0);
  EXPECT_EQ(events.Errors, 0) << "errors after a successful open raise no event";
  EXPECT_GT(events.Pictures, 20) << "the first half was shown";
  EXPECT_LT(p.Position(), 3.0) << "the second half never came";
  CloseQuicklyAndQuietly(p, events, "stalled server, finished");
}

TEST(Stalls, CloseMovieReturnsWithinASecondWhileAReadIsStalled) {
  const std::string movie = StallFixture();
  // After a little data the open itself waits for more; after half the
  // file the open is done and the read thread waits, with the queues played
  // out. The long Timeout keeps the read blocked when the close comes.
  for (size_t bytes : {FileSize(movie) / 8, FileSize(movie) / 2}) {
    const bool opens = bytes == FileSize(movie) / 2;
    TStallServer server(movie, bytes);
    TAVPlayer p;
    TEvents events(p);
    p.SetTimeout(30);
    p.SetOptions(ShortAnalysis);
    p.OpenMovie(QString::fromStdString(server.Url()), false, false);
    if (opens) {
      ASSERT_TRUE(ProcessEventsUntil([&] { return events.Pictures > 5; }, 3000));
      Idle(2500);
      EXPECT_EQ(events.Starts, 1);
    } else {
      Idle(800);
      EXPECT_EQ(events.Total(), 0) << "the open still waits";
    }
    EXPECT_EQ(events.Finished, 0) << "the stall is not the end while Timeout runs";
    CloseQuicklyAndQuietly(p, events, "stalled read, " + std::to_string(bytes) + " bytes");
  }
}

TEST(Stalls, ServerThatClosesEarlyIsTheEndOrAnOpenError) {
  const std::string movie = StallFixture();
  {
    // Closed in the middle: the rest of what came plays, then the end,
    // without waiting for Timeout.
    TBreakingServer server(movie, FileSize(movie) / 2);
    TAVPlayer p;
    TEvents events(p);
    p.SetTimeout(30);
    p.SetOptions(ShortAnalysis);
    try {
      p.OpenMovie(server.Url(), false, true);
    } catch (const EAVError& e) {
      FAIL() << e.what();
    }
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 6000));
    EXPECT_GT(events.Pictures, 20);
    EXPECT_EQ(events.Errors, 0);
    CloseQuicklyAndQuietly(p, events, "server closed mid-stream");
  }
  for (bool block : {true, false}) {
    // Closed before any answer: the open fails at once, not after Timeout.
    TBreakingServer server(movie, 0);
    TAVPlayer p;
    TEvents events(p);
    p.SetTimeout(30);
    const auto t0 = TClockMs::now();
    bool raised = false;
    try {
      p.OpenMovie(server.Url(), false, block);
    } catch (const EAVError&) {
      raised = true;
    }
    if (!block) {
      EXPECT_TRUE(ProcessEventsUntil([&] { return events.Errors > 0; }, 3000));
    }
    EXPECT_EQ(raised, block);
    EXPECT_LT(SecondsSince(t0), 3.0);
    EXPECT_EQ(events.Starts, 0);
    CloseQuicklyAndQuietly(p, events, block ? "closed at once, inline" : "closed at once, threaded");
  }
}

// A radio that pauses between two songs: the player reports the first
// song's title while the server holds back, and the second one's once the
// stream goes on, read on this thread while the input is being read.
TEST(Stalls, RadioTitleFollowsTheStreamAfterAPause) {
  const std::string mp3 =
      MakeFixture("radio_two_songs.mp3", "-f lavfi -i sine=frequency=330:duration=3 -c:a libmp3lame -b:a 64k");
  TIcyServer server(mp3, 2048, "Quillon First Song", "Quillon Second Song");
  TAVPlayer p;
  TEvents events(p);
  p.SetTimeout(30);
  p.SetOptions({QStringLiteral("icy=1"), ShortAnalysis[0]});
  try {
    p.OpenMovie(QString::fromStdString(server.Url()), false, true);
  } catch (const EAVError& e) {
    FAIL() << e.what();
  }
  EXPECT_NE(p.GetShoutcastMetaHeader().indexOf("Quillon Test Radio"), -1) << p.GetShoutcastMetaHeader().toStdString();
  EXPECT_TRUE(ProcessEventsUntil([&] { return p.GetShoutcastMeta().contains("Quillon First Song"); }, 3000))
      << p.GetShoutcastMeta().toStdString();
  server.Release();
  EXPECT_TRUE(ProcessEventsUntil([&] { return p.GetShoutcastMeta().contains("Quillon Second Song"); }, 8000))
      << p.GetShoutcastMeta().toStdString();
  EXPECT_EQ(events.Errors, 0);
  CloseQuicklyAndQuietly(p, events, "radio after its second song began");
}
