// The demultiplexer: reads packets from the input into the packet queues,
// serves seeks, pauses network inputs, switches streams and signals the end.
#pragma once

#include "engine/av_thread.h"

class TAVPlayer;
struct AVPacket;

class TAVReadThread : public TAVThread {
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
  bool QueueAttachedPicture(AVPacket* pkt);
  bool QueuesFull() const;
  void SwitchVideoStream();
  void SwitchAudioStream();
  void SwitchSubtitleStream();
  void Dispatch(AVPacket* pkt);

  bool last_pkt_in_range = false;
  TAVPlayer* FPlayer;
  int infinite_buffer = -1;
  int FLastPktType = 0; // 1 audio, 2 video, 0 after an end marker
};
