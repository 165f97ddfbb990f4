// TFrameQueue: capacity, keeping the last item, release of slot contents,
// waits that end on abort, and a decoder-like pipeline with serials.
#include "engine/frame_queue.h"
#include "medialib/av_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

void CountingFree(void* opaque, uint8_t* data) {
  static_cast<std::atomic<int>*>(opaque)->fetch_add(1);
  AV.av_free(data);
}

// Gives the slot's frame a payload whose release is counted in *freed.
void FillFrame(AVFrame* frame, std::atomic<int>* freed) {
  auto* data = static_cast<uint8_t*>(AV.av_malloc(64));
  frame->buf[0] = AV.av_buffer_create(data, 64, CountingFree, freed, 0);
  frame->data[0] = data;
  frame->linesize[0] = 64;
  frame->width = 8;
  frame->height = 8;
  frame->format = AV_PIX_FMT_GRAY8;
}

AVPacket MarkerPacket(const char* text) {
  AVPacket pkt;
  std::memset(&pkt, 0, sizeof(pkt));
  pkt.pts = AV_NOPTS_VALUE;
  pkt.dts = AV_NOPTS_VALUE;
  pkt.pos = -1;
  pkt.time_base = AVRational{0, 1};
  pkt.data = reinterpret_cast<uint8_t*>(const_cast<char*>(text));
  return pkt;
}

class FrameQueueTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }

  void SetUp() override { pktq.Start(); }

  // Producer side: fills the next slot and publishes it.
  void PushItem(TFrameQueue& fq, int64_t pos, std::atomic<int>* freed = nullptr) {
    PVideoFrame vp = fq.peek_writable();
    ASSERT_NE(vp, nullptr);
    if (freed)
      FillFrame(vp->frame, freed);
    vp->pos = pos;
    vp->serial = pktq.FSerial;
    fq.push();
  }

  AVPacket flush = MarkerPacket("FLUSH");
  AVPacket eof = MarkerPacket("EOF");
  TAVPacketQueue pktq{&flush, &eof};
};

TEST_F(FrameQueueTest, CapacityIsCappedAndEveryUsedSlotHasAFrame) {
  struct Case {
    int requested, max_size;
  };
  for (const Case c : {Case{20, 16}, Case{16, 16}, Case{15, 15}, Case{4, 4}, Case{1, 1}}) {
    SCOPED_TRACE(c.requested);
    TFrameQueue fq(&pktq, c.requested, 1);
    EXPECT_EQ(fq.max_size, c.max_size);
    EXPECT_EQ(fq.size, 0);
    EXPECT_EQ(fq.rindex_shown, 0);
    for (int i = 0; i < FRAME_QUEUE_SIZE; ++i) {
      EXPECT_EQ(fq.queue[i].frame != nullptr, i < c.max_size) << "slot " << i;
      EXPECT_EQ(fq.queue[i].bmp, nullptr);
    }
  }
}

TEST_F(FrameQueueTest, KeepLastKeepsTheShownItemUntilTheNextOneIsShown) {
  std::atomic<int> freed{0}; // outlives the queue, which releases what it holds
  TFrameQueue fq(&pktq, 4, 1);
  PushItem(fq, 100, &freed);
  EXPECT_EQ(fq.nb_remaining(), 1);
  EXPECT_EQ(fq.peek()->pos, 100);
  EXPECT_EQ(fq.last_pos(), -1) << "nothing shown yet";

  fq.next();
  EXPECT_EQ(fq.nb_remaining(), 0);
  EXPECT_EQ(fq.size, 1);
  EXPECT_EQ(fq.rindex_shown, 1);
  EXPECT_EQ(fq.peek_last()->pos, 100);
  EXPECT_NE(fq.peek_last()->frame->buf[0], nullptr) << "the kept item still holds its picture";
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(fq.last_pos(), 100);
  EXPECT_EQ(fq.peek_readable(false), nullptr);

  PushItem(fq, 200, &freed);
  EXPECT_EQ(fq.nb_remaining(), 1);
  EXPECT_EQ(fq.peek()->pos, 200);
  fq.next(); // the second next releases the first item
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(fq.size, 1);
  EXPECT_EQ(fq.peek_last()->pos, 200);
  EXPECT_EQ(fq.last_pos(), 200);

  pktq.Start(); // a new serial: the shown item is stale
  EXPECT_EQ(fq.last_pos(), -1);
}

TEST_F(FrameQueueTest, WithoutKeepLastNextReleasesTheWholeItemAtOnce) {
  std::atomic<int> freed{0}; // outlives the queue, which releases what it holds
  TFrameQueue fq(&pktq, 16, 0);
  PVideoFrame vp = fq.peek_writable();
  ASSERT_NE(vp, nullptr);
  FillFrame(vp->frame, &freed);
  // A bitmap subtitle with one rectangle and its display copy.
  vp->sub.num_rects = 1;
  vp->sub.rects = static_cast<AVSubtitleRect**>(AV.av_mallocz(sizeof(AVSubtitleRect*)));
  vp->sub.rects[0] = static_cast<AVSubtitleRect*>(AV.av_mallocz(sizeof(AVSubtitleRect)));
  vp->sub.rects[0]->data[0] = static_cast<uint8_t*>(AV.av_malloc(16));
  auto* copy = static_cast<AVSubtitleRect*>(AV.av_mallocz(sizeof(AVSubtitleRect)));
  copy->data[0] = static_cast<uint8_t*>(AV.av_malloc(16));
  vp->subrects.push_back(copy);
  vp->sub.end_display_time = 1000;
  fq.push();

  fq.next();
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(fq.size, 0);
  EXPECT_EQ(fq.nb_remaining(), 0);
  EXPECT_EQ(fq.rindex_shown, 0);
  EXPECT_EQ(vp->frame->buf[0], nullptr);
  EXPECT_NE(vp->frame, nullptr) << "the slot's frame object stays allocated";
  EXPECT_TRUE(vp->subrects.empty());
  EXPECT_EQ(vp->sub.num_rects, 0u);
  EXPECT_EQ(vp->sub.rects, nullptr);
  EXPECT_EQ(fq.peek_readable(false), nullptr);
}

TEST_F(FrameQueueTest, DestructionReleasesItemsButLeavesBmpToTheOwner) {
  std::atomic<int> itemFreed{0};
  std::atomic<int> bmpFreed{0};
  AVFrame* bmp = AV.av_frame_alloc();
  FillFrame(bmp, &bmpFreed);
  {
    TFrameQueue fq(&pktq, 4, 1);
    PushItem(fq, 1, &itemFreed);
    PushItem(fq, 2, &itemFreed);
    fq.next(); // shown and kept
    fq.queue[0].bmp = bmp;
  }
  EXPECT_EQ(itemFreed, 2);
  EXPECT_EQ(bmpFreed, 0);
  AV.av_frame_free(&bmp);
  EXPECT_EQ(bmpFreed, 1);
}

TEST_F(FrameQueueTest, RingWrapsAroundWithPeekNext) {
  std::atomic<int> freed{0}; // outlives the queue, which releases what it holds
  TFrameQueue fq(&pktq, 3, 1);
  int64_t pushed = 0, shown = 0;
  // Fill, then keep shown one and push one, several times round the ring.
  for (int round = 0; round < 10; ++round) {
    while (fq.size < fq.max_size)
      PushItem(fq, pushed++, &freed);
    ASSERT_EQ(fq.nb_remaining(), fq.max_size - fq.rindex_shown);
    EXPECT_EQ(fq.peek()->pos, shown);
    if (fq.nb_remaining() > 1) {
      EXPECT_EQ(fq.peek_next()->pos, shown + 1);
    }
    fq.next();
    ++shown;
    EXPECT_EQ(fq.peek_last()->pos, shown - 1);
  }
  EXPECT_EQ(freed, shown - 1) << "every shown item but the kept one was released";
}

TEST_F(FrameQueueTest, FlushConsumesUnshownItemsAndKeepsTheLast) {
  std::atomic<int> freed{0}; // outlives the queue, which releases what it holds
  TFrameQueue fq(&pktq, 4, 1);
  for (int i = 0; i < 3; ++i)
    PushItem(fq, i, &freed);
  fq.flush();
  EXPECT_EQ(fq.nb_remaining(), 0);
  EXPECT_EQ(fq.size, 1);
  EXPECT_EQ(fq.peek_last()->pos, 2);
  EXPECT_EQ(freed, 2);

  PushItem(fq, 3, &freed);
  pktq.Abort();
  fq.flush(); // an aborted packet queue stops the flush
  EXPECT_EQ(fq.nb_remaining(), 1);
}

TEST_F(FrameQueueTest, PeekWritableOnFullQueueEndsOnAbortAndSignal) {
  TFrameQueue fq(&pktq, 2, 0);
  PushItem(fq, 0);
  PushItem(fq, 1);
  auto producer = std::async(std::launch::async, [&] { return fq.peek_writable(); });
  EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout) << "a full queue must block the producer";
  pktq.Abort();
  fq.signal();
  ASSERT_EQ(producer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(producer.get(), nullptr);
}

TEST_F(FrameQueueTest, PeekWritableWakesWhenTheConsumerFreesASlot) {
  TFrameQueue fq(&pktq, 2, 0);
  PushItem(fq, 0);
  PushItem(fq, 1);
  auto producer = std::async(std::launch::async, [&] { return fq.peek_writable(); });
  EXPECT_EQ(producer.wait_for(50ms), std::future_status::timeout);
  fq.next();
  if (producer.wait_for(5s) != std::future_status::ready) {
    pktq.Abort();
    fq.signal();
    FAIL() << "next did not wake the producer";
  }
  EXPECT_EQ(producer.get(), &fq.queue[0]);
}

TEST_F(FrameQueueTest, PeekReadableWaitsForPushOrAbort) {
  TFrameQueue fq(&pktq, 4, 1);
  EXPECT_EQ(fq.peek_readable(false), nullptr);

  auto consumer = std::async(std::launch::async, [&] { return fq.peek_readable(true); });
  EXPECT_EQ(consumer.wait_for(50ms), std::future_status::timeout);
  PushItem(fq, 7);
  if (consumer.wait_for(5s) != std::future_status::ready) {
    pktq.Abort();
    fq.signal();
    FAIL() << "push did not wake the consumer";
  }
  PVideoFrame vp = consumer.get();
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(vp->pos, 7);
  fq.next();

  // Only the kept item is left: a blocking read waits until the abort.
  auto waiting = std::async(std::launch::async, [&] { return fq.peek_readable(true); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  pktq.Abort();
  fq.signal();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), nullptr);

  fq.push(); // an item ready in spite of the abort
  EXPECT_EQ(fq.nb_remaining(), 1);
  EXPECT_EQ(fq.peek_readable(false), nullptr) << "an aborted queue hands out nothing";
  EXPECT_EQ(fq.peek_writable(), nullptr);
}

// Reader, decoder-like and consumer threads: the decoder moves packets into
// a small frame queue, stamping each item with its packet serial. Flush
// markers split the stream into serials; the end marker ends it.
TEST_F(FrameQueueTest, PipelineDeliversItemsInOrderWithTheirSerials) {
  constexpr int Batches = 3;
  constexpr int PerBatch = 60;
  std::atomic<int> freed{0}; // outlives the queue, which releases what it holds
  TFrameQueue fq(&pktq, 4, 1);

  std::thread reader([&] {
    for (int b = 0; b < Batches; ++b) {
      if (b > 0)
        pktq.Put(&flush);
      for (int i = 0; i < PerBatch; ++i) {
        AVPacket pkt = MarkerPacket(nullptr);
        pkt.pos = int64_t{b} * PerBatch + i;
        pktq.Put(&pkt);
      }
    }
    pktq.Put(&eof);
  });

  std::thread decoder([&] {
    for (;;) {
      AVPacket pkt = MarkerPacket(nullptr);
      int serial = 0;
      if (pktq.Get(&pkt, 1, &serial) < 0)
        return;
      if (pkt.data == flush.data)
        continue;
      PVideoFrame vp = fq.peek_writable();
      if (!vp)
        return;
      if (pkt.data == eof.data) {
        vp->pos = -2; // end of the stream for the consumer
      } else {
        FillFrame(vp->frame, &freed);
        vp->pos = pkt.pos;
      }
      vp->serial = serial;
      fq.push();
      if (pkt.data == eof.data)
        return;
    }
  });

  std::vector<std::pair<int64_t, int>> seen;
  auto consume = std::async(std::launch::async, [&] {
    for (;;) {
      PVideoFrame vp = fq.peek_readable(true);
      if (!vp)
        return false;
      if (vp->pos == -2)
        return true;
      seen.emplace_back(vp->pos, vp->serial);
      fq.next();
    }
  });
  const bool ended = consume.wait_for(20s) == std::future_status::ready;
  if (!ended) {
    pktq.Abort();
    fq.signal();
  }
  reader.join();
  decoder.join();
  ASSERT_TRUE(ended) << "the pipeline stalled";
  EXPECT_TRUE(consume.get());

  ASSERT_EQ(seen.size(), size_t{Batches * PerBatch});
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].first, int64_t(i));
    ASSERT_EQ(seen[i].second, int(i) / PerBatch + 1) << "item " << i;
  }
  // The shown items were released, except the kept one and the end item.
  EXPECT_EQ(freed, Batches * PerBatch - 1);
}

} // namespace
