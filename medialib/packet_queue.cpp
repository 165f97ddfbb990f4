/*
 * Links packets into a list guarded by one mutex, with counters kept as atomics so that other
 * threads can read them without it. Put stamps each node with the current serial, and Get hands
 * packet and serial out together, so a consumer can tell packets queued before a flush marker from
 * later ones. Start must run before the first Put, since a new queue is aborted.
 */
#include "medialib/packet_queue.h"

#include <cstring>
#include <new>

namespace {


bool SameData(const AVPacket* pkt, const AVPacket* marker) {
  // The marker's data must be non-null, or a null packet would match a marker without data.
  return marker && marker->data && pkt->data == marker->data;
}

} // namespace

TAVPacketQueue::TAVPacketQueue(AVPacket* FlushPkt, AVPacket* EofPkt) : FFlushPkt(FlushPkt), FEofPkt(EofPkt) {}

TAVPacketQueue::~TAVPacketQueue() { Flush(); }

bool TAVPacketQueue::IsFlushMarker(const AVPacket* pkt) const {
  return pkt && FFlushPkt && (pkt == FFlushPkt || SameData(pkt, FFlushPkt));
}

bool TAVPacketQueue::IsEofMarker(const AVPacket* pkt) const {
  return pkt && FEofPkt && (pkt == FEofPkt || SameData(pkt, FEofPkt));
}

int TAVPacketQueue::Put_Private(AVPacket* pkt) {
  if (FAbortRequest.load(std::memory_order_relaxed) || !pkt)
    return -1;
  void* mem = AV.av_malloc(sizeof(TMyAVPacketList));
  if (!mem)
    return -1;
  // A copy of the flush marker starts a new serial just as the marker
  // itself: the decoder recognises both by their data and flushes.
  if (IsFlushMarker(pkt))
    FSerial.fetch_add(1, std::memory_order_relaxed);
  // The record is copied bitwise and takes over the buffer references, so the caller must not
  // release them after success. The serial was raised first: with FSerial at 3, a flush marker and
  // the packets after it carry 4.
  PMyAVPacketList node = new (mem) TMyAVPacketList{*pkt, nullptr, FSerial.load(std::memory_order_relaxed)};
  if (FLastPkt)
    FLastPkt->next = node;
  else
    FFirstPkt = node;
  FLastPkt = node;
  FNbPackets.fetch_add(1, std::memory_order_relaxed);
  // A 1000 byte packet counts as 1096 and a null packet as 96; Get subtracts the same sum.
  FSize.fetch_add(node->pkt.size + PacketQueueNodeOverhead, std::memory_order_relaxed);
  FCond.notify_one();
  return 0;
}

int TAVPacketQueue::Put(AVPacket* pkt) {
  int result;
  {
    std::lock_guard lock(FMutex);
    result = Put_Private(pkt);
  }
  if (result < 0 && pkt && !IsFlushMarker(pkt) && !IsEofMarker(pkt))
    AV.av_packet_unref(pkt);
  return result;
}

int TAVPacketQueue::put_nullpacket(int stream_index) {
  AVPacket pkt = EmptyPacket();
  pkt.stream_index = stream_index;
  return Put(&pkt);
}

int TAVPacketQueue::Get(AVPacket* pkt, int block, int* Aserial) {
  std::unique_lock lock(FMutex);
  for (;;) {
    // Tested before the list, so an aborted queue hands out nothing even while packets remain.
    if (FAbortRequest.load(std::memory_order_relaxed))
      return -1;
    if (PMyAVPacketList node = FFirstPkt) {
      FFirstPkt = node->next;
      // Without this the next put would append to a freed node.
      if (!FFirstPkt)
        FLastPkt = nullptr;
      FNbPackets.fetch_sub(1, std::memory_order_relaxed);
      FSize.fetch_sub(node->pkt.size + PacketQueueNodeOverhead, std::memory_order_relaxed);
      *pkt = node->pkt;
      if (Aserial)
        *Aserial = node->serial;
      AV.av_free(node);
      return 1;
    }
    if (!block)
      return -1;
    // The wait may end without a packet, so the loop tests everything again.
    FCond.wait(lock);
  }
}

void TAVPacketQueue::Flush() {
  std::lock_guard lock(FMutex);
  PMyAVPacketList node = FFirstPkt;
  while (node) {
    PMyAVPacketList next = node->next;
    // Queued markers share the player's data pointer and hold no reference.
    if (!IsFlushMarker(&node->pkt) && !IsEofMarker(&node->pkt))
      AV.av_packet_unref(&node->pkt);
    AV.av_free(node);
    node = next;
  }
  FLastPkt = nullptr;
  FFirstPkt = nullptr;
  FNbPackets.store(0, std::memory_order_relaxed);
  FSize.store(0, std::memory_order_relaxed);
}

void TAVPacketQueue::Abort() {
  std::lock_guard lock(FMutex);
  FAbortRequest.store(true, std::memory_order_relaxed);
  // A queue has one consumer, but waking every waiter costs nothing and
  // leaves no thread behind.
  FCond.notify_all();
}

void TAVPacketQueue::Start() {
  std::lock_guard lock(FMutex);
  // Cleared first, because Put_Private refuses packets while the flag is set.
  FAbortRequest.store(false, std::memory_order_relaxed);
  if (FFlushPkt)
    Put_Private(FFlushPkt);
}
