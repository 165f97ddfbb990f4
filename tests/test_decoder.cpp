// TDecoder over real media: every item of a serial in order, draining, the
// flush marker and stale packets, the end marker, audio timestamps, the
// pending packet, aborts and the decoding thread's end.
#include "engine/decoder.h"
#include "engine/av_player.h"
#include "medialib/av_loader.h"
#include "medialib/av_log_bridge.h"
#include "tests/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;


AVPacket TextPacket(const char* text) {
  AVPacket p = EmptyPacket();
  p.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  return p;
}

// --- fixtures ---------------------------------------------------------------

const char* const VideoArgs = "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -pix_fmt yuv420p -c:v libx264 ";

// H.264 without reordering: every packet sent gives its picture at once.
std::string LowDelayVideo() {
  return MakeFixture("dec_lowdelay.mp4", std::string(VideoArgs) + "-preset ultrafast -tune zerolatency");
}

// H.264 with two B-frames: the decoder holds pictures back.
std::string ReorderedVideo() {
  return MakeFixture("dec_bframes.mp4", std::string(VideoArgs) + "-preset fast -x264-params bframes=2:b-adapt=0");
}

// 16-bit PCM at 8000 Hz in Matroska (time base 1/1000): packets of 1024
// samples, 128 ms each.
std::string PcmAudio() {
  return MakeFixture("dec_pcm.mkv", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a pcm_s16le");
}

std::string AacAudio() { return MakeFixture("dec_aac.m4a", "-f lavfi -i sine=frequency=440:duration=1 -c:a aac"); }

const std::vector<std::string> SubtitleTexts = {"One", "Two", "Three"};

std::string SubtitleTrack() {
  const std::string srt = FixtureDir() + "/dec_subs.srt";
  {
    static std::once_flag once;
    std::call_once(once, [&] {
      std::ofstream out(srt);
      out << "1\n00:00:00,000 --> 00:00:00,300\nOne\n\n"
             "2\n00:00:00,400 --> 00:00:00,600\nTwo\n\n"
             "3\n00:00:00,700 --> 00:00:00,900\nThree\n";
    });
  }
  return MakeFixture("dec_subs.mkv", "-i '" + srt + "' -c:s srt");
}

// The packets of the first stream of a file, kept for the test's lifetime.
struct TDemuxed {
  AVFormatContext* ic = nullptr;
  AVStream* st = nullptr;
  std::vector<AVPacket*> packets;

  explicit TDemuxed(const std::string& path) {
    if (AV.avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    if (AV.avformat_find_stream_info(ic, nullptr) < 0 || ic->nb_streams < 1) {
      ADD_FAILURE() << "no stream in " << path;
      return;
    }
    st = ic->streams[0];
    for (;;) {
      AVPacket* p = AV.av_packet_alloc();
      if (AV.av_read_frame(ic, p) < 0) {
        AV.av_packet_free(&p);
        break;
      }
      if (p->stream_index == 0)
        packets.push_back(p);
      else
        AV.av_packet_free(&p);
    }
  }
  ~TDemuxed() {
    for (AVPacket*& p : packets)
      AV.av_packet_free(&p);
    AV.avformat_close_input(&ic);
  }
  TDemuxed(const TDemuxed&) = delete;
  TDemuxed& operator=(const TDemuxed&) = delete;

  AVMediaType Type() const { return st ? st->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN; }

  // A fresh open decoder for the stream, single-threaded.
  AVCodecContext* OpenDecoder() const {
    const AVCodec* codec = AV.avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
      return nullptr;
    AVCodecContext* ctx = AV.avcodec_alloc_context3(codec);
    if (AV.avcodec_parameters_to_context(ctx, st->codecpar) < 0 || (ctx->pkt_timebase = st->time_base, false) ||
        AV.avcodec_open2(ctx, codec, nullptr) < 0) {
      AV.avcodec_free_context(&ctx);
      return nullptr;
    }
    return ctx;
  }

  // Timestamps a correct decoder gives its items: the packets' pts in
  // presentation order (video), in packet order rescaled to 1/sample_rate
  // (PCM audio, one frame per packet), or in packet order (subtitles).
  std::vector<int64_t> ExpectedPts() const {
    std::vector<int64_t> pts;
    for (const AVPacket* p : packets)
      pts.push_back(Type() == AVMEDIA_TYPE_AUDIO
                        ? AV.av_rescale_q(p->pts, st->time_base, AVRational{1, st->codecpar->sample_rate})
                        : p->pts);
    if (Type() == AVMEDIA_TYPE_VIDEO)
      std::sort(pts.begin(), pts.end());
    return pts;
  }
};

// A player that counts the end markers its decoders report.
class TFinishProbe : public TAVPlayer {
public:
  void MarkPlaybackFinished() override {
    Marks.fetch_add(1);
    TAVPlayer::MarkPlaybackFinished();
  }
  std::atomic<int> Marks{0};
};

struct TFrame {
  AVFrame* f = AV.av_frame_alloc();
  TFrame() = default;
  TFrame(const TFrame&) = delete;
  TFrame& operator=(const TFrame&) = delete;
  ~TFrame() { AV.av_frame_free(&f); }
};

// What decode_frame handed back until it returned something other than 1.
struct TDecoded {
  std::vector<int64_t> pts;          // frame pts (video, audio) or packet pts (subtitles)
  std::vector<int> nb_samples;       // audio
  std::vector<std::string> texts;    // subtitles
  std::vector<int> finished_at_item; // decoder's finished value after each item
  int last = 1;
};

// Ends a test that would otherwise wait for a packet that never comes: the
// queue is aborted after a while, so decode_frame returns -1 and the test
// fails instead of hanging.
class TWatchdog {
public:
  explicit TWatchdog(TAVPacketQueue& q, std::chrono::milliseconds limit = 10s)
      : FThread([this, &q, limit] {
          std::unique_lock lock(FLock);
          if (!FCond.wait_for(lock, limit, [this] { return FDone; })) {
            ADD_FAILURE() << "watchdog aborted the packet queue";
            q.Abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard lock(FLock);
      FDone = true;
    }
    FCond.notify_all();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FDone = false;
  std::thread FThread;
};

class DecoderTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }

  void PutCopy(const AVPacket* src) {
    AVPacket p = EmptyPacket();
    ASSERT_EQ(AV.av_packet_ref(&p, src), 0);
    ASSERT_EQ(queue.Put(&p), 0);
  }
  void PutRange(const TDemuxed& d, size_t from, size_t to) {
    for (size_t i = from; i < to && i < d.packets.size(); ++i)
      PutCopy(d.packets[i]);
  }
  // The whole stream followed by a null packet (the end of the input).
  void PutStream(const TDemuxed& d) {
    PutRange(d, 0, d.packets.size());
    ASSERT_EQ(queue.put_nullpacket(0), 0);
  }

  std::unique_ptr<TDecoder> MakeDecoder(const TDemuxed& d) {
    AVCodecContext* ctx = d.OpenDecoder();
    EXPECT_NE(ctx, nullptr);
    return ctx ? std::make_unique<TDecoder>(&player, ctx, &queue, &continue_read) : nullptr;
  }

  // Calls decode_frame until it returns something other than 1, at most
  // `limit` items.
  TDecoded Decode(TDecoder& dec, size_t limit = SIZE_MAX) {
    TDecoded out;
    TFrame frame;
    while (out.pts.size() < limit) {
      AVSubtitle sub{};
      out.last = dec.decode_frame(frame.f, &sub);
      if (out.last != 1)
        break;
      if (dec.avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        out.pts.push_back(sub.pts);
        std::string text;
        for (unsigned i = 0; i < sub.num_rects; ++i)
          if (sub.rects[i]->ass)
            text += sub.rects[i]->ass;
        out.texts.push_back(text);
        AV.avsubtitle_free(&sub);
      } else {
        out.pts.push_back(frame.f->pts);
        out.nb_samples.push_back(frame.f->nb_samples);
        AV.av_frame_unref(frame.f);
      }
      out.finished_at_item.push_back(dec.finished);
    }
    return out;
  }

  // Checks the items against the stream: the expected timestamps for video
  // and PCM, the cue texts for subtitles, strictly rising timestamps for the
  // others.
  static void ExpectWholeStream(const TDemuxed& d, const TDecoded& got, bool exact_pts) {
    if (d.Type() == AVMEDIA_TYPE_SUBTITLE) {
      ASSERT_EQ(got.texts.size(), SubtitleTexts.size());
      for (size_t i = 0; i < got.texts.size(); ++i)
        EXPECT_NE(got.texts[i].find(SubtitleTexts[i]), std::string::npos) << got.texts[i];
    } else if (exact_pts) {
      EXPECT_EQ(got.pts, d.ExpectedPts());
    } else {
      EXPECT_GE(got.pts.size(), d.packets.size() - 1);
      for (size_t i = 1; i < got.pts.size(); ++i)
        EXPECT_LT(got.pts[i - 1], got.pts[i]) << "item " << i;
    }
  }

  AVPacket flush = TextPacket("FLUSH");
  AVPacket eof = TextPacket("EOF");
  TFinishProbe player;
  TAVPacketQueue queue{&flush, &eof};
  std::condition_variable continue_read;
};

struct TMediaCase {
  const char* name;
  std::string (*fixture)();
  bool exact_pts; // the expected timestamps are known exactly
};

const TMediaCase MediaCases[] = {
    {"low-delay video", LowDelayVideo, true},
    {"reordered video", ReorderedVideo, true},
    {"pcm audio", PcmAudio, true},
    {"aac audio", AacAudio, false},
    {"subtitles", SubtitleTrack, true},
};

// --- every item of a serial, draining, a second serial ------------------------

TEST_F(DecoderTest, DecodesEveryItemInOrderDrainsAndStartsOverOnTheNextSerial) {
  for (const TMediaCase& c : MediaCases) {
    SCOPED_TRACE(c.name);
    TDemuxed d(c.fixture());
    ASSERT_FALSE(d.packets.empty());
    auto dec = MakeDecoder(d);
    ASSERT_TRUE(dec);
    EXPECT_EQ(dec->pkt_serial, -1);
    EXPECT_EQ(dec->finished, 0);
    TWatchdog watchdog(queue);

    dec->start(nullptr);
    for (int serial : {queue.FSerial.load(), queue.FSerial.load() + 1}) {
      SCOPED_TRACE(serial);
      if (serial != queue.FSerial)
        queue.Start();
      ASSERT_EQ(queue.FSerial, serial);
      PutStream(d);
      const TDecoded got = Decode(*dec);
      ExpectWholeStream(d, got, c.exact_pts);
      // Not finished while items come; finished at the current serial once
      // the null packet drained the decoder.
      ASSERT_FALSE(got.finished_at_item.empty());
      EXPECT_EQ(got.finished_at_item.back(), 0);
      EXPECT_EQ(got.last, 0);
      EXPECT_EQ(dec->finished, serial);
      EXPECT_EQ(dec->pkt_serial, serial);
      EXPECT_EQ(queue.FNbPackets, 0);
    }
    EXPECT_EQ(player.Marks, 0);
    queue.Abort();
    dec->abort(nullptr);
  }
}

// --- flush marker and stale packets ------------------------------------------

TEST_F(DecoderTest, FlushMarkerEmptiesTheDecoderAndStalePacketsAreNeverDecoded) {
  struct Case {
    const char* name;
    std::string (*fixture)();
    size_t stale_packets; // queued in the old serial
    size_t taken;         // items taken from the old serial before the new one starts
  };
  // Without reordering, a stale packet that was decoded would come out as an
  // extra picture; with reordering, pictures held in the decoder would come
  // out after the restart unless the flush marker emptied it.
  const Case cases[] = {
      {"stale packets only", LowDelayVideo, 5, 0},
      {"some taken, rest stale", LowDelayVideo, 8, 3},
      {"pictures held in the decoder", ReorderedVideo, 12, 3},
      {"pcm audio", PcmAudio, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDemuxed d(c.fixture());
    auto dec = MakeDecoder(d);
    ASSERT_TRUE(dec);
    TWatchdog watchdog(queue);

    dec->start(nullptr);
    const int old_serial = queue.FSerial;
    PutRange(d, 0, c.stale_packets);
    if (c.taken) {
      const TDecoded before = Decode(*dec, c.taken);
      ASSERT_EQ(before.pts.size(), c.taken);
      const std::vector<int64_t> all = d.ExpectedPts();
      EXPECT_EQ(before.pts, std::vector<int64_t>(all.begin(), all.begin() + c.taken));
      EXPECT_EQ(dec->pkt_serial, old_serial);
    }
    queue.Start(); // as after a seek: a new serial, the stream from its start
    PutStream(d);
    const TDecoded after = Decode(*dec);
    EXPECT_EQ(after.pts, d.ExpectedPts());
    EXPECT_EQ(after.last, 0);
    EXPECT_EQ(dec->finished, old_serial + 1);
    queue.Abort();
    dec->abort(nullptr);
  }
}

// --- end marker ---------------------------------------------------------------

TEST_F(DecoderTest, EndMarkerMarksPlaybackFinishedForVideoAndAudioOnly) {
  struct Case {
    const char* name;
    std::string (*fixture)();
    int marks;
  };
  const Case cases[] = {
      {"video", LowDelayVideo, 1},
      {"audio", PcmAudio, 1},
      {"subtitles", SubtitleTrack, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player.Marks = 0;
    TDemuxed d(c.fixture());
    auto dec = MakeDecoder(d);
    ASSERT_TRUE(dec);
    TWatchdog watchdog(queue);

    dec->start(nullptr);
    PutRange(d, 0, d.packets.size());
    ASSERT_EQ(queue.Put(&eof), 0);
    ASSERT_EQ(queue.put_nullpacket(0), 0);
    const TDecoded got = Decode(*dec);
    // The marker changes nothing else: every item still comes, then the drain.
    ExpectWholeStream(d, got, true);
    EXPECT_EQ(got.last, 0);
    EXPECT_EQ(player.Marks, c.marks);
    // The player's marker record is untouched.
    EXPECT_STREQ(reinterpret_cast<const char*>(eof.data), "EOF");
    queue.Abort();
    dec->abort(nullptr);
  }
}

// --- audio timestamps ---------------------------------------------------------

TEST_F(DecoderTest, AudioTimestampsAreInSamplesAndPredictedWhenMissing) {
  struct Case {
    const char* name;
    size_t keep_pts;     // packets at the start that keep their pts
    int64_t start_pts;   // in 1/1000; AV_NOPTS_VALUE for none
  };
  // PCM at 8000 Hz in 1024-sample packets: packet pts 0, 128, 256 ms become
  // 0, 1024, 2048 samples.
  const Case cases[] = {
      {"every packet has a pts", SIZE_MAX, AV_NOPTS_VALUE},
      {"only the first has one", 1, AV_NOPTS_VALUE},
      {"none has one, start time given", 0, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDemuxed d(PcmAudio());
    ASSERT_EQ(d.st->codecpar->sample_rate, 8000);
    ASSERT_EQ(d.st->time_base.den, 1000);
    auto dec = MakeDecoder(d);
    ASSERT_TRUE(dec);
    dec->start_pts = c.start_pts;
    dec->start_pts_tb = AVRational{1, 1000};
    TWatchdog watchdog(queue);

    dec->start(nullptr);
    for (size_t i = 0; i < d.packets.size(); ++i) {
      if (i >= c.keep_pts)
        d.packets[i]->pts = d.packets[i]->dts = AV_NOPTS_VALUE;
      PutCopy(d.packets[i]);
    }
    ASSERT_EQ(queue.put_nullpacket(0), 0);
    const TDecoded got = Decode(*dec);
    ASSERT_EQ(got.pts.size(), d.packets.size());

    const int64_t first = c.start_pts == AV_NOPTS_VALUE ? 0 : c.start_pts * 8000 / 1000;
    int64_t expected = first;
    for (size_t i = 0; i < got.pts.size(); ++i) {
      EXPECT_EQ(got.pts[i], expected) << "frame " << i;
      expected += got.nb_samples[i];
    }
    EXPECT_EQ(dec->next_pts, expected);
    EXPECT_EQ(dec->next_pts_tb.num, 1);
    EXPECT_EQ(dec->next_pts_tb.den, 8000);
    queue.Abort();
    dec->abort(nullptr);
  }
}

// --- skip point ------------------------------------------------------------------

TEST_F(DecoderTest, FramesBeforeTheSkipPointOfItsSerialAreDecodedButNotHandedBack) {
  // PCM frames last 128 ms: the two ending at 128 and 256 ms go, the one
  // from 256 to 384 ms stays, without its samples before 300 ms (it starts
  // at sample 2400 of 8000 a second, 672 samples long). Pictures come every
  // 40 ms: the first kept one starts at 320 ms, whole.
  struct Case {
    const char* name;
    std::string (*fixture)();
    size_t skipped;
    int64_t firstPts; // of the first frame handed back, in its time base
  };
  const Case cases[] = {{"pcm audio", PcmAudio, 2, 2400}, {"low-delay video", LowDelayVideo, 8, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDemuxed d(c.fixture());
    auto dec = MakeDecoder(d);
    ASSERT_TRUE(dec);
    TWatchdog watchdog(queue);
    dec->start(nullptr);
    const int first = queue.FSerial;
    dec->SkipBefore(first + 1, 0.3);
    // The serial before the skip point's is decoded whole.
    PutStream(d);
    ExpectWholeStream(d, Decode(*dec), true);
    queue.Start();
    PutStream(d);
    const TDecoded got = Decode(*dec);
    const std::vector<int64_t> all = d.ExpectedPts();
    ASSERT_GT(all.size(), c.skipped);
    std::vector<int64_t> kept(all.begin() + static_cast<std::ptrdiff_t>(c.skipped), all.end());
    if (c.firstPts >= 0) {
      ASSERT_FALSE(got.nb_samples.empty());
      EXPECT_EQ(got.nb_samples[0], kept[1] - c.firstPts) << "the samples before the skip point went";
      kept[0] = c.firstPts;
    }
    EXPECT_EQ(got.pts, kept);
    EXPECT_EQ(got.last, 0);
    queue.Abort();
    dec->abort(nullptr);
  }
}

// --- the pending packet --------------------------------------------------------

TEST_F(DecoderTest, PendingPacketIsSentFirstAndDroppedWhenItsSerialIsOld) {
  TDemuxed d(LowDelayVideo());
  ASSERT_GE(d.packets.size(), 4u);
  const std::vector<int64_t> pts = d.ExpectedPts();
  auto dec = MakeDecoder(d);
  ASSERT_TRUE(dec);
  TWatchdog watchdog(queue);

  dec->start(nullptr);
  PutCopy(d.packets[0]);
  EXPECT_EQ(Decode(*dec, 1).pts, std::vector<int64_t>{pts[0]});

  // Packet 1 waits in the decoder (as after a refused send); packet 2 is
  // queued. Packet 1 goes first, then the queue.
  ASSERT_EQ(AV.av_packet_ref(&dec->pkt, d.packets[1]), 0);
  dec->packet_pending = 1;
  PutCopy(d.packets[2]);
  EXPECT_EQ(Decode(*dec, 2).pts, (std::vector<int64_t>{pts[1], pts[2]}));
  EXPECT_EQ(dec->packet_pending, 0);
  EXPECT_EQ(dec->pkt.data, nullptr);

  // A pending packet of the old serial is released unread after a restart.
  ASSERT_EQ(AV.av_packet_ref(&dec->pkt, d.packets[3]), 0);
  dec->packet_pending = 1;
  queue.Start();
  PutCopy(d.packets[0]);
  ASSERT_EQ(queue.put_nullpacket(0), 0);
  const TDecoded got = Decode(*dec);
  EXPECT_EQ(got.pts, std::vector<int64_t>{pts[0]});
  EXPECT_EQ(got.last, 0);
  EXPECT_EQ(dec->packet_pending, 0);
  queue.Abort();
  dec->abort(nullptr);
}

// --- aborted queue -----------------------------------------------------------

TEST_F(DecoderTest, AbortedQueueEndsDecodeFrame) {
  TDemuxed d(LowDelayVideo());
  struct Case {
    const char* name;
    bool start, abort_after_packets;
  };
  const Case cases[] = {
      {"queue never started", false, false},
      {"aborted with packets queued", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto dec = MakeDecoder(d);
    ASSERT_TRUE(dec);
    if (c.start)
      dec->start(nullptr);
    if (c.abort_after_packets) {
      PutRange(d, 0, 5);
      queue.Abort();
    }
    TFrame frame;
    EXPECT_EQ(dec->decode_frame(frame.f, nullptr), -1);
    EXPECT_EQ(frame.f->buf[0], nullptr);
    dec->abort(nullptr);
    EXPECT_EQ(queue.FNbPackets, 0);
  }
}

TEST_F(DecoderTest, BlockedDecodeFrameWakesTheReaderAndReturnsOnAbort) {
  TDemuxed d(LowDelayVideo());
  auto dec = MakeDecoder(d);
  ASSERT_TRUE(dec);
  dec->start(nullptr);
  std::atomic<int> items{0};
  auto result = std::async(std::launch::async, [&] {
    TFrame frame;
    int r;
    while ((r = dec->decode_frame(frame.f, nullptr)) == 1) {
      items.fetch_add(1);
      AV.av_frame_unref(frame.f);
    }
    return r;
  });

  // Each time the decoder finds the queue empty it wakes the reader. A flush
  // marker per round makes it look again; the wait may start a little late,
  // hence the rounds.
  std::mutex m;
  bool woken = false;
  for (int round = 0; round < 100 && !woken; ++round) {
    std::unique_lock lock(m);
    queue.Start();
    woken = continue_read.wait_for(lock, 50ms) == std::cv_status::no_timeout;
  }
  EXPECT_TRUE(woken);
  PutRange(d, 0, 3);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (items < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(items, 3);

  std::this_thread::sleep_for(20ms); // blocked in Get by now
  queue.Abort();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), -1);
  dec->abort(nullptr);
}

// --- abort with a decoding thread ---------------------------------------------

// A decoding thread as the player runs it: decode, then queue the frame.
class TDecodeLoop : public TAVThread {
public:
  TDecodeLoop(TDecoder* ADecoder, TFrameQueue& AFrames, std::atomic<int>& AResult)
      : FDecoder(ADecoder), FFrames(AFrames), Result(AResult) {}
  ~TDecodeLoop() override { WaitFor(); }

protected:
  void Execute() override {
    TFrame frame;
    for (;;) {
      const int r = FDecoder->decode_frame(frame.f, nullptr);
      if (r < 0) {
        Result = r;
        return;
      }
      if (r == 0)
        continue;
      PVideoFrame vp = FFrames.peek_writable();
      if (!vp) {
        Result = -2;
        return;
      }
      AV.av_frame_move_ref(vp->frame, frame.f);
      FFrames.push();
    }
  }

private:
  TDecoder* FDecoder;
  TFrameQueue& FFrames;
  std::atomic<int>& Result; // -1: the packet queue aborted; -2: the frame queue gave no slot
};

TEST_F(DecoderTest, AbortEndsTheDecodingThreadPromptly) {
  struct Case {
    const char* name;
    bool run;         // the thread is started
    size_t packets;   // queued for it
    int capacity;     // of its frame queue
    int result;       // what its loop ended on
  };
  const Case cases[] = {
      {"never started", false, 10, 2, 1},
      {"waiting for packets", true, 3, 4, -1},
      {"waiting for a free slot", true, 25, 2, -2},
  };
  TDemuxed d(LowDelayVideo());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameQueue frames(&queue, c.capacity, 0);
    auto dec = MakeDecoder(d);
    ASSERT_TRUE(dec);
    std::atomic<int> result{1};
    auto owned = std::make_unique<TDecodeLoop>(dec.get(), frames, result);
    TDecodeLoop* loop = owned.get();
    const std::thread::id id = loop->ThreadID();
    RegisterLoggerThread(id, &player);
    dec->start(std::move(owned));
    ASSERT_EQ(dec->Thread(), loop);
    PutRange(d, 0, c.packets);
    if (c.run) {
      dec->Thread()->Start();
      const size_t expected = std::min<size_t>(c.packets, c.capacity);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (static_cast<size_t>(frames.size.load()) < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      ASSERT_EQ(static_cast<size_t>(frames.size.load()), expected);
      std::this_thread::sleep_for(20ms); // let it block
    }

    queue.Abort();
    const auto t0 = std::chrono::steady_clock::now();
    auto done = std::async(std::launch::async, [&] { dec->abort(&frames); });
    if (done.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "abort did not end the thread";
      frames.signal();
    }
    done.get();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(dec->Thread(), nullptr);
    EXPECT_EQ(FindLoggerForThread(id), nullptr);
    EXPECT_EQ(queue.FNbPackets, 0);
    EXPECT_EQ(queue.FSize, 0);
  }
}

} // namespace
