// The bounded ring of decoded items between a decoding thread (producer) and
// its consumer (the refresh thread for pictures and subtitles, the audio
// device for samples).
//
// The producer calls peek_writable, fills the slot, then push. The consumer
// calls peek (or peek_readable), uses the slot, then next. With keep_last the
// item consumed last stays in the ring as peek_last (the picture on screen)
// and nb_remaining does not count it.
//
// windex is changed only by the producer, rindex and rindex_shown only by the
// consumer, without the lock; size is changed under mutex. Every wait also
// ends when the feeding packet queue is aborted (followed by signal).
#pragma once

#include "medialib/packet_queue.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr int FRAME_QUEUE_SIZE = 16;

// One slot of a frame queue.
struct TVideoFrame {
  // Decoded frame, allocated once per slot with the queue.
  AVFrame* frame = nullptr;
  // Decoded subtitle; its contents are freed when the slot is advanced.
  AVSubtitle sub{};
  // Per-rectangle copies made for display. Each copy and the pixel buffer in
  // its data[0] are allocated with the library allocator; unref_item frees
  // both.
  std::vector<AVSubtitleRect*> subrects;
  // Packet serial the item was decoded from.
  int serial = 0;
  // Presentation time and expected display duration, seconds.
  double pts = 0.0;
  double duration = 0.0;
  // Byte position of the source packet, -1 when unknown.
  int64_t pos = -1;
  // Picture handed to the views. Owned by the player, which frees it: the
  // queue neither unreferences nor frees it.
  AVFrame* bmp = nullptr;
  // Size the bmp slot was prepared for.
  int width = 0;
  int height = 0;
};
using PVideoFrame = TVideoFrame*;

class TFrameQueue {
public:
  // max_size is capped at FRAME_QUEUE_SIZE (and raised to 1 at least);
  // keep_last is 1 when the last consumed item stays readable. Throws
  // std::bad_alloc when a slot's frame cannot be allocated.
  TFrameQueue(TAVPacketQueue* pktq, int max_size, int keep_last);
  // Releases every slot's item and frees its frame (not its bmp).
  ~TFrameQueue();

  TFrameQueue(const TFrameQueue&) = delete;
  TFrameQueue& operator=(const TFrameQueue&) = delete;

  // Frees the subtitle copies and the subtitle, unreferences the frame (the
  // frame object stays allocated).
  void unref_item(PVideoFrame vp);
  // Wakes a waiter, for example after the packet queue was aborted.
  void signal();
  // The next item to show.
  PVideoFrame peek();
  // The item after it.
  PVideoFrame peek_next();
  // The item shown last (kept with keep_last).
  PVideoFrame peek_last();
  // Waits for a free slot; nil when the packet queue is aborted.
  PVideoFrame peek_writable();
  // The next item to show; waits for it with block, nil without block when
  // nothing is ready. Nil when the packet queue is aborted.
  PVideoFrame peek_readable(bool block);
  // Consumes every item not yet shown (stops when the packet queue aborts).
  void flush();
  // Publishes the slot filled after peek_writable.
  void push();
  // Consumes the item returned by peek.
  void next();
  // Items not yet shown.
  int nb_remaining() const;
  // Byte position of the item shown last when it belongs to the packet
  // queue's current serial, -1 otherwise.
  int64_t last_pos() const;

  std::array<TVideoFrame, FRAME_QUEUE_SIZE> queue{};
  int rindex = 0;
  int windex = 0;
  // Items in the ring, the kept last item included. Read without the lock.
  std::atomic<int> size{0};
  int max_size = 0;
  int keep_last = 0;
  int rindex_shown = 0;
  std::mutex mutex;
  std::condition_variable cond;
  TAVPacketQueue* pktq;

private:
  bool aborted() const;
};
