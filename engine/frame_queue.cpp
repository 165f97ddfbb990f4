/*
 * Hands out ring slots by pointer and reuses them in place, so an item is not copied between
 * producer and consumer. size alone tells a full ring from an empty one, because windex equals
 * rindex in both cases. The waits test size and the packet queue's abort flag together under
 * mutex.
 */
#include "engine/frame_queue.h"

#include <algorithm>
#include <new>

TFrameQueue::TFrameQueue(TAVPacketQueue* pktq, int max_size, int keep_last)
    : max_size(std::clamp(max_size, 1, FRAME_QUEUE_SIZE)), keep_last(keep_last ? 1 : 0), pktq(pktq) {
  for (int i = 0; i < this->max_size; ++i) {
    queue[i].frame = AV.av_frame_alloc();
    if (!queue[i].frame) {
      // The destructor does not run after a throwing constructor, so the frames allocated so far
      // are freed here.
      for (int j = 0; j < i; ++j)
        AV.av_frame_free(&queue[j].frame);
      throw std::bad_alloc();
    }
  }
}

TFrameQueue::~TFrameQueue() {
  for (int i = 0; i < max_size; ++i) {
    TVideoFrame& vp = queue[i];
    unref_item(&vp);
    AV.av_frame_free(&vp.frame);
  }
}

bool TFrameQueue::aborted() const { return pktq && pktq->FAbortRequest.load(std::memory_order_relaxed); }

void TFrameQueue::unref_item(PVideoFrame vp) {
  for (AVSubtitleRect*& rect : vp->subrects) {
    if (!rect)
      continue;
    AV.av_freep(&rect->data[0]);
    AV.av_freep(&rect);
  }
  vp->subrects.clear();
  if (vp->frame)
    AV.av_frame_unref(vp->frame);
  AV.avsubtitle_free(&vp->sub);
}

void TFrameQueue::signal() {
  std::lock_guard lock(mutex);
  // One producer and one consumer: waking both is harmless and never leaves
  // a waiter behind after an abort.
  cond.notify_all();
}

// With max_size 4, rindex 3 and rindex_shown 1, this gives slot (3 + 1) % 4 = 0, while peek_last
// still gives slot 3.
PVideoFrame TFrameQueue::peek() { return &queue[(rindex + rindex_shown) % max_size]; }

PVideoFrame TFrameQueue::peek_next() { return &queue[(rindex + rindex_shown + 1) % max_size]; }

PVideoFrame TFrameQueue::peek_last() { return &queue[rindex]; }

PVideoFrame TFrameQueue::peek_writable() {
  {
    std::unique_lock lock(mutex);
    cond.wait(lock, [this] { return size.load(std::memory_order_relaxed) < max_size || aborted(); });
  }
  if (aborted())
    return nullptr;
  return &queue[windex];
}

PVideoFrame TFrameQueue::peek_readable(bool block) {
  {
    std::unique_lock lock(mutex);
    auto ready = [this] { return size.load(std::memory_order_relaxed) - rindex_shown > 0 || aborted(); };
    if (block)
      cond.wait(lock, ready);
    else if (!ready())
      return nullptr;
  }
  // An abort wins even when items are ready.
  if (aborted())
    return nullptr;
  return &queue[(rindex + rindex_shown) % max_size];
}

void TFrameQueue::flush() {
  while (nb_remaining() > 0 && !aborted())
    next();
}

void TFrameQueue::push() {
  if (++windex == max_size)
    windex = 0;
  std::lock_guard lock(mutex);
  size.fetch_add(1, std::memory_order_release);
  cond.notify_one();
}

// With keep_last the first call only marks the item as shown: size stays 2, say, and nb_remaining
// falls from 2 to 1. Later calls release the kept item and move on to the next.
void TFrameQueue::next() {
  if (keep_last && !rindex_shown) {
    rindex_shown = 1;
    return;
  }
  // Released before size drops, since the producer may refill the slot as soon as it counts as
  // free.
  unref_item(&queue[rindex]);
  if (++rindex == max_size)
    rindex = 0;
  std::lock_guard lock(mutex);
  size.fetch_sub(1, std::memory_order_release);
  cond.notify_one();
}

// Acquire pairs with the release in push and next: a consumer that sees an
// item counted without taking the lock also sees the producer's writes to it.
int TFrameQueue::nb_remaining() const { return size.load(std::memory_order_acquire) - rindex_shown; }

int64_t TFrameQueue::last_pos() const {
  const TVideoFrame& fp = queue[rindex];
  if (rindex_shown && pktq && fp.serial == pktq->FSerial.load(std::memory_order_relaxed))
    return fp.pos;
  return -1;
}
