// System V shared-memory segments of one picture size that the X server
// writes screen pictures into, handed out as the media library's reference
// counted buffers without a copy. A segment goes back to the pool when the
// last reference to its buffer goes, on whatever thread that happens, so a
// picture still held by a reader is never overwritten by a later grab.
//
// The pool is shared: every buffer out of it keeps it alive, so segments
// stay mapped for packets that outlive the screen input. The input's close
// (DetachFromServer) ends the server's attachments; from then on a segment
// that comes back is unmapped at once, and the last one out frees the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct AVBufferRef;

class TShmPicturePool : public std::enable_shared_from_this<TShmPicturePool> {
public:
  struct TSegment {
    // Pool and Data are set before the segment is first handed out and not
    // changed afterwards.
    TShmPicturePool* Pool = nullptr;
    uint8_t* Data = nullptr; // mapped here
    // The server's name of its attachment, 0 for none; used and cleared only
    // by the reader (Take's caller).
    uint32_t ServerSeg = 0;
    // While the segment is out: the pool, kept alive by it. Guarded by the
    // pool's FLock.
    std::shared_ptr<TShmPicturePool> Owner;
  };

  // Called with a new segment's System V id; returns the server's name of
  // its attachment, or 0 when the server refuses.
  using TAttach = std::function<uint32_t(int ShmId)>;
  // Called with the server's name of each attachment to end.
  using TDetach = std::function<void(uint32_t ServerSeg)>;

  // Segments of Bytes each (zero-filled beyond what is written), at most
  // MaxSegments of them.
  static std::shared_ptr<TShmPicturePool> Create(size_t Bytes, size_t MaxSegments);
  ~TShmPicturePool();
  TShmPicturePool(const TShmPicturePool&) = delete;
  TShmPicturePool& operator=(const TShmPicturePool&) = delete;

  size_t SegmentBytes() const { return FBytes; }

  // A segment nobody holds, or a new one made and attached through Attach.
  // Null when MaxSegments are all held, when no segment can be made or the
  // server refuses it (from then on the pool makes no more), and after
  // DetachFromServer.
  TSegment* Take(const TAttach& Attach);
  // Gives a segment from Take back unused.
  void Give(TSegment* Segment);
  // The segment as a buffer of SegmentBytes whose last reference gives it
  // back. Null (and the segment given back) when the buffer cannot be made.
  AVBufferRef* Wrap(TSegment* Segment);

  // Ends every server attachment through Detach and unmaps the segments
  // nobody holds; held ones are unmapped as they come back.
  void DetachFromServer(const TDetach& Detach);

private:
  TShmPicturePool(size_t Bytes, size_t MaxSegments) : FBytes(Bytes), FMaxSegments(MaxSegments) {}
  static void Release(void* Opaque, uint8_t* Data);
  // Unmaps Segment and forgets it; FLock held.
  void Drop(TSegment* Segment);

  const size_t FBytes;
  const size_t FMaxSegments;
  std::mutex FLock;
  std::vector<std::unique_ptr<TSegment>> FSegments; // every mapped segment; guarded by FLock
  std::vector<TSegment*> FFree;                     // those nobody holds; guarded by FLock
  bool FDetached = false;                           // guarded by FLock
  bool FCannotGrow = false;                         // a new segment was refused; guarded by FLock
};
