// TDecoder: drives one media-library decoder for a decoding thread.
//
// It takes packets from its packet queue, follows the serial protocol (the
// flush marker starts a new serial and empties the decoder, packets of an
// older serial are dropped unread, the end marker marks playback finished)
// and hands back decoded frames or subtitles.
//
// Threads: decode_frame runs on the owning decoding thread. finished and
// pkt_serial are also read by other threads (the refresh thread, the read
// thread). abort runs on the thread that closes the stream, after the packet
// queue was aborted.
#pragma once

#include "engine/av_thread.h"
#include "engine/frame_queue.h"
#include "medialib/av_api.h"
#include "medialib/packet_queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>

class TAVPlayer;

class TDecoder {
public:
  // Takes ownership of Aavctx (an open decoder). The queue, the player and
  // the condition variable (the player's continue_read_thread) must outlive
  // the decoder.
  TDecoder(TAVPlayer* APlayer, AVCodecContext* Aavctx, TAVPacketQueue* Aqueue,
           std::condition_variable* Aempty_queue_cond);
  // Releases the pending packet and frees the codec context. The thread must
  // have ended (abort).
  ~TDecoder();

  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // Keeps the decoding thread (created suspended; the read thread starts it)
  // and starts the packet queue, which receives the flush marker.
  void start(std::unique_ptr<TAVThread> AThread);
  // Wakes the frame queue's producer, waits for the decoding thread and
  // frees it, then empties the packet queue. The caller aborts the packet
  // queue first so that a blocked Get returns.
  void abort(TFrameQueue* fq);
  // 1: frame (video, audio) or *sub (subtitle) holds a new item; 0: the
  // decoder is drained for the current serial (finished == pkt_serial);
  // -1: the packet queue was aborted.
  int decode_frame(AVFrame* frame, AVSubtitle* sub);

  // The decoding thread, nil before start and after abort.
  TAVThread* Thread() const { return FThread.get(); }

  // From now on, video frames of packet serial Serial that start before
  // Seconds, and audio frames of that serial that end at or before it, are
  // decoded (later frames may refer to them) but not handed back; the audio
  // frame that spans Seconds loses its samples before it, so that sound
  // starts at that very sample. Set by
  // the read thread after it moved the input back to a key frame, before
  // it queues the first packet of that serial.
  void SkipBefore(int Serial, double Seconds);

  TAVPlayer* FPlayer;
  // Packet the decoder refused for now; sent again first when
  // packet_pending is 1.
  AVPacket pkt;
  TAVPacketQueue* queue;
  AVCodecContext* avctx;
  // Serial of the last packet taken; -1 before the first.
  std::atomic<int> pkt_serial{-1};
  // Serial at which the decoder reached its end; 0 while not finished. Set
  // (release) after the last frame of that serial was queued.
  std::atomic<int> finished{0};
  int packet_pending = 0;
  std::condition_variable* empty_queue_cond;
  // First timestamp to assume after a flush (audio), and its time base.
  int64_t start_pts = AV_NOPTS_VALUE;
  AVRational start_pts_tb{0, 1};
  // Predicted timestamp of the next audio frame, and its time base.
  int64_t next_pts = AV_NOPTS_VALUE;
  AVRational next_pts_tb{0, 1};
  std::unique_ptr<TAVThread> FThread;

private:
  // Receives what the decoder has ready into frame (nothing for subtitles).
  // ret is the previous result, kept for subtitles.
  int receive(AVFrame* frame, int ret);
  // Whether a received video or audio frame lies before the skip point.
  // An audio frame that spans the skip point: its samples before it go.
  void trim_to_skip_point(AVFrame* frame) const;
  bool before_skip_point(const AVFrame* frame) const;

  std::atomic<double> skip_until{0};
  std::atomic<int> skip_serial{-1}; // -1: nothing is skipped
};
