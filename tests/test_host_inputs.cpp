// The "air", "bmpcap" and "bmpcap2" inputs and what all host inputs share:
// the parameter text and decoder configuration of "air", the bitmap copies
// and waits, host numbers that designate nothing, and "gdi" without an X
// display. The screen itself is captured in the tests run under Xvfb.
#include "engine/av_player.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"
#include "medialib/packet_queue.h"
#include "protocols/air_input.h"
#include "protocols/host_input_format.h"
#include "protocols/host_sources.h"
#include "tests/fixtures.h"
#include "tests/host_input_fixtures.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

using TSteady = std::chrono::steady_clock;

// Read by position, the first number is the payload type, the second the frame length, the fourth
// the bit depth, the eighth the channel count and the last the sample rate. The refusal cases
// below mostly change one number of this text.
const char* const ExampleParameters = "96 352 0 16 40 10 14 2 255 0 0 44100";

class HostInputs : public ::testing::Test {
protected:
  // The test bodies call libav functions through the AV table, so the libraries must be loaded
  // before any of them runs.
  void SetUp() override { LoadAVLibraries(); }
};

// The queue is started before the source gets it, ready for packets. The text is handed over
// unchecked, so malformed parameters come to light only when the input is opened.
std::shared_ptr<TAirSource> AirSource(const std::string& Parameters) {
  auto queue = std::make_shared<TAVPacketQueue>(nullptr, nullptr);
  queue->Start();
  return std::make_shared<TAirSource>(Parameters, queue);
}

// A packet of Size bytes with a timestamp that the input must replace.
void PutPacket(TAVPacketQueue& q, int Size) {
  AVPacket* pkt = AV.av_packet_alloc();
  AV.av_new_packet(pkt, Size);
  std::memset(pkt->data, 0x5A, static_cast<size_t>(Size));
  // 42 lies far below any wall clock time in microseconds, so a stamp passed through unchanged
  // would fail the later check against av_gettime.
  pkt->pts = 42;
  q.Put(pkt); // the queue takes the packet's references
  *pkt = EmptyPacket();
  // The struct was blanked first, so this frees only the packet itself. Otherwise av_packet_free
  // would also release the buffer reference that the queue now holds.
  AV.av_packet_free(&pkt);
}

// Four bytes per pixel in the order R, G, B, A, the layout that the "bmpcap" stream is expected to
// declare as AV_PIX_FMT_RGBA.
QImage Filled(int W, int H, QColor Colour) {
  QImage image(W, H, QImage::Format_RGBA8888);
  image.fill(Colour);
  return image;
}

} // namespace

TEST_F(HostInputs, AirParameterTextIsTwelveUnsignedNumbers) {
  struct Case {
    const char* text;
    // Spaces, tabs and newlines around the numbers are accepted. Signs, commas, trailing letters
    // and a count other than twelve are not. 4294967295 is the largest 32-bit value, and one more
    // must fail instead of wrapping to 0.
    bool ok;
  } cases[] = {
      {ExampleParameters, true},
      {"  96 352 0 16 40 10 14 2 255 0 0 44100\n", true},
      {"96\t352 0 16 40 10 14 2 255 0 0 44100", true},
      {"96 352 0 16 40 10 14 2 255 0 0 4294967295", true},
      {"96 352 0 16 40 10 14 2 255 0 0", false},            // eleven
      {"96 352 0 16 40 10 14 2 255 0 0 44100 7", false},    // thirteen
      {"96 352 0 16 40 10 14 2 255 0 0 4294967296", false}, // beyond 32 bits
      {"96 352 0 16 40 10 14 2 255 0 0 -1", false},
      {"96 352 0 16 40 10 14 2 255 0 0 +1", false},
      {"96 352 0 16 40 10 14 2 255 0 0 44100x", false},
      {"96,352,0,16,40,10,14,2,255,0,0,44100", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseAirParameters(c.text).has_value(), c.ok) << c.text;
  const TAirParameters p = *ParseAirParameters(ExampleParameters);
  EXPECT_EQ(p.PayloadType, 96u);
  EXPECT_EQ(p.FrameLength, 352u);
  EXPECT_EQ(p.Channels, 2u);
  EXPECT_EQ(p.SampleRate, 44100u);
}

TEST_F(HostInputs, AirConfigurationAtomFollowsTheTable) {
  // The third and ninth numbers, 7 and 255, are deliberately not zero: only then do the zeros
  // expected in their places show that the atom leaves these values out.
  TAirParameters p = *ParseAirParameters("96 352 7 16 40 10 14 2 255 1000 2000 44100");
  const std::array<uint8_t, 36> atom = AlacConfigAtom(p);
  // Numbers wider than a byte are big-endian: 352 becomes 0, 0, 1, 0x60, 1000 ends in 0x03, 0xE8,
  // 2000 in 0x07, 0xD0 and 44100 in 0xAC, 0x44. The leading 36 equals the size of the whole atom.
  const std::array<uint8_t, 36> expected = {0, 0, 0, 36, 'a', 'l', 'a', 'c', 0, 0, 0, 0, 0, 0, 1, 0x60, 0, 16, 40, 10,
                                            14, 2, 0, 0, 0, 0, 0x03, 0xE8, 0, 0, 0x07, 0xD0, 0, 0, 0xAC, 0x44};
  EXPECT_EQ(atom, expected) << "compatible version and maximum run are written as 0";
}

TEST_F(HostInputs, AirOpensAStreamOfTheGivenFormat) {
  struct Case {
    const char* parameters;
    // A bit depth without a sample format (20) is expected to give -1, while values refused as
    // data give AVERROR_INVALIDDATA. The 400 is refused although it parses: that number has a
    // single byte in the atom.
    int rc; // 0: opens
    // 16 bits map to S16 and 8 bits to U8, while 24 and 32 bits both use S32. The true depth is
    // therefore checked separately through bits_per_raw_sample.
    AVSampleFormat format;
  } cases[] = {
      {ExampleParameters, 0, AV_SAMPLE_FMT_S16},
      {"96 4096 0 24 40 10 14 1 255 0 0 48000", 0, AV_SAMPLE_FMT_S32},
      {"96 4096 0 32 40 10 14 6 255 0 0 96000", 0, AV_SAMPLE_FMT_S32},
      {"96 4096 0 8 40 10 14 1 255 0 0 8000", 0, AV_SAMPLE_FMT_U8},
      {"96 4096 0 20 40 10 14 2 255 0 0 44100", -1, AV_SAMPLE_FMT_NONE},
      {"97 352 0 16 40 10 14 2 255 0 0 44100", AVERROR_INVALIDDATA, AV_SAMPLE_FMT_NONE},
      {"96 352 0 16 40 10 14 0 255 0 0 44100", AVERROR_INVALIDDATA, AV_SAMPLE_FMT_NONE},
      {"96 352 0 16 40 10 14 2 255 0 0 0", AVERROR_INVALIDDATA, AV_SAMPLE_FMT_NONE},
      {"96 352 0 16 400 10 14 2 255 0 0 44100", AVERROR_INVALIDDATA, AV_SAMPLE_FMT_NONE},
      {"not numbers", AVERROR_INVALIDDATA, AV_SAMPLE_FMT_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    // The number designates the source only while this object lives. Declared before the input, it
    // is destroyed after it.
    THostNumber source(AirSource(c.parameters));
    TOpenedInput in("air", source.Name());
    ASSERT_EQ(in.Result, c.rc);
    if (c.rc != 0)
      continue;
    const TAirParameters p = *ParseAirParameters(c.parameters);
    const AVStream* st = in.Stream();
    const AVCodecParameters* par = st->codecpar;
    EXPECT_EQ(in.Ic->nb_streams, 1u);
    EXPECT_EQ(par->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(par->codec_id, AV_CODEC_ID_ALAC);
    EXPECT_EQ(par->sample_rate, static_cast<int>(p.SampleRate));
    EXPECT_EQ(par->ch_layout.nb_channels, static_cast<int>(p.Channels));
    EXPECT_EQ(par->format, c.format);
    EXPECT_EQ(par->frame_size, static_cast<int>(p.FrameLength));
    EXPECT_EQ(par->bits_per_raw_sample, static_cast<int>(p.BitDepth));
    EXPECT_EQ(st->time_base.num, 1);
    // One tick is a microsecond, so the av_gettime values used as timestamps need no conversion.
    EXPECT_EQ(st->time_base.den, 1000000);
    // This has to be an ASSERT, because the memcmp below would read past a shorter extradata.
    ASSERT_EQ(par->extradata_size, 36);
    const std::array<uint8_t, 36> atom = AlacConfigAtom(p);
    EXPECT_EQ(std::memcmp(par->extradata, atom.data(), 36), 0);
  }
}

TEST_F(HostInputs, AirPacketsCarryIncreasingWallClockTimesAndTheQueueEndsTheInput) {
  const auto source = AirSource(ExampleParameters);
  THostNumber number(source);
  TOpenedInput in("air", number.Name());
  ASSERT_EQ(in.Result, 0);
  // The packets are queued ahead so that the three reads need not wait and can fall within one
  // microsecond. The sizes 100, 101 and 102 show that they come out in order.
  for (int i = 0; i < 3; ++i)
    PutPacket(*source->Queue, 100 + i);
  int64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    const int64_t before = AV.av_gettime();
    auto pkt = in.Read();
    ASSERT_TRUE(pkt);
    EXPECT_EQ(pkt->size, 100 + i);
    EXPECT_EQ(pkt->stream_index, 0);
    EXPECT_GE(pkt->pts, before);
    // Reads within one microsecond step past the clock by one each.
    EXPECT_LE(pkt->pts, AV.av_gettime() + 3);
    EXPECT_GT(pkt->pts, last);
    last = pkt->pts;
  }
  // A read waits for the host's next packet.
  std::thread host([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    PutPacket(*source->Queue, 10);
  });
  // The clock starts after the thread does, so part of the 150 ms may already have passed. The
  // limit of 140 ms allows for that.
  const auto t0 = TSteady::now();
  auto pkt = in.Read();
  host.join();
  ASSERT_TRUE(pkt);
  EXPECT_GE(TSteady::now() - t0, std::chrono::milliseconds(140));
  // The same 140 ms in microseconds. A stamp taken before the read began to wait would be too
  // early to pass.
  EXPECT_GE(pkt->pts - last, 140000);
  // Aborting the queue ends the input (a waiting read wakes).
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    source->Queue->Abort();
  });
  int rc = 0;
  EXPECT_FALSE(in.Read(&rc));
  stopper.join();
  EXPECT_EQ(rc, AVERROR_EOF);
}

TEST_F(HostInputs, AWaitingReadEndsWhenTheInterruptCallbackFires) {
  struct Case {
    const char* format;
    std::shared_ptr<THostObject> object;
  } cases[] = {
      {"air", AirSource(ExampleParameters)},
      {"bmpcap2", std::make_shared<TBitmapRequestSource>(Filled(8, 8, Qt::red), [](QImage&, bool& Ready) {
         Ready = false; // never ready
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    THostNumber number(c.object);
    // Declared before the input, so the flag outlives everything that may still poll it.
    std::atomic<bool> interrupt{false};
    TOpenedInput in(c.format, number.Name(), {}, &interrupt);
    ASSERT_EQ(in.Result, 0);
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      interrupt = true;
    });
    const auto t0 = TSteady::now();
    int rc = 0;
    EXPECT_FALSE(in.Read(&rc));
    closer.join();
    // An interrupted read reports AVERROR_EXIT, which keeps it apart from the AVERROR_EOF of an
    // aborted queue.
    EXPECT_EQ(rc, AVERROR_EXIT);
    // The 100 ms before the flag is set are included, which leaves the read about 900 ms to notice
    // it.
    EXPECT_LT(TSteady::now() - t0, std::chrono::milliseconds(1000));
  }
}

TEST_F(HostInputs, BitmapPicturesShowTheHostBitmapAtItsOpeningSize) {
  const auto source = std::make_shared<TBitmapSource>(Filled(32, 24, QColor(10, 200, 30)));
  THostNumber number(source);
  TOpenedInput in("bmpcap", number.Name());
  ASSERT_EQ(in.Result, 0);
  const AVCodecParameters* par = in.Stream()->codecpar;
  EXPECT_EQ(par->codec_id, AV_CODEC_ID_RAWVIDEO);
  EXPECT_EQ(par->format, AV_PIX_FMT_RGBA);
  EXPECT_EQ(par->bits_per_coded_sample, 32);
  EXPECT_EQ(par->width, 32);
  EXPECT_EQ(par->height, 24);
  // Opened without a "framerate" option, the stream has the NTSC rate of 30000/1001, about 29.97
  // pictures a second.
  EXPECT_EQ(in.Stream()->avg_frame_rate.num, 30000);
  EXPECT_EQ(in.Stream()->avg_frame_rate.den, 1001);

  auto pkt = in.Read();
  ASSERT_TRUE(pkt);
  // 3072 bytes: rows of 128 bytes follow each other without padding.
  EXPECT_EQ(pkt->size, 32 * 24 * 4);
  EXPECT_LT(MeanPixelDifference(in.Picture(*pkt), source->Bitmap), 0.5);

  // The host draws (under the lock) and the next picture shows it.
  {
    // The lock is held for the change alone and is released at the end of the scope, before this
    // same thread reads the next picture.
    std::lock_guard guard(BitmapCapLock());
    source->Bitmap.fill(QColor(250, 0, 5));
  }
  pkt = in.Read();
  ASSERT_TRUE(pkt);
  EXPECT_LT(MeanPixelDifference(in.Picture(*pkt), source->Bitmap), 0.5);

  // A bitmap that shrank or grew since the open: the picture keeps its size,
  // what the bitmap lacks is black.
  {
    std::lock_guard guard(BitmapCapLock());
    source->Bitmap = Filled(16, 12, QColor(0, 0, 255));
  }
  pkt = in.Read();
  ASSERT_TRUE(pkt);
  const QImage shrunk = in.Picture(*pkt);
  // The 16x12 bitmap covers only the top left of the 32x24 picture. (5,5) lies inside it, (20,5)
  // to its right and (5,20) below it. In the uncovered part alpha is 0 as well.
  EXPECT_EQ(shrunk.pixelColor(5, 5), QColor(0, 0, 255));
  EXPECT_EQ(shrunk.pixelColor(20, 5), QColor(0, 0, 0, 0));
  EXPECT_EQ(shrunk.pixelColor(5, 20), QColor(0, 0, 0, 0));
  {
    std::lock_guard guard(BitmapCapLock());
    source->Bitmap = Filled(100, 100, QColor(9, 9, 9));
  }
  pkt = in.Read();
  ASSERT_TRUE(pkt);
  EXPECT_EQ(pkt->size, 32 * 24 * 4);
  EXPECT_EQ(in.Picture(*pkt).pixelColor(31, 23), QColor(9, 9, 9));
}

TEST_F(HostInputs, BitmapRequestWaitsForTheHostAndCopiesItsAnswer) {
  int calls = 0;
  TSteady::time_point first;
  const QImage answer = Filled(20, 10, QColor(1, 2, 3));
  const auto source = std::make_shared<TBitmapRequestSource>(Filled(20, 10, Qt::white), [&](QImage& Bitmap, bool& Ready) {
    // The time is taken at the first request, so that the cost of opening does not count towards
    // the measured sleeps.
    if (++calls == 1)
      first = TSteady::now();
    // Calls one and two answer "not ready" and call three delivers, so a single read has to ask
    // three times.
    Ready = calls % 3 == 0;
    if (Ready)
      Bitmap = answer;
  });
  THostNumber number(source);
  TOpenedInput in("bmpcap2", number.Name());
  ASSERT_EQ(in.Result, 0);
  EXPECT_EQ(in.Stream()->codecpar->width, 20);
  auto pkt = in.Read();
  const auto done = TSteady::now();
  ASSERT_TRUE(pkt);
  EXPECT_EQ(calls, 3);
  EXPECT_GE(done - first, std::chrono::milliseconds(40)) << "two 20 ms sleeps";
  EXPECT_LT(done - first, std::chrono::milliseconds(400));
  // The source was created with a white bitmap, so a match here proves that the picture shows what
  // the callback assigned.
  EXPECT_LT(MeanPixelDifference(in.Picture(*pkt), answer), 0.5);
}

TEST_F(HostInputs, PicturesComeAtTheRequestedRateStampedWithTheWallClock) {
  THostNumber number(std::make_shared<TBitmapSource>(Filled(16, 16, Qt::green)));
  struct Case {
    const char* rate;
    double period; // microseconds
  } cases[] = {{"50", 20000}, {"ntsc", 1001000000.0 / 30000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    TOpenedInput in("bmpcap", number.Name(), {{"framerate", c.rate}});
    ASSERT_EQ(in.Result, 0);
    const int n = 25;
    int64_t first = 0, last = 0;
    for (int i = 0; i < n; ++i) {
      const int64_t before = AV.av_gettime();
      auto pkt = in.Read();
      ASSERT_TRUE(pkt);
      EXPECT_GE(pkt->pts, before - 1);
      EXPECT_LE(pkt->pts, AV.av_gettime());
      if (i == 0)
        first = pkt->pts;
      last = pkt->pts;
    }
    // 25 pictures span 24 periods. Averaging over them evens out single late wake-ups, and the
    // tolerance is 5 percent, 1000 microseconds at rate 50.
    EXPECT_NEAR(static_cast<double>(last - first) / (n - 1), c.period, c.period * 0.05);
  }
}

// Numbers that designate nothing, hostile file names, objects of the wrong
// kind and unusable objects: each open fails with a message that says why.
TEST_F(HostInputs, BadHostObjectsFailTheOpenWithAClearMessage) {
  THostNumber bitmap(std::make_shared<TBitmapSource>(Filled(4, 4, Qt::red)));
  THostNumber empty(std::make_shared<TBitmapSource>(QImage()));
  THostNumber emptyRequest(std::make_shared<TBitmapRequestSource>(QImage(), [](QImage&, bool& Ready) { Ready = true; }));
  THostNumber noRequest(std::make_shared<TBitmapRequestSource>(Filled(4, 4, Qt::red), nullptr));
  THostNumber noQueue(std::make_shared<TAirSource>(ExampleParameters, nullptr));
  // The number is noted while the object is registered and used after the scope has withdrawn it,
  // so it is well formed but designates nothing.
  int64_t withdrawnNumber;
  {
    THostNumber gone(AirSource(ExampleParameters));
    withdrawnNumber = gone.Number;
  }
  const std::string notNumber = "The file name is not the number of a host object";
  const std::string nothing = "No host object of this kind has the number";
  struct Case {
    const char* format;
    std::string name;
    // Text that is no decimal 64-bit number gets one message, a number without a usable object
    // another. 9223372036854775807 still parses, while 18446744073709551616 does not. A source
    // lacking its queue or callback is reported like an absent one.
    std::string message;
  } cases[] = {
      {"air", "", notNumber},
      {"air", "abc", notNumber},
      {"air", "-1", notNumber},
      {"air", " 7", notNumber},
      {"air", "12abc", notNumber},
      {"air", "99999999999999999999999", notNumber},
      {"air", "9223372036854775807", nothing},
      {"air", std::to_string(withdrawnNumber), nothing},
      {"air", bitmap.Name(), nothing},
      {"air", noQueue.Name(), nothing},
      {"gdi", "0x10", notNumber},
      {"gdi", bitmap.Name(), nothing},
      {"bmpcap", "18446744073709551616", notNumber},
      {"bmpcap", noQueue.Name(), nothing},
      {"bmpcap", empty.Name(), "The bitmap has no pixels"},
      {"bmpcap2", bitmap.Name(), nothing},
      {"bmpcap2", noRequest.Name(), nothing},
      {"bmpcap2", emptyRequest.Name(), "The bitmap has no pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " '" + c.name + "'");
    TAVPlayer player;
    player.SetInputFormat(c.format);
    // If the open does not throw, this text stays and both searches below fail.
    std::string error = "(no exception)";
    try {
      player.OpenMovie(QString::fromStdString(c.name), false, true);
    } catch (const EAVError& e) {
      error = e.what();
    }
    EXPECT_NE(error.find("Can not open file"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(HostInputs, ScreenWithoutAnXDisplayFailsTheOpen) {
  const QByteArray display = qgetenv("DISPLAY");
  qputenv("DISPLAY", ":9999"); // nobody listens there
  TAVPlayer player;
  player.SetInputFormat("gdi");
  std::string error = "(no exception)";
  try {
    player.OpenMovie("0", false, true);
  } catch (const EAVError& e) {
    error = e.what();
  }
  // An unset variable must be unset again, not left empty. The environment belongs to the whole
  // process, so it is restored before the result is checked.
  if (display.isNull())
    qunsetenv("DISPLAY");
  else
    qputenv("DISPLAY", display);
  EXPECT_NE(error.find("Can not connect to the X display :9999"), std::string::npos) << error;
}

TEST_F(HostInputs, HostNumbersAreDecimalDigitsOnly) {
  EXPECT_EQ(HostNumberFromName("0"), 0);
  EXPECT_EQ(HostNumberFromName("123"), 123);
  EXPECT_EQ(HostNumberFromName("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "-1", "+1", "1.5", "1 ", "9223372036854775808", "x1"})
    EXPECT_FALSE(HostNumberFromName(bad)) << bad;
  // Only the first 1024 bytes of a name count.
  EXPECT_FALSE(HostNumberFromName(std::string(1000, '0') + "1" + std::string(100, 'x')));
  // Here the 7 is byte 1024, and every x lies beyond the limit and is ignored.
  EXPECT_EQ(HostNumberFromName(std::string(1023, '0') + "7" + std::string(10, 'x')), 7);
}
