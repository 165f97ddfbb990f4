// The "live" output and the process-wide muxer: packets written through the
// library reach the two bounded lists in microseconds, a full list holds the
// producer until a release, and the consumer's view of a packet.
#include "medialib/av_loader.h"
#include "protocols/live_muxer.h"
#include "protocols/media_registry.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Fixture for tests that share one process-wide muxer. SetUp and TearDown both put it back to the
// same state, since lists, handler and limits outlive a single test. OpenOutput is called only by
// tests that write through the library; in the others FOc stays null and TearDown has nothing to
// close.
class LiveOutput : public ::testing::Test {
protected:
  void SetUp() override {
    LoadAVLibraries();
    ResetMuxer();
  }
  void TearDown() override {
    if (FOc) {
      AV.av_write_trailer(FOc);
      AV.avformat_free_context(FOc);
    }
    // Comes last, so that neither packets this output left listed nor a handler holding references
    // to the finished test's locals reach the next test.
    ResetMuxer();
  }
  static void ResetMuxer() {
    TLiveMuxer& m = LiveMuxer();
    m.Clear();
    m.SetActive(true);
    m.SetOnFrame(nullptr);
    // The full-list test fills exactly 90 places, so this limit and its loop must change together.
    m.SetMaxVideoPacket(90);
    m.SetMaxAudioPacket(900);
  }

  // A "live" output from the registry with one H.264 stream (time base
  // 1/90000) and one 16-bit PCM stream (1/44100).
  void OpenOutput() {
    TCustomOutputFormat live;
    ASSERT_TRUE(TMediaRegistry::Instance().FindOutputFormat("live", live));
    ASSERT_GE(live.Create(&FOc, "live"), 0);
    // Creation order fixes the indexes that Write takes: 0 is video, 1 is audio.
    AVStream* v = AV.avformat_new_stream(FOc, nullptr);
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_H264;
    v->codecpar->width = 64;
    v->codecpar->height = 48;
    v->time_base = AVRational{1, 90000};
    AVStream* a = AV.avformat_new_stream(FOc, nullptr);
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    a->codecpar->sample_rate = 44100;
    AV.av_channel_layout_default(&a->codecpar->ch_layout, 2);
    a->time_base = AVRational{1, 44100};
    ASSERT_GE(AV.avformat_write_header(FOc, nullptr), 0);
  }

  // Writes a packet of Size bytes (byte i = i mod 251) to stream Index.
  int Write(int Index, int Size, int64_t Pts, int64_t Duration) {
    AVPacket* pkt = AV.av_packet_alloc();
    // The pattern makes an offset visible in the data: byte 4 holds 4, so a view that starts there
    // reads 4 first.
    AV.av_new_packet(pkt, Size);
    for (int i = 0; i < Size; ++i)
      pkt->data[i] = static_cast<uint8_t>(i % 251);
    pkt->stream_index = Index;
    pkt->pts = Pts;
    // Interleaving goes by dts, so callers pass rising Pts values within a stream.
    pkt->dts = Pts;
    pkt->duration = Duration;
    // The library takes over the packet's data here, even on failure, and leaves pkt blank;
    // av_packet_free below then frees only the shell.
    int rc = AV.av_interleaved_write_frame(FOc, pkt);
    // The library holds packets back to interleave the streams: pass each
    // one on at once.
    if (rc >= 0)
      rc = AV.av_interleaved_write_frame(FOc, nullptr);
    AV.av_packet_free(&pkt);
    return rc < 0 ? rc : 0;
  }

  // Owned by the fixture: filled by Create in OpenOutput, freed in TearDown.
  AVFormatContext* FOc = nullptr;
};

// One GetFrame result. Both pointers are borrowed from the muxer's list and may be used only until
// the packet is released or the list cleared.
struct TFrame {
  AVPacket* pkt = nullptr;
  uint8_t* buffer = nullptr;
  uint32_t size = 0;
  int64_t pts = 0;
  int duration = 0;
};

// Looks at the oldest packet of one list without removing it. On an empty list pkt is null and the
// other fields keep their zeros.
TFrame Peek(bool Video) {
  TFrame f;
  LiveMuxer().GetFrame(Video, f.pkt, f.buffer, f.size, f.pts, f.duration);
  return f;
}

} // namespace

TEST_F(LiveOutput, RegisteredRecordMatchesTheFormat) {
  const AVOutputFormat& f = LiveOutputFormat();
  EXPECT_STREQ(f.name, "live");
  EXPECT_EQ(f.long_name, nullptr);
  EXPECT_EQ(f.audio_codec, 0x10000);
  EXPECT_EQ(f.video_codec, AV_CODEC_ID_H264);
  EXPECT_EQ(f.flags, 0x481);
}

TEST_F(LiveOutput, WrittenPacketsArriveInMicrosecondsAndVideoSkipsItsStartCode) {
  OpenOutput();
  int events = 0;
  LiveMuxer().SetOnFrame([&](void*, bool video, AVPacket* pkt) {
    ++events;
    // The two sizes differ, so size alone tells which stream the packet came from. The handler
    // sees the whole 1000 bytes, start code included.
    EXPECT_EQ(video, pkt->size == 1000);
  });
  ASSERT_EQ(Write(0, 1000, 9000, 3000), 0);
  ASSERT_EQ(Write(1, 400, 44100, 1024), 0);
  // Checked without waiting: the handler has run by the time Write returns.
  EXPECT_EQ(events, 2);

  const TFrame v = Peek(true);
  ASSERT_NE(v.pkt, nullptr);
  // 1000 bytes less the 4 skipped at the front; the packet itself is not shortened.
  EXPECT_EQ(v.size, 996u);
  EXPECT_EQ(v.buffer, v.pkt->data + 4);
  EXPECT_EQ(v.buffer[0], 4);
  EXPECT_EQ(v.pts, 100000) << "9000 / 90000 s";
  EXPECT_EQ(v.duration, 33333) << "3000 / 90000 s, truncated";

  const TFrame a = Peek(false);
  ASSERT_NE(a.pkt, nullptr);
  EXPECT_EQ(a.size, 400u);
  EXPECT_EQ(a.buffer, a.pkt->data);
  EXPECT_EQ(a.pts, 1000000);
  EXPECT_EQ(a.duration, 23219) << "1024 / 44100 s, truncated";

  // Peeking does not take the packet; releasing does.
  EXPECT_EQ(Peek(true).pkt, v.pkt);
  LiveMuxer().ReleasePkt(true, v.pkt);
  EXPECT_EQ(Peek(true).pkt, nullptr);
  // Releasing the video packet leaves the audio list as it was.
  EXPECT_EQ(LiveMuxer().Count(false), 1);
}

TEST_F(LiveOutput, TimeConversionKeepsTheNoTimeValue) {
  // Results are cut toward zero: 7 * 1001 / 30000 s is 233566.67 microseconds and gives 233566,
  // and -3000 ticks give -33333, not -33334. The no-time value is the lowest 64-bit number, so it
  // has to pass through unscaled.
  struct Case {
    int64_t value;
    AVRational tb;
    int64_t micro;
  } cases[] = {
      {3000, {1, 90000}, 33333},
      {-3000, {1, 90000}, -33333},
      {1, {1, 1000}, 1000},
      {7, {1001, 30000}, 233566},
      {AV_NOPTS_VALUE, {1, 90000}, AV_NOPTS_VALUE},
      {int64_t(1) << 40, {1, 90000}, 12216795864177},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LiveMicroseconds(c.value, c.tb), c.micro) << c.value;
}

TEST_F(LiveOutput, PacketsOfOtherKindsAndInactiveMuxerAreIgnored) {
  OpenOutput();
  AVStream* d = AV.avformat_new_stream(FOc, nullptr);
  d->codecpar->codec_type = AVMEDIA_TYPE_DATA;
  AVPacket* pkt = AV.av_packet_alloc();
  AV.av_new_packet(pkt, 10);
  pkt->stream_index = d->index;
  // Called directly rather than through Write, so the packet stays the test's own and is freed
  // below. A stream that is neither video nor audio is still reported as success.
  EXPECT_EQ(LiveOutputFormat().write_packet(FOc, pkt), 0);
  EXPECT_EQ(LiveMuxer().Count(true) + LiveMuxer().Count(false), 0);
  AV.av_packet_free(&pkt);

  int events = 0;
  LiveMuxer().SetOnFrame([&](void*, bool, AVPacket*) { ++events; });
  LiveMuxer().SetActive(false);
  // With the muxer inactive the write succeeds, yet the packet is neither listed nor announced.
  ASSERT_EQ(Write(0, 100, 0, 0), 0);
  EXPECT_EQ(LiveMuxer().Count(true), 0);
  EXPECT_EQ(events, 0);
}

TEST_F(LiveOutput, EmptyListLeavesTheOutputsAlone) {
  TFrame f;
  uint8_t marker = 0;
  f.buffer = &marker;
  f.size = 7;
  f.pts = 8;
  f.duration = 9;
  // A non-null value that is never dereferenced; it shows that GetFrame itself sets pkt to null
  // while the other outputs keep their markers.
  f.pkt = reinterpret_cast<AVPacket*>(&marker);
  LiveMuxer().GetFrame(true, f.pkt, f.buffer, f.size, f.pts, f.duration);
  EXPECT_EQ(f.pkt, nullptr);
  EXPECT_EQ(f.buffer, &marker);
  EXPECT_EQ(f.size, 7u);
  EXPECT_EQ(f.pts, 8);
  EXPECT_EQ(f.duration, 9);
}

TEST_F(LiveOutput, FullVideoListHoldsTheProducerUntilOneRelease) {
  OpenOutput();
  for (int i = 0; i < 90; ++i)
    ASSERT_EQ(Write(0, 50, i * 3000, 3000), 0);
  ASSERT_EQ(LiveMuxer().Count(true), 90);
  // Audio has its own room.
  ASSERT_EQ(Write(1, 50, 0, 1024), 0);

  // Atomic because the producer thread sets it while this thread reads it.
  std::atomic<bool> written{false};
  std::thread producer([&] {
    Write(0, 50, 90 * 3000, 3000);
    written = true;
  });
  // Ample time for a write that is not held back to finish.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(written) << "the 91st packet must wait";
  const TFrame oldest = Peek(true);
  ASSERT_NE(oldest.pkt, nullptr);
  EXPECT_EQ(oldest.pts, 0);
  // Must precede the join: the producer waits for this free place, and join would otherwise never
  // return.
  LiveMuxer().ReleasePkt(true, oldest.pkt);
  producer.join();
  EXPECT_TRUE(written);
  // 90 - 1 released + 1 from the producer. The oldest is now packet 1, at 3000 / 90000 s.
  EXPECT_EQ(LiveMuxer().Count(true), 90);
  EXPECT_EQ(Peek(true).pts, 33333);

  // Clear wakes a waiting producer too.
  written = false;
  std::thread second([&] {
    Write(0, 50, 91 * 3000, 3000);
    written = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(written);
  LiveMuxer().Clear();
  second.join();
  // Clear removed all 90, so only the packet that had been waiting is listed.
  EXPECT_EQ(LiveMuxer().Count(true), 1);
}

TEST_F(LiveOutput, ReleasingAPacketTwiceOrAfterClearIsHarmless) {
  OpenOutput();
  ASSERT_EQ(Write(0, 50, 0, 0), 0);
  ASSERT_EQ(Write(0, 50, 3000, 0), 0);
  AVPacket* first = Peek(true).pkt;
  LiveMuxer().ReleasePkt(true, first);
  LiveMuxer().ReleasePkt(true, first); // no longer listed: left alone
  AVPacket* second = Peek(true).pkt;
  // Drops the packet while the test still holds its pointer, so the release below gets one that is
  // no longer listed.
  LiveMuxer().Clear();
  LiveMuxer().ReleasePkt(true, second);
  EXPECT_EQ(LiveMuxer().Count(true), 0);
}

TEST_F(LiveOutput, AHandlerMayTakeThePacketItIsToldAbout) {
  OpenOutput();
  int taken = 0;
  // The handler calls back into the muxer on the writing thread, so the muxer must not hold a
  // non-recursive lock while it runs. The packet is already listed at that point, or Peek would
  // not find it.
  LiveMuxer().SetOnFrame([&](void*, bool video, AVPacket*) {
    TFrame f = Peek(video);
    if (f.pkt) {
      LiveMuxer().ReleasePkt(video, f.pkt);
      ++taken;
    }
  });
  // 100 writes exceed the limit of 90: without the handler's releases the 91st would block this
  // thread for good.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(Write(0, 20, i, 0), 0);
  EXPECT_EQ(taken, 100);
  EXPECT_EQ(LiveMuxer().Count(true), 0);
}
