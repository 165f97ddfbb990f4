// The "live" output: encoded packets handed to host code in memory.
//
// Writing to an output of format "live" stores nothing: the write step turns
// each packet's timestamps into microseconds and puts a copy into one of the
// two bounded lists of the process-wide TLiveMuxer, video or audio. The
// consumer peeks at the oldest packet of a kind (GetFrame), uses its bytes
// and releases it (ReleasePkt); a producer that finds its list full waits for
// one release.
#pragma once

#include "medialib/av_api.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

// Raised for every added packet, on the producer's thread while the muxer's
// lock is held: a handler may call GetFrame and ReleasePkt, but must not wait
// for another thread that needs the muxer.
using TOnPublishFrameEvent = std::function<void(void* Sender, bool Video, AVPacket* AFrame)>;

class TLiveMuxer {
public:
  TLiveMuxer() = default;
  virtual ~TLiveMuxer();
  TLiveMuxer(const TLiveMuxer&) = delete;
  TLiveMuxer& operator=(const TLiveMuxer&) = delete;

  // Appends a new reference to pkt's data to the list of its kind; ignored
  // while inactive. With the list full, first waits for one release (or a
  // Clear) and then adds anyway.
  void AddPacket(bool Video, const AVPacket* pkt);
  // The oldest packet of a kind, left in its list; null when there is none
  // (the other outputs are then not written). A video packet's bytes are
  // offered from its fifth byte on (its four-byte start code is left out).
  void GetFrame(bool Video, AVPacket*& pkt, uint8_t*& FrameBuffer, uint32_t& FrameSize, int64_t& Pts,
                int& Duration);
  // Takes pkt out of its list and frees it. A packet that is no longer
  // listed (released before, or emptied by Clear) is left alone.
  void ReleasePkt(bool Video, AVPacket* pkt);
  // Frees every listed packet, video first.
  void Clear();

  // Packets listed now.
  int Count(bool Video);

  void SetOnFrame(TOnPublishFrameEvent Value);
  int MaxAudioPacket();
  void SetMaxAudioPacket(int Value);
  int MaxVideoPacket();
  void SetMaxVideoPacket(int Value);
  bool Active();
  void SetActive(bool Value);

protected:
  virtual void DoPublishFrame(bool Video, AVPacket* pkt);

private:
  std::deque<AVPacket*>& List(bool Video) { return Video ? FH264PktList : FWavPktList; }
  void Released(); // wakes a waiting producer; FMutex held

  bool FWaitRelease = false;          // guarded by FMutex
  uint64_t FReleases = 0;             // releases and clears so far; guarded by FMutex
  std::deque<AVPacket*> FH264PktList; // owned, oldest first; guarded by FMutex
  std::deque<AVPacket*> FWavPktList;  // owned, oldest first; guarded by FMutex
  // Recursive: an OnFrame handler runs with it held and may call back in.
  std::recursive_mutex FMutex;
  std::condition_variable_any FCond; // with FMutex: a producer waits for a release
  TOnPublishFrameEvent FOnFrame;     // guarded by FMutex
  int FMaxAudioPacket = 900;         // guarded by FMutex
  int FMaxVideoPacket = 90;          // guarded by FMutex
  bool FActive = true;               // guarded by FMutex
};

// The process-wide muxer, from first use to process end.
TLiveMuxer& LiveMuxer();

// The output-format record of "live" (video H.264, audio 16-bit PCM; no
// file, no timestamps, variable frame rate).
const AVOutputFormat& LiveOutputFormat();

// A time in units of TimeBase as microseconds, the way the write step
// converts: Value x TimeBase x 1,000,000, truncated toward zero and computed
// exactly. The no-time value stays as it is.
int64_t LiveMicroseconds(int64_t Value, AVRational TimeBase);
