#include "protocols/shm_picture_pool.h"

#include "medialib/av_api.h"

#include <algorithm>
#include <sys/ipc.h>
#include <sys/shm.h>

std::shared_ptr<TShmPicturePool> TShmPicturePool::Create(size_t Bytes, size_t MaxSegments) {
  return std::shared_ptr<TShmPicturePool>(new TShmPicturePool(Bytes, MaxSegments));
}

TShmPicturePool::~TShmPicturePool() {
  // Every segment out holds the pool: all of them are back by now.
  for (const auto& segment : FSegments)
    ::shmdt(segment->Data);
}

TShmPicturePool::TSegment* TShmPicturePool::Take(const TAttach& Attach) {
  {
    std::lock_guard lock(FLock);
    if (FDetached)
      return nullptr;
    if (!FFree.empty()) {
      TSegment* segment = FFree.back();
      FFree.pop_back();
      segment->Owner = shared_from_this();
      return segment;
    }
    // Only the reader takes segments, so the count cannot grow meanwhile.
    if (FCannotGrow || FSegments.size() >= FMaxSegments)
      return nullptr;
  }
  // A segment that cannot be made is not tried again at every picture:
  // the pool keeps the ones it has.
  auto refused = [this]() -> TSegment* {
    std::lock_guard lock(FLock);
    FCannotGrow = true;
    return nullptr;
  };
  auto segment = std::make_unique<TSegment>();
  segment->Pool = this;
  const int id = ::shmget(IPC_PRIVATE, FBytes, IPC_CREAT | 0600);
  if (id < 0)
    return refused();
  void* data = ::shmat(id, nullptr, 0);
  if (data != reinterpret_cast<void*>(-1)) {
    segment->Data = static_cast<uint8_t*>(data);
    segment->ServerSeg = Attach(id);
  }
  // Both sides are attached (or one refused): the segment goes away when the
  // last of them detaches.
  ::shmctl(id, IPC_RMID, nullptr);
  if (!segment->ServerSeg) {
    if (segment->Data)
      ::shmdt(segment->Data);
    return refused();
  }
  std::lock_guard lock(FLock);
  segment->Owner = shared_from_this();
  FSegments.push_back(std::move(segment));
  return FSegments.back().get();
}

void TShmPicturePool::Give(TSegment* Segment) {
  // The pool may go with the segment's hold on it: after the lock is left.
  std::shared_ptr<TShmPicturePool> owner;
  std::lock_guard lock(FLock);
  owner = std::move(Segment->Owner);
  if (FDetached)
    Drop(Segment);
  else
    FFree.push_back(Segment);
}

void TShmPicturePool::Release(void* Opaque, uint8_t*) {
  auto* segment = static_cast<TSegment*>(Opaque);
  segment->Pool->Give(segment);
}

AVBufferRef* TShmPicturePool::Wrap(TSegment* Segment) {
  AVBufferRef* buffer = AV.av_buffer_create(Segment->Data, FBytes, &TShmPicturePool::Release, Segment, 0);
  if (!buffer)
    Give(Segment);
  return buffer;
}

void TShmPicturePool::DetachFromServer(const TDetach& Detach) {
  std::vector<uint32_t> attached;
  {
    std::lock_guard lock(FLock);
    FDetached = true;
    for (const auto& segment : FSegments) {
      attached.push_back(segment->ServerSeg);
      segment->ServerSeg = 0;
    }
    for (TSegment* segment : FFree)
      Drop(segment);
    FFree.clear();
  }
  for (const uint32_t seg : attached)
    Detach(seg);
}

void TShmPicturePool::Drop(TSegment* Segment) {
  ::shmdt(Segment->Data);
  std::erase_if(FSegments, [&](const std::unique_ptr<TSegment>& s) { return s.get() == Segment; });
}
