// Media played through the host streams and the "stream:", "buffer:" and
// "download:" schemes by a whole player: every scheme and stream class,
// nesting, encrypted content with pictures equal to the plain file's, a
// stream fed in bursts, stalls ended by Timeout and by CloseMovie, copies
// made by "download:", and URLs that must fail cleanly.
#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "protocols/av_aes_stream.h"
#include "protocols/download_protocol.h"
#include "tests/host_stream_fixtures.h"
#include "tests/net_servers.h"

#include <QCryptographicHash>
#include <QSet>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

using TWallClock = std::chrono::steady_clock;

// Measured on the steady clock, so changes of the system time cannot distort the limits.
double SecondsSince(TWallClock::time_point t0) { return std::chrono::duration<double>(TWallClock::now() - t0).count(); }


// Four seconds of MPEG-TS, readable from the front without seeking.
std::string TsFixture() {
  return MakeFixture("hoststream.ts",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=4 -f lavfi -i sine=duration=4:sample_rate=32000 "
                     "-c:v mpeg2video -g 10 -c:a mp2 -b:a 64k -f mpegts");
}

// Three seconds of 1080p H.264 and AAC; the index at the end of the file.
std::string FullHDFixture() {
  // Three seconds at 10 pictures a second make 30 pictures, with a key picture at least every 10,
  // that is every second. The counts expected in the seek test rest on this.
  return MakeFixture("fullhd.mp4",
                     "-f lavfi -i testsrc2=size=1920x1080:rate=10:duration=3 -f lavfi -i sine=duration=3 "
                     "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10 -c:a aac -shortest");
}

// The value is in microseconds: 0.3 s of media is enough for the analysis, so opening a stream
// that is fed slowly or stalls does not wait for seconds of data.
const QStringList ShortAnalysis = {QStringLiteral("analyzeduration=300000")};

// MD5 of a planar YUV 4:2:0 picture's rows, as ffmpeg's framemd5 hashes it.
QByteArray PictureMd5(const AVFrame* f) {
  QCryptographicHash h(QCryptographicHash::Md5);
  for (int plane = 0; plane < 3; ++plane) {
    // The chroma planes have half the size, rounded up: 1920x1080 gives 960x540, and a width of 5
    // would give 3.
    const int w = plane ? (f->width + 1) / 2 : f->width;
    const int rows = plane ? (f->height + 1) / 2 : f->height;
    // Rows are hashed one at a time because linesize may exceed the width, and the padding bytes
    // would change the hash.
    for (int y = 0; y < rows; ++y)
      h.addData(QByteArrayView(reinterpret_cast<const char*>(f->data[plane] + y * f->linesize[plane]), w));
  }
  return h.result().toHex();
}

// The MD5 of every picture ffmpeg decodes from Path.
QSet<QByteArray> FfmpegPictureMd5s(const std::string& Path) {
  const TRun run = RunProgram("ffmpeg", {"-v", "error", "-i", QString::fromStdString(Path), "-map", "0:v",
                                         "-pix_fmt", "yuv420p", "-f", "framemd5", "-"},
                              60000);
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  QSet<QByteArray> out;
  // Header lines of framemd5 start with '#'. A picture line has six fields separated by five
  // commas, the hash being the last. As a set, the result keeps neither order nor repeats.
  for (const QByteArray& line : run.Out.split('\n'))
    if (!line.startsWith('#') && line.count(',') == 5)
      out.insert(line.split(',').last().trimmed());
  return out;
}

struct TEvents {
  // The callbacks hold the address of this object, so it must not be copied or moved while the
  // player uses it. The tests declare it after the player, so it is destroyed first. The movie
  // therefore has to be closed before the scope ends.
  explicit TEvents(TAVPlayer& p, bool HashPictures = false) {
    p.OnStart = [this](TAVPlayer*) { ++Starts; };
    p.OnPlaybackFinished = [this](TAVPlayer*) { ++Finished; };
    p.OnConnectionError = [this](TAVPlayer*, const QString& e) {
      ++Errors;
      Error = e;
    };
    p.OnVideoDisplay = [this, HashPictures](TAVPlayer*, AVFrame* f) {
      ++Pictures;
      // Every call counts as a picture, but only one that brings a frame can be hashed.
      if (HashPictures && f)
        Md5s.push_back(PictureMd5(f));
    };
  }
  int Total() const { return Starts + Finished + Errors + Pictures; }
  int Starts = 0, Finished = 0, Errors = 0, Pictures = 0;
  QString Error;
  std::vector<QByteArray> Md5s;
};

// Opens inline; the open's error text, empty on success.
std::string OpenInline(TAVPlayer& p, const std::string& Url) {
  try {
    p.OpenMovie(QString::fromStdString(Url), false, true);
  } catch (const EAVError& e) {
    return e.what();
  }
  return {};
}

// The limit of one second holds whatever state the player is in: played out, stalled, still
// opening or after a failed open.
void ExpectQuickClose(TAVPlayer& p, const std::string& What) {
  const auto t0 = TWallClock::now();
  p.CloseMovie();
  EXPECT_LT(SecondsSince(t0), 1.0) << What;
}

} // namespace

TEST(HostStreamPlayback, EverySchemeAndStreamClassPlaysToTheEnd) {
  const std::string movie = MakeFixture("small_1s.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                                                        "-f lavfi -i sine=frequency=1000:duration=1 "
                                                        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
  const std::string enc = EncryptedCopy(movie);
  THttpFileServer encServer(enc);
  TRegistered<TFileStream> file(std::make_shared<TFileStream>(movie, fmOpenRead));
  TRegistered<TAVAESStream> aes(std::make_shared<TAVAESStream>(enc, fmOpenRead, TestKey));
  TRegistered<TAVAESNetStream> net(std::make_shared<TAVAESNetStream>(encServer.Url(), TestKey));
  const std::string copy = FixtureDir() + "/schemes.copy";
  // The file name is set outside the player and applies to every "download:" URL that follows, so
  // the test clears it again at the end.
  SetDownloadFileName(copy);
  const std::string urls[] = {
      file.Url(".mp4"),
      "buffer:" + file.Url(".mp4"),
      "buffer:file:" + movie,
      aes.Url(".mp4"),
      "buffer:" + aes.Url(".mp4"),
      net.Url(".mp4"),
      "download:file:" + movie,
      "download:buffer:" + aes.Url(".mp4"),
  };
  for (const std::string& url : urls) {
    TAVPlayer p;
    TEvents events(p);
    ASSERT_EQ(OpenInline(p, url), "") << url;
    EXPECT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 15000)) << url;
    // 25 pictures are due, and the limit of 20 tolerates a few dropped ones.
    EXPECT_GE(events.Pictures, 20) << url << ": a second at 25 pictures a second";
    EXPECT_EQ(events.Errors, 0) << url;
    ExpectQuickClose(p, url);
    if (url.rfind("download:", 0) == 0) {
      // This also holds for the nested URL over the encrypted file: "download:" receives what the
      // AES stream has already decrypted, so its copy equals the plain movie. The file is read
      // only after the player was closed.
      EXPECT_EQ(ReadBytes(copy), ReadBytes(movie)) << url << ": the copy equals the resource";
    }
  }
  SetDownloadFileName("");
}

TEST(HostStreamPlayback, EncryptedFullHDShowsThePlainFilesPicturesAcrossSeeks) {
  const std::string movie = FullHDFixture();
  const std::string enc = EncryptedCopy(movie);
  ASSERT_EQ(ReadBytes(enc).size() % 16 != 0 || ReadBytes(enc).size() % 256 != 0, true);
  const QSet<QByteArray> expected = FfmpegPictureMd5s(movie);
  // Fewer distinct hashes would mean that ffmpeg's output was not understood or that the pictures
  // hardly differ, and the comparison below would prove little.
  ASSERT_GE(expected.size(), 25);
  THttpFileServer server(enc);
  TRegistered<TAVAESStream> aes(std::make_shared<TAVAESStream>(enc, fmOpenRead, TestKey));
  TRegistered<TAVAESNetStream> net(std::make_shared<TAVAESNetStream>(server.Url(), TestKey));
  for (const std::string& url : {aes.Url(".mp4"), net.Url(".mp4")}) {
    TAVPlayer p;
    // Without RGB conversion the callback receives the decoded planes, which PictureMd5 needs to
    // match ffmpeg's yuv420p hashes.
    p.SetRGBMode(false);
    TEvents events(p, true);
    ASSERT_EQ(OpenInline(p, url), "") << url;
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Pictures >= 3; }, 15000)) << url;
    // Forward past the middle, then back to the start.
    p.SetPosition(2.0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return p.Position() >= 2.0; }, 15000)) << url;
    const size_t afterForward = events.Md5s.size();
    p.SetPosition(0.5);
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 30000)) << url;
    ExpectQuickClose(p, url);
    // From 0.5 s to the end at 3 s about 25 pictures are due. Asking for 15 leaves room for
    // dropped ones.
    EXPECT_GE(events.Md5s.size(), afterForward + 15) << url << ": the pictures from 0.5 s on came again";
    // Only membership is checked, since the seeks repeat and skip pictures. One wrongly decrypted
    // block that shows in a picture gives a hash that ffmpeg never produced.
    int foreign = 0;
    for (const QByteArray& md5 : events.Md5s)
      foreign += expected.contains(md5) ? 0 : 1;
    EXPECT_EQ(foreign, 0) << url << ": of " << events.Md5s.size() << " pictures";
  }
}

// Counts the answers of an asynchronous stream.
class TCountingAsyncStream : public TAVAsyncStream {
public:
  int Read(void* Buffer, int Count) override {
    const int n = TAVAsyncStream::Read(Buffer, Count);
    // EAGAIN means no data yet, AVERROR_EOF means no more data. The test counts them separately to
    // show that a pause is never reported as the end.
    if (n == AVERROR(EAGAIN))
      ++Retries;
    else if (n == AVERROR_EOF)
      ++Ends;
    return n;
  }
  // Atomic because the counts grow wherever the player reads, while the writer and the test thread
  // look at them.
  std::atomic<int> Retries{0}, Ends{0};
};

TEST(HostStreamPlayback, AsyncStreamFedInBurstsPlaysToTheEnd) {
  const std::string data = ReadBytes(TsFixture());
  auto stream = std::make_shared<TCountingAsyncStream>();
  TRegistered<TCountingAsyncStream> reg(stream);
  // A quarter before the open, the rest in bursts; before each pause the
  // reader has caught up, so every pause costs it empty reads, and together
  // they are several times the retry limit.
  const size_t first = data.size() / 4;
  stream->Write(data.data(), static_cast<int>(first));
  std::atomic<bool> written{false};
  // A plain int is enough: the writer sets it, and the test looks at it only after joining that
  // thread.
  int endsWhileWriting = 0;
  auto waitForReader = [&] {
    // Waits until the reader has consumed everything written, but for at most 500 times 10 ms, so
    // a reader that gave up cannot hang the test.
    for (int i = 0; i < 500 && stream->Position() < stream->Size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  std::thread writer([&] {
    const size_t burst = 12000;
    for (size_t at = first; at < data.size(); at += burst) {
      waitForReader();
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      stream->Write(data.data() + at, static_cast<int>(std::min(burst, data.size() - at)));
    }
    // Taken before the end is announced, so the proper end-of-file answers that follow are not
    // counted.
    endsWhileWriting = stream->Ends.load();
    written = true;
    // The end is announced once the reader has everything.
    waitForReader();
    stream->SetEndOfStream(true);
  });
  TAVPlayer p;
  TEvents events(p);
  p.SetOptions(ShortAnalysis);
  // The error is checked with EXPECT. An ASSERT would leave the function while the writer is still
  // joinable, and destroying such a thread terminates the program.
  const std::string error = OpenInline(p, reg.Url(".ts"));
  EXPECT_EQ(error, "");
  bool finishedEarly = false;
  const bool finished = ProcessEventsUntil(
      [&] {
        // Finishing before the last burst was written can only mean that the player gave up during
        // a pause.
        if (events.Finished > 0 && !written)
          finishedEarly = true;
        return events.Finished > 0;
      },
      30000);
  writer.join();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(finishedEarly) << "a pause of the writer was taken for the end";
  EXPECT_GT(stream->Retries.load(), 11) << "the pauses starved the reader";
  EXPECT_EQ(endsWhileWriting, 0) << "no pause was answered as the end";
  // Of 100 pictures up to 10 may be missing, still far more than the first quarter of the data
  // could supply.
  EXPECT_GE(events.Pictures, 90) << "four seconds at 25 pictures a second";
  EXPECT_GE(p.Position(), 3.5);
  ExpectQuickClose(p, "async stream played out");
}

TEST(HostStreamPlayback, StalledStreamsEndWithinTimeoutAndCloseAtOnce) {
  const std::string data = ReadBytes(TsFixture());
  auto stalled = [&](size_t Bytes) {
    auto s = std::make_shared<TAVAsyncStream>();
    s->SetRetry(false);
    s->Write(data.data(), static_cast<int>(Bytes));
    return s;
  };
  // A network AES stream whose server stops in the middle of a block.
  const std::string enc = EncryptedCopy(TsFixture());
  // The server delivers a little more than half of the file, so the network stream stalls about
  // where the plain one does and both can share the same expectations.
  TStallServer server(enc, data.size() / 2 + 100);
  TRegistered<TAVAESNetStream> net(std::make_shared<TAVAESNetStream>(server.Url(), TestKey));
  {
    // Half the medium, then nothing: what arrived plays, then Timeout ends
    // the wait for more.
    TRegistered<TAVAsyncStream> reg(stalled(data.size() / 2));
    for (const std::string& url : {reg.Url(".ts"), net.Url(".ts")}) {
      TAVPlayer p;
      TEvents events(p);
      p.SetTimeout(1);
      p.SetOptions(ShortAnalysis);
      ASSERT_EQ(OpenInline(p, url), "") << url;
      ASSERT_TRUE(ProcessEventsUntil([&] { return events.Pictures > 5; }, 5000)) << url;
      const auto t0 = TWallClock::now();
      ASSERT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 10000)) << url;
      // The time starts after the sixth picture. It covers the rest of the roughly two seconds of
      // media and the Timeout of one second, with some reserve.
      EXPECT_LT(SecondsSince(t0), 6.0) << url;
      EXPECT_GT(events.Pictures, 20) << url;
      // Half of the four seconds arrived, so a position of 3 s or more would mean that the stream
      // had not stalled.
      EXPECT_LT(p.Position(), 3.0) << url;
      ExpectQuickClose(p, url + " stalled, finished");
    }
  }
  {
    // Too little to open (or to fill one read of "buffer:"): the inline
    // open gives up after Timeout.
    TRegistered<TAVAsyncStream> reg(stalled(3 * 188));
    for (const std::string& url : {reg.Url(".ts"), "buffer:" + reg.Url(".ts")}) {
      TAVPlayer p;
      TEvents events(p);
      p.SetTimeout(1);
      const auto t0 = TWallClock::now();
      const std::string error = OpenInline(p, url);
      EXPECT_NE(error.find("Failed to open the file:"), std::string::npos) << url << ": " << error;
      // The lower limit shows that the open really waited for more data and did not fail at once.
      // The upper one shows that Timeout ended it.
      EXPECT_GT(SecondsSince(t0), 0.8) << url;
      EXPECT_LT(SecondsSince(t0), 4.0) << url;
      ExpectQuickClose(p, "stalled stream, open failed");
    }
  }
  // With a long Timeout, CloseMovie ends the wait: during the open and
  // during playback.
  for (size_t bytes : {data.size() / 16, data.size() / 2}) {
    for (bool viaNet : {false, true}) {
      if (viaNet && bytes != data.size() / 2)
        continue;
      TRegistered<TAVAsyncStream> reg(stalled(bytes));
      TAVPlayer p;
      TEvents events(p);
      // Far beyond the second allowed for closing, so a quick close cannot be owed to the Timeout.
      p.SetTimeout(30);
      p.SetOptions(ShortAnalysis);
      // Opened in the background, so that CloseMovie can arrive while the open is still waiting.
      p.OpenMovie(QString::fromStdString(viaNet ? net.Url(".ts") : reg.Url(".ts")), false, false);
      // 2500 ms let the two seconds that arrived play out, so the player is waiting for data when
      // it is closed. 300 ms catch it early.
      Idle(bytes == data.size() / 2 ? 2500 : 300);
      ExpectQuickClose(p, viaNet ? "network AES stream stalled" : "stream stalled at " + std::to_string(bytes));
    }
  }
}

TEST(HostStreamPlayback, DownloadOverHttpCopiesEveryByteToItsOffset) {
  const std::string movie = FullHDFixture();
  const std::string resource = ReadBytes(movie);
  THttpFileServer server(movie);
  const std::string copyPath = FixtureDir() + "/download.copy";
  SetDownloadFileName(copyPath);
  {
    TAVPlayer p;
    TEvents events(p);
    p.SetRGBMode(false);
    ASSERT_EQ(OpenInline(p, "download:" + server.Url()), "");
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 30000));
    ExpectQuickClose(p, "download played out");
    EXPECT_EQ(ReadBytes(copyPath), resource) << "the index at the end was read first, and is in place";
  }
  {
    TAVPlayer p;
    TEvents events(p);
    p.SetRGBMode(false);
    ASSERT_EQ(OpenInline(p, "download:" + server.Url()), "");
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Pictures >= 2; }, 15000));
    // The jump leaves out part of the file, so this copy may have gaps and cannot be compared as a
    // whole.
    p.SetPosition(2.2);
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.Finished > 0; }, 30000));
    ExpectQuickClose(p, "download with a seek");
    const std::string copy = ReadBytes(copyPath);
    // Guards the loop below, which uses positions in the copy as indexes into the resource.
    ASSERT_LE(copy.size(), resource.size());
    size_t misplaced = 0, held = 0;
    for (size_t i = 0; i < copy.size(); ++i) {
      // A zero may be a gap or a real zero byte, so it proves nothing. Any other byte must have
      // been written and has to match the resource at the same offset.
      if (copy[i] == 0)
        continue;
      ++held;
      misplaced += copy[i] != resource[i];
    }
    EXPECT_EQ(misplaced, 0u) << "of " << held << " bytes held";
    // Without this a nearly empty copy would pass, having no misplaced bytes.
    EXPECT_GT(held, resource.size() / 4);
    EXPECT_GE(server.RangeRequests(), 1);
  }
  SetDownloadFileName("");
}

TEST(HostStreamPlayback, HostileUrlsAndWrongKeysFailCleanly) {
  // Registered and withdrawn at once, which gives a well-formed number that no longer designates a
  // stream.
  const int64_t withdrawn = THostObjects::Instance().Add(std::make_shared<TMemoryStream>());
  THostObjects::Instance().Withdraw(withdrawn);
  for (const std::string& url :
       {std::string("stream:"), std::string("stream:abc.mp4"), std::string("stream:12abc"),
        std::string("stream:-5.mp4"), std::string("stream:99999999999999999999999.mp4"),
        "stream:" + std::to_string(withdrawn) + ".mp4", "buffer:stream:" + std::to_string(withdrawn),
        std::string("buffer:"), std::string("download:stream:1")}) {
    TAVPlayer p;
    TEvents events(p);
    const auto t0 = TWallClock::now();
    // OpenInline returns an empty text on success, so an open that wrongly succeeds fails this
    // check too.
    EXPECT_NE(OpenInline(p, url).find("Failed to open the file:"), std::string::npos) << url;
    EXPECT_LT(SecondsSince(t0), 2.0) << url;
    EXPECT_EQ(events.Starts, 0) << url;
    ExpectQuickClose(p, url);
  }
  // A wrong key: the open fails or noise plays; either way it ends.
  const std::string enc = EncryptedCopy(SmallVideoFixture());
  TRegistered<TAVAESStream> wrong(std::make_shared<TAVAESStream>(enc, fmOpenRead, "fedcba9876543210"));
  TAVPlayer p;
  TEvents events(p);
  const std::string error = OpenInline(p, wrong.Url(".mp4"));
  // The result of the wait is ignored on purpose, since noise need not reach a regular end. What
  // is required is that the player can be closed quickly afterwards.
  if (error.empty())
    ProcessEventsUntil([&] { return events.Finished > 0; }, 10000);
  ExpectQuickClose(p, "wrong key");
}
