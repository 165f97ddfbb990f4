// The thread-safe FIFO of compressed packets between the read thread and one
// decoder driver.
//
// Besides media packets the queue carries the player's two marker packets:
// the flush marker (data "FLUSH"), which starts a new serial, and the end
// marker (data "EOF"), which tells the decoder that the input has ended. A
// null packet (data nil, size 0) makes a decoder drain. Markers are
// recognised by their data pointer; the flush marker also by the address
// stored in FFlushPkt.
//
// Ownership: a packet put successfully belongs to the queue (its buffer
// references move into the node); a packet taken by Get belongs to the
// taker, who releases its references with av_packet_unref. A rejected media
// or null packet is released by Put. The player's marker records are never
// released here.
#pragma once

#include "medialib/av_api.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

// Bytes counted in FSize for every queued packet on top of its payload.
inline constexpr int PacketQueueNodeOverhead = 96;

// A packet that holds nothing, with the library's default field values
// (no timestamps, position -1).
inline AVPacket EmptyPacket() {
  AVPacket pkt{};
  pkt.pts = AV_NOPTS_VALUE;
  pkt.dts = AV_NOPTS_VALUE;
  pkt.pos = -1;
  pkt.time_base = AVRational{0, 1};
  return pkt;
}

// One queued packet. Allocated with AV.av_malloc and freed with AV.av_free.
struct TMyAVPacketList {
  AVPacket pkt;                   // the packet record, held by value
  TMyAVPacketList* next;
  int serial;                     // FSerial when the node was appended
};
using PMyAVPacketList = TMyAVPacketList*;

class TAVPacketQueue {
public:
  // Both markers belong to the caller and must outlive the queue. FlushPkt
  // may be nil (Start then queues nothing). The new queue is aborted: it
  // refuses puts until Start.
  TAVPacketQueue(AVPacket* FlushPkt, AVPacket* EofPkt);
  // Flushes. The consumer must have stopped.
  ~TAVPacketQueue();

  TAVPacketQueue(const TAVPacketQueue&) = delete;
  TAVPacketQueue& operator=(const TAVPacketQueue&) = delete;

  // Appends a copy of *pkt. The caller holds FMutex. -1 when the queue is
  // aborted or no node can be allocated (the packet is left as it is), 0
  // otherwise.
  int Put_Private(AVPacket* pkt);
  // Put_Private under the lock. On failure a media or null packet is
  // released; a marker is left untouched.
  int Put(AVPacket* pkt);
  // Queues a fresh null packet for stream_index.
  int put_nullpacket(int stream_index);
  // 1 with the head packet moved into *pkt (and its serial in *Aserial when
  // Aserial is not nil); -1 when the queue is aborted, or when block is 0
  // and the queue is empty (*pkt is then left untouched). With block, waits
  // for a packet or for Abort.
  int Get(AVPacket* pkt, int block, int* Aserial);
  // Releases every queued packet. FSerial and the abort state are kept.
  void Flush();
  // Puts are refused and gets return -1 from now on; a waiting Get wakes.
  void Abort();
  // Accepts puts again and queues the flush marker (a new serial).
  void Start();

  // Whether pkt is one of the two markers (by data pointer, or the flush
  // marker's own address).
  bool IsFlushMarker(const AVPacket* pkt) const;
  bool IsEofMarker(const AVPacket* pkt) const;

  AVPacket* const FFlushPkt;
  AVPacket* const FEofPkt;
  PMyAVPacketList FFirstPkt = nullptr;
  PMyAVPacketList FLastPkt = nullptr;
  // Written under FMutex; read without it by the read thread, the decoder,
  // the frame queues and the clocks.
  std::atomic<int> FSerial{0};
  std::atomic<int> FNbPackets{0};
  std::atomic<int> FSize{0};
  std::atomic<bool> FAbortRequest{true};
  std::mutex FMutex;
  std::condition_variable FCond;
};
