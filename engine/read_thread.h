// The demultiplexer: reads packets from the input into the packet queues,
// serves seeks, pauses network inputs, switches streams and signals the end.
#pragma once

#include "engine/av_thread.h"

#include <cmath>
#include <cstdint>

class TAVPlayer;
struct AVPacket;
enum TAVSeekPositionMode : int;

// The fill state of one packet queue as the read thread sees it.
struct TQueueLevel {
  int Size = 0;       // bytes, with the per-packet overhead
  int Packets = 0;
  bool Aborted = false;
  bool Inactive = false; // no stream of this type, or an attached picture
};

// Whether reading ahead must wait: the byte total is over the limit (unless
// the buffer is unbounded), or every active queue has enough packets.
bool QueuesAreFull(const TQueueLevel& audio, const TQueueLevel& video, const TQueueLevel& subtitle,
                   bool unboundedBuffer);

// Sums and differences of input times, held at the ends of int64_t.
int64_t SaturatingAdd(int64_t a, int64_t b);
int64_t SaturatingSub(int64_t a, int64_t b);
// Seconds as microseconds, held within +-INT64_MAX; NaN gives AV_NOPTS.
int64_t MicrosecondsOf(double seconds);

// The window [Min, Max] a seek to Target may land in, from the offset to
// the current position and the input's end (all in microseconds).
struct TSeekWindow {
  int64_t Min;
  int64_t Max;
};
TSeekWindow SeekWindow(int64_t Target, int64_t Rel, int64_t End, TAVSeekPositionMode Mode);

class TAVReadThread : public TAVPlayerThread {
public:
  explicit TAVReadThread(TAVPlayer* APlayer); // created running
  ~TAVReadThread() override;

  // Queue byte limit summed over the three queues.
  static constexpr int MaxQueueSize = 15 * 1024 * 1024;
  // A queue has enough packets when it holds more than this.
  static constexpr int MinFrames = 5;

protected:
  void Execute() override;

private:
  void SignalEndOfStream();
  void ServeSeek(bool& eof);
  bool SeekInput(int64_t target, int64_t rel, TAVSeekPositionMode mode, int flags);
  bool SeekExactly(int64_t target, bool BackStep = false);
  double PresentedTime() const;
  void ResumeAt(double seconds, bool& eof);
  bool QueueAttachedPicture(AVPacket* pkt);
  bool QueuesFull() const;
  void SwitchVideoStream();
  void SwitchAudioStream(bool& eof);
  void SwitchSubtitleStream();
  void Dispatch(AVPacket* pkt);

  bool last_pkt_in_range = false;
  int infinite_buffer = -1;
  int FLastPktType = 0; // 1 audio, 2 video, 0 after an end marker
  double FLastSeekTarget = NAN; // seconds, of the last seek made
};
