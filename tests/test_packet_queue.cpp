// TAVPacketQueue: markers and serials, the byte total, ownership of payloads,
// blocking gets and abort.
#include "medialib/packet_queue.h"
#include "medialib/av_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;


// Release callback handed to av_buffer_create. FFmpeg calls it when the last reference to the
// buffer goes, so the counter shows exactly when a payload was given up. The counter must
// therefore outlive every buffer that points to it.
void CountingFree(void* opaque, uint8_t* data) {
  static_cast<std::atomic<int>*>(opaque)->fetch_add(1);
  AV.av_free(data);
}

// A media packet whose payload buffer counts its release in *freed.
AVPacket CountedPacket(int size, std::atomic<int>* freed, int64_t pos = -1) {
  AVPacket pkt = EmptyPacket();
  // FFmpeg wants padding bytes after the payload. They are allocated here but left out of
  // pkt.size, so they never show up in the queue's byte total.
  auto* data = static_cast<uint8_t*>(AV.av_malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
  pkt.buf = AV.av_buffer_create(data, size, CountingFree, freed, 0);
  pkt.data = data;
  pkt.size = size;
  pkt.pos = pos;
  return pkt;
}

// Gives each test fresh marker packets. A marker is recognised by its data pointer and has no
// buffer behind it, so nothing may try to free its text.
class PacketQueueTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }

  void SetUp() override {
    flush = EmptyPacket();
    // The cast only satisfies the type of AVPacket::data; the text is a literal and must not be
    // written to.
    flush.data = reinterpret_cast<uint8_t*>(const_cast<char*>(FlushText));
    eof = EmptyPacket();
    eof.data = reinterpret_cast<uint8_t*>(const_cast<char*>(EofText));
  }

  // Takes the head packet without blocking; fails the test when none.
  AVPacket Take(TAVPacketQueue& q, int* serial = nullptr) {
    // Starts from an empty packet, so a failed Get still returns something harmless to compare.
    AVPacket pkt = EmptyPacket();
    EXPECT_EQ(q.Get(&pkt, 0, serial), 1);
    return pkt;
  }

  static constexpr const char* FlushText = "FLUSH";
  static constexpr const char* EofText = "EOF";
  AVPacket flush;
  AVPacket eof;
};

TEST_F(PacketQueueTest, NewQueueRefusesPutAndReleasesThePacket) {
  TAVPacketQueue q(&flush, &eof);
  // A queue is created in the aborted state and takes nothing until Start.
  EXPECT_TRUE(q.FAbortRequest);
  std::atomic<int> freed{0};
  AVPacket pkt = CountedPacket(100, &freed);
  EXPECT_EQ(q.Put(&pkt), -1);
  // Put owns the packet even when it refuses it: the payload is released and the caller's record
  // is cleared, so the caller must not unref it again.
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(pkt.buf, nullptr);
  EXPECT_EQ(pkt.data, nullptr);
  EXPECT_EQ(q.FNbPackets, 0);
  EXPECT_EQ(q.FSize, 0);
  AVPacket out = EmptyPacket();
  EXPECT_EQ(q.Get(&out, 1, nullptr), -1) << "an aborted queue answers at once, even when blocking";
}

TEST_F(PacketQueueTest, StartQueuesTheFlushMarkerWithANewSerial) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  EXPECT_FALSE(q.FAbortRequest);
  EXPECT_EQ(q.FSerial, 1);
  EXPECT_EQ(q.FNbPackets, 1);
  // A marker has size 0, so only the per-packet overhead is counted.
  EXPECT_EQ(q.FSize, PacketQueueNodeOverhead);
  // A second Start without an Abort queues another marker and raises the serial again; the first
  // marker stays queued.
  q.Start();
  EXPECT_EQ(q.FSerial, 2);
  EXPECT_EQ(q.FNbPackets, 2);

  int serial = -1;
  AVPacket first = Take(q, &serial);
  EXPECT_EQ(first.data, flush.data);
  EXPECT_EQ(serial, 1);
  AVPacket second = Take(q, &serial);
  EXPECT_EQ(second.data, flush.data);
  EXPECT_EQ(serial, 2);
  EXPECT_EQ(q.FNbPackets, 0);
  EXPECT_EQ(q.FSize, 0);
  EXPECT_EQ(q.FFirstPkt, nullptr);
  EXPECT_EQ(q.FLastPkt, nullptr);
  // The player's marker record is untouched.
  EXPECT_STREQ(reinterpret_cast<const char*>(flush.data), "FLUSH");
}

TEST_F(PacketQueueTest, StartWithoutFlushMarkerOnlyOpensTheQueue) {
  std::atomic<int> freed{0}; // outlives the queue, which releases what it holds
  TAVPacketQueue q(nullptr, &eof);
  q.Start();
  EXPECT_FALSE(q.FAbortRequest);
  // The serial is raised by the flush marker and not by Start itself, so without a marker it
  // remains 0.
  EXPECT_EQ(q.FSerial, 0);
  EXPECT_EQ(q.FNbPackets, 0);
  AVPacket pkt = CountedPacket(10, &freed);
  EXPECT_EQ(q.Put(&pkt), 0);
  EXPECT_EQ(q.FNbPackets, 1);
}

TEST_F(PacketQueueTest, PayloadMovesByReferenceAndCountsInTheByteTotal) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  std::atomic<int> freed{0};
  AVPacket pkt = CountedPacket(1000, &freed, 4242);
  // Pointers are saved before the Put, to prove later that the same buffer came out and not a copy
  // of it.
  uint8_t* payload = pkt.data;
  AVBufferRef* buf = pkt.buf;
  ASSERT_EQ(q.Put(&pkt), 0);
  // 96 for the flush marker with no payload, then 1000 + 96 = 1096 for the media packet.
  EXPECT_EQ(q.FSize, 96 + 1096);
  EXPECT_EQ(q.FNbPackets, 2);

  Take(q); // the flush marker
  int serial = 0;
  AVPacket out = Take(q, &serial);
  EXPECT_EQ(q.FSize, 0);
  EXPECT_EQ(q.FNbPackets, 0);
  EXPECT_EQ(serial, 1);
  EXPECT_EQ(out.data, payload);
  EXPECT_EQ(out.buf, buf);
  EXPECT_EQ(out.size, 1000);
  EXPECT_EQ(out.pos, 4242);
  EXPECT_EQ(freed, 0) << "the taker owns the payload now";
  AV.av_packet_unref(&out);
  EXPECT_EQ(freed, 1);
}

TEST_F(PacketQueueTest, PacketsKeepTheSerialOfTheirMoment) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  std::atomic<int> freed{0};
  AVPacket a = CountedPacket(1, &freed, 1);
  AVPacket b = CountedPacket(2, &freed, 2);
  AVPacket flushCopy = flush; // a copy of the marker, recognised by its data
  AVPacket c = CountedPacket(3, &freed, 3);
  ASSERT_EQ(q.Put(&a), 0);
  // Each flush marker put raises the serial, and what follows it carries the new number. Start
  // made it 1, this makes it 2 and flushCopy makes it 3.
  ASSERT_EQ(q.Put(&flush), 0);
  ASSERT_EQ(q.Put(&b), 0);
  ASSERT_EQ(q.Put(&flushCopy), 0);
  ASSERT_EQ(q.Put(&c), 0);
  EXPECT_EQ(q.FSerial, 3);
  EXPECT_EQ(q.FNbPackets, 6);
  // Three markers and three media packets: 6 * 96 = 576 for overhead plus 6 payload bytes, 582 in
  // all.
  EXPECT_EQ(q.FSize, 6 * 96 + 1 + 2 + 3);

  struct Expected {
    uint8_t* data;
    int serial;
  };
  // A flush marker already carries the serial it starts, not the one it ends: the second marker
  // comes out with 2, while packet a before it has 1.
  const Expected order[] = {{flush.data, 1}, {a.data, 1}, {flush.data, 2}, {b.data, 2}, {flush.data, 3}, {c.data, 3}};
  for (const Expected& e : order) {
    int serial = 0;
    AVPacket out = Take(q, &serial);
    EXPECT_EQ(out.data, e.data);
    EXPECT_EQ(serial, e.serial);
    // Markers have no buffer, so only media packets hold a reference to give back.
    if (out.buf)
      AV.av_packet_unref(&out);
  }
  EXPECT_EQ(freed, 3);
}

TEST_F(PacketQueueTest, NullPacketCarriesItsStreamNumber) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  // Removes the flush marker queued by Start, so the null packet is the only one counted below.
  Take(q);
  ASSERT_EQ(q.put_nullpacket(3), 0);
  EXPECT_EQ(q.FSize, 96);
  AVPacket out = Take(q);
  EXPECT_EQ(out.data, nullptr);
  EXPECT_EQ(out.size, 0);
  EXPECT_EQ(out.buf, nullptr);
  EXPECT_EQ(out.stream_index, 3);
  EXPECT_EQ(out.pts, AV_NOPTS_VALUE);
  EXPECT_EQ(out.pos, -1);
}

TEST_F(PacketQueueTest, NonBlockingGetOnEmptyQueueLeavesPacketUntouched) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  Take(q);
  AVPacket pkt;
  // Fills the record with a pattern, so that any byte Get writes on its failing path shows up in
  // the comparison.
  std::memset(&pkt, 0xA5, sizeof(pkt));
  AVPacket before = pkt;
  int serial = 77;
  EXPECT_EQ(q.Get(&pkt, 0, &serial), -1);
  EXPECT_EQ(std::memcmp(&pkt, &before, sizeof(pkt)), 0);
  EXPECT_EQ(serial, 77);
}

// Puts refused by an aborted queue: media and null packets are released,
// markers stay usable.
TEST_F(PacketQueueTest, RefusedPutsReleaseOnlyMediaPackets) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  q.Abort();
  // Abort neither empties the queue nor changes the serial: the marker from Start is still queued,
  // which is why the count at the end is 1.
  const int serialBefore = q.FSerial;
  const int sizeBefore = q.FSize;

  EXPECT_EQ(q.Put(&eof), -1);
  EXPECT_EQ(eof.data, reinterpret_cast<const uint8_t*>(EofText));
  EXPECT_STREQ(reinterpret_cast<const char*>(eof.data), "EOF");

  EXPECT_EQ(q.Put(&flush), -1);
  EXPECT_EQ(flush.data, reinterpret_cast<const uint8_t*>(FlushText));
  EXPECT_EQ(q.FSerial, serialBefore) << "a refused flush marker starts no serial";

  // A copy of the marker must be recognised by its data pointer as well; otherwise the refusal
  // would clear it like a media packet.
  AVPacket eofCopy = eof;
  EXPECT_EQ(q.Put(&eofCopy), -1);
  EXPECT_EQ(eofCopy.data, eof.data);

  std::atomic<int> freed{0};
  AVPacket media = CountedPacket(64, &freed);
  EXPECT_EQ(q.Put(&media), -1);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(q.put_nullpacket(0), -1);

  EXPECT_EQ(q.FSize, sizeBefore);
  EXPECT_EQ(q.FNbPackets, 1);
}

TEST_F(PacketQueueTest, FlushReleasesEverythingAndKeepsSerialAndState) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  std::atomic<int> freed{0};
  for (int i = 0; i < 3; ++i) {
    AVPacket pkt = CountedPacket(100 * (i + 1), &freed);
    ASSERT_EQ(q.Put(&pkt), 0);
  }
  ASSERT_EQ(q.Put(&eof), 0);
  // Drops the flush marker, three media packets and the end marker. The serial stays at 1, because
  // only putting a flush marker raises it.
  q.Flush();
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(q.FNbPackets, 0);
  EXPECT_EQ(q.FSize, 0);
  EXPECT_EQ(q.FSerial, 1);
  EXPECT_EQ(q.FFirstPkt, nullptr);
  EXPECT_EQ(q.FLastPkt, nullptr);
  EXPECT_FALSE(q.FAbortRequest);
  EXPECT_STREQ(reinterpret_cast<const char*>(eof.data), "EOF");

  // Still running: the queue is usable after the flush.
  AVPacket pkt = CountedPacket(10, &freed);
  ASSERT_EQ(q.Put(&pkt), 0);
  AVPacket out = Take(q);
  EXPECT_EQ(out.size, 10);
  AV.av_packet_unref(&out);
  EXPECT_EQ(freed, 4);
}

TEST_F(PacketQueueTest, DestructionReleasesQueuedPayloads) {
  // Declared outside the inner scope because the queue's destructor still triggers CountingFree on
  // it.
  std::atomic<int> freed{0};
  {
    TAVPacketQueue q(&flush, &eof);
    q.Start();
    for (int i = 0; i < 2; ++i) {
      AVPacket pkt = CountedPacket(50, &freed);
      ASSERT_EQ(q.Put(&pkt), 0);
    }
    // Abort leaves the two payloads in the queue, so it is the destructor that has to release
    // them.
    q.Abort();
  }
  EXPECT_EQ(freed, 2);
}

TEST_F(PacketQueueTest, BlockedGetWakesForAPutFromAnotherThread) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  Take(q);
  auto taker = std::async(std::launch::async, [&] {
    AVPacket pkt = EmptyPacket();
    int serial = 0;
    const int result = q.Get(&pkt, 1, &serial);
    // Read before the unref, which resets the packet's fields.
    const int64_t pos = pkt.pos;
    AV.av_packet_unref(&pkt);
    return std::tuple{result, serial, pos};
  });
  // A timeout here means the taker has not returned, so it did not answer at once on the empty
  // queue.
  EXPECT_EQ(taker.wait_for(50ms), std::future_status::timeout) << "Get must wait on an empty queue";
  std::atomic<int> freed{0};
  AVPacket pkt = CountedPacket(8, &freed, 99);
  ASSERT_EQ(q.Put(&pkt), 0);
  if (taker.wait_for(5s) != std::future_status::ready) {
    // The future of std::async waits for its thread when destroyed. Without this Abort, leaving
    // the test through FAIL would hang on a Get that never returns.
    q.Abort();
    FAIL() << "Get did not wake for the put";
  }
  // Result 1, serial 1 from the marker of Start, and the position 99 given to the packet.
  EXPECT_EQ(taker.get(), (std::tuple{1, 1, int64_t{99}}));
  EXPECT_EQ(freed, 1);
}

TEST_F(PacketQueueTest, BlockedGetReturnsAfterAbortFromAnotherThread) {
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  Take(q);
  auto taker = std::async(std::launch::async, [&] {
    AVPacket pkt = EmptyPacket();
    return q.Get(&pkt, 1, nullptr);
  });
  EXPECT_EQ(taker.wait_for(50ms), std::future_status::timeout);
  q.Abort();
  ASSERT_EQ(taker.wait_for(5s), std::future_status::ready) << "Abort must wake the waiting Get";
  EXPECT_EQ(taker.get(), -1);
}

// Many packets through the queue between two threads, with flush markers
// between batches: order, serials and the counters hold.
TEST_F(PacketQueueTest, ProducerAndConsumerAgreeOnOrderAndSerials) {
  constexpr int Batches = 5;
  constexpr int PerBatch = 200;
  TAVPacketQueue q(&flush, &eof);
  q.Start();
  std::atomic<int> freed{0};

  std::thread producer([&] {
    for (int b = 0; b < Batches; ++b) {
      // Start has already queued the marker for the first batch, so only the later four batches
      // need one of their own. The consumer therefore sees five markers.
      if (b > 0)
        q.Put(&flush);
      for (int i = 0; i < PerBatch; ++i) {
        // Positions run on across batches, so one counter can check the order: packet 5 of batch 2
        // gets 2 * 200 + 5 = 405.
        AVPacket pkt = CountedPacket(16, &freed, int64_t{b} * PerBatch + i);
        q.Put(&pkt);
      }
    }
    // Tells the consumer to stop; it is the last packet put, so nothing is left in the queue
    // afterwards.
    q.Put(&eof);
  });

  int64_t expectedPos = 0;
  int markers = 0;
  bool ordered = true;
  for (;;) {
    AVPacket pkt = EmptyPacket();
    int serial = 0;
    if (q.Get(&pkt, 1, &serial) < 0)
      break;
    // The end marker is tested by pointer before anything is counted, and it holds no buffer to
    // release.
    if (pkt.data == eof.data)
      break;
    if (pkt.data == flush.data) {
      ++markers;
      // The nth marker must carry serial n. Results are gathered in one flag, so a single disorder
      // gives one failure instead of hundreds.
      ordered = ordered && serial == markers;
      continue;
    }
    ordered = ordered && pkt.pos == expectedPos && serial == markers;
    ++expectedPos;
    AV.av_packet_unref(&pkt);
  }
  // Joined before the checks, since the producer uses the queue, the markers and the counter by
  // reference.
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(markers, Batches);
  EXPECT_EQ(expectedPos, Batches * PerBatch);
  // Each of the 5 * 200 = 1000 payloads was released exactly once, by the consumer's unref.
  EXPECT_EQ(freed, Batches * PerBatch);
  EXPECT_EQ(q.FNbPackets, 0);
  EXPECT_EQ(q.FSize, 0);
}

} // namespace
