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
#include <cstddef>
#include <cstdint>
#include <map>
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
  // it queues the first packet of that serial. FromKept: a step back; the
  // video decoder may give the picture at Seconds from those it kept.
  void SkipBefore(int Serial, double Seconds, bool FromKept = false);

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
  std::atomic<bool> skip_from_kept{false}; // written before skip_serial
  std::atomic<int> skip_serial{-1};        // -1: nothing is skipped

  // Video pictures decoded and skipped on the way to exact seeks' targets,
  // the latest before each target, by time. A step back is a seek to the
  // picture before the one shown, which the seek before it decoded and
  // skipped: given from here, it is shown at once instead of after the
  // decoder has gone through the group from its key frame again.
  // Decoding thread only.
  struct TFrameFree {
    void operator()(AVFrame* Frame) const { AV.av_frame_free(&Frame); }
  };
  struct TKeptPicture {
    std::unique_ptr<AVFrame, TFrameFree> Frame;
    int Serial = -1; // the seek that decoded it: one serial's pictures follow one another
    size_t Bytes = 0;
  };
  static constexpr size_t KeptPicturesMax = 8;
  static constexpr size_t KeptBytesMax = size_t{32} << 20;
  void keep_picture(AVFrame* frame);
  // At the first packet of an exact seek's serial: drops what lies at or
  // after its skip point, and for a step back moves the first of those
  // pictures into frame when the one before it was decoded in the same
  // serial (so that no picture lies between them). Whether it did.
  bool take_kept_picture(AVFrame* frame);
  std::map<int64_t, TKeptPicture> kept;
  size_t kept_bytes = 0;
  int kept_checked_serial = -1; // the serial whose first packet was looked at
  int served_serial = -1;       // a kept picture was given for this serial,
  int64_t served_pts = 0;       // at this time: its decode skips up to it
};
