#include "engine/decoder.h"

#include "engine/av_player.h"
#include "medialib/av_log_bridge.h"

#include <cmath>
#include <cstring>
#include <iterator>

namespace {


// The packet being worked on in decode_frame; its references are released
// whichever way the pass ends. Releasing a queued marker copy only resets
// the record (markers hold no buffer reference).
struct TLocalPacket {
  AVPacket p = EmptyPacket();
  TLocalPacket() = default;
  TLocalPacket(const TLocalPacket&) = delete;
  TLocalPacket& operator=(const TLocalPacket&) = delete;
  ~TLocalPacket() { AV.av_packet_unref(&p); }
};

} // namespace

TDecoder::TDecoder(TAVPlayer* APlayer, AVCodecContext* Aavctx, TAVPacketQueue* Aqueue,
                   std::condition_variable* Aempty_queue_cond)
    : FPlayer(APlayer), pkt(EmptyPacket()), queue(Aqueue), avctx(Aavctx), empty_queue_cond(Aempty_queue_cond) {}

TDecoder::~TDecoder() {
  // The thread uses avctx: it goes first (abort normally did this already).
  if (FThread) {
    UnregisterLoggerThread(FThread->ThreadID());
    FThread.reset();
  }
  AV.av_packet_unref(&pkt);
  AV.avcodec_free_context(&avctx);
}

void TDecoder::start(std::unique_ptr<TAVThread> AThread) {
  FThread = std::move(AThread);
  queue->Start();
}

void TDecoder::abort(TFrameQueue* fq) {
  if (fq)
    fq->signal();
  if (FThread) {
    UnregisterLoggerThread(FThread->ThreadID());
    FThread->WaitFor();
    FThread.reset();
  }
  queue->Flush();
}

void TDecoder::SkipBefore(int Serial, double Seconds, bool FromKept) {
  skip_until.store(Seconds, std::memory_order_relaxed);
  skip_from_kept.store(FromKept, std::memory_order_relaxed);
  skip_serial.store(Serial, std::memory_order_release);
}

bool TDecoder::before_skip_point(const AVFrame* frame) const {
  const int serial = skip_serial.load(std::memory_order_acquire);
  if (serial < 0 || serial != pkt_serial.load(std::memory_order_relaxed) || frame->pts == AV_NOPTS_VALUE)
    return false;
  // A kept picture was given for this serial: it and those before it have
  // been handed back already.
  if (served_serial == serial && frame->pts <= served_pts)
    return true;
  const double until = skip_until.load(std::memory_order_relaxed);
  switch (avctx->codec_type) {
  case AVMEDIA_TYPE_VIDEO:
    return static_cast<double>(frame->pts) * av_q2d(avctx->pkt_timebase) < until;
  case AVMEDIA_TYPE_AUDIO:
    // Audio timestamps are in samples by now (receive).
    return frame->sample_rate > 0 &&
           static_cast<double>(frame->pts + frame->nb_samples) / frame->sample_rate <= until;
  default:
    return false;
  }
}

void TDecoder::trim_to_skip_point(AVFrame* frame) const {
  const int serial = skip_serial.load(std::memory_order_acquire);
  if (avctx->codec_type != AVMEDIA_TYPE_AUDIO || serial < 0 || serial != pkt_serial.load(std::memory_order_relaxed) ||
      frame->pts == AV_NOPTS_VALUE || frame->sample_rate <= 0)
    return;
  const double until = skip_until.load(std::memory_order_relaxed);
  const int64_t cut = std::llround(until * frame->sample_rate) - frame->pts;
  if (cut <= 0 || cut >= frame->nb_samples)
    return;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int channels = frame->ch_layout.nb_channels;
  const int bytes = AV.av_get_bytes_per_sample(format);
  if (channels <= 0 || bytes <= 0)
    return;
  // The samples stay in their buffer: the planes start further in.
  const bool planar = AV.av_sample_fmt_is_planar(format);
  const int planes = planar ? channels : 1;
  const int offset = static_cast<int>(cut) * bytes * (planar ? 1 : channels);
  for (int i = 0; i < planes; ++i)
    frame->extended_data[i] += offset;
  if (frame->extended_data != frame->data)
    for (int i = 0; i < planes && i < AV_NUM_DATA_POINTERS; ++i)
      frame->data[i] = frame->extended_data[i];
  frame->linesize[0] -= offset;
  frame->nb_samples -= static_cast<int>(cut);
  frame->pts += cut;
}

int TDecoder::receive(AVFrame* frame, int ret) {
  switch (avctx->codec_type) {
  case AVMEDIA_TYPE_VIDEO:
    ret = AV.avcodec_receive_frame(avctx, frame);
    if (ret >= 0)
      frame->pts = frame->best_effort_timestamp;
    break;
  case AVMEDIA_TYPE_AUDIO:
    ret = AV.avcodec_receive_frame(avctx, frame);
    if (ret >= 0) {
      const AVRational tb{1, frame->sample_rate};
      if (frame->pts != AV_NOPTS_VALUE)
        frame->pts = AV.av_rescale_q(frame->pts, avctx->pkt_timebase, tb);
      else if (next_pts != AV_NOPTS_VALUE)
        frame->pts = AV.av_rescale_q(next_pts, next_pts_tb, tb);
      if (frame->pts != AV_NOPTS_VALUE) {
        next_pts = frame->pts + frame->nb_samples;
        next_pts_tb = tb;
      }
    }
    break;
  default:
    // Subtitles are decoded whole when their packet is taken; ret keeps
    // the result of that decode.
    break;
  }
  return ret;
}

int TDecoder::decode_frame(AVFrame* frame, AVSubtitle* sub) {
  const AVMediaType type = avctx->codec_type;
  int ret = AVERROR(EAGAIN);

  for (;;) {
    if (queue->FSerial.load(std::memory_order_relaxed) == pkt_serial.load(std::memory_order_relaxed)) {
      do {
        if (queue->FAbortRequest.load(std::memory_order_relaxed))
          return -1;
        ret = receive(frame, ret);
        if (ret == AVERROR_EOF) {
          finished.store(pkt_serial.load(std::memory_order_relaxed), std::memory_order_release);
          AV.avcodec_flush_buffers(avctx);
          return 0;
        }
        if (ret >= 0) {
          if (!before_skip_point(frame)) {
            trim_to_skip_point(frame);
            return 1;
          }
          if (type == AVMEDIA_TYPE_VIDEO)
            keep_picture(frame);
          else
            AV.av_frame_unref(frame);
          continue;
        }
        // Any other error: ask again until the decoder wants input.
      } while (ret != AVERROR(EAGAIN));
    } else if (type == AVMEDIA_TYPE_SUBTITLE && ret >= 0) {
      // A flush marker was queued right after this subtitle was decoded:
      // it belongs to the old serial. Free it rather than let the next
      // decode overwrite (and leak) it.
      AV.avsubtitle_free(sub);
      ret = AVERROR(EAGAIN);
    }

    // Take the next packet of the current serial; older ones are dropped
    // without being decoded.
    TLocalPacket local;
    for (;;) {
      if (queue->FNbPackets.load(std::memory_order_relaxed) == 0 && empty_queue_cond)
        empty_queue_cond->notify_one();
      if (packet_pending) {
        AV.av_packet_move_ref(&local.p, &pkt);
        packet_pending = 0;
      } else {
        int serial = 0;
        if (queue->Get(&local.p, 1, &serial) < 0)
          return -1;
        pkt_serial.store(serial, std::memory_order_relaxed);
      }
      if (queue->FSerial.load(std::memory_order_relaxed) == pkt_serial.load(std::memory_order_relaxed))
        break;
      AV.av_packet_unref(&local.p);
    }

    if (queue->IsEofMarker(&local.p)) {
      if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO)
        FPlayer->MarkPlaybackFinished();
      else
        // A subtitle decoder just skips it: decoding the empty marker
        // yields nothing, and its text pointer is no payload for the
        // library.
        ret = AVERROR(EAGAIN);
      continue;
    }
    if (queue->IsFlushMarker(&local.p)) {
      AV.avcodec_flush_buffers(avctx);
      finished.store(0, std::memory_order_relaxed);
      next_pts = start_pts;
      next_pts_tb = start_pts_tb;
      continue;
    }

    // The first packet of a serial: an exact seek's skip point is known by
    // now (it is set before the packet is queued).
    if (type == AVMEDIA_TYPE_VIDEO && kept_checked_serial != pkt_serial.load(std::memory_order_relaxed)) {
      kept_checked_serial = pkt_serial.load(std::memory_order_relaxed);
      if (take_kept_picture(frame)) {
        AV.av_packet_move_ref(&pkt, &local.p);
        packet_pending = 1;
        return 1;
      }
    }

    if (type == AVMEDIA_TYPE_SUBTITLE) {
      int got = 0;
      ret = AV.avcodec_decode_subtitle2(avctx, sub, &got, &local.p);
      if (ret < 0) {
        ret = AVERROR(EAGAIN);
      } else {
        const bool has_data = local.p.data != nullptr;
        // A null packet that produced a subtitle is sent again until the
        // decoder has nothing more.
        if (got && !has_data) {
          AV.av_packet_move_ref(&pkt, &local.p);
          packet_pending = 1;
        }
        ret = got ? 0 : (has_data ? AVERROR(EAGAIN) : AVERROR_EOF);
      }
    } else if (AV.avcodec_send_packet(avctx, &local.p) == AVERROR(EAGAIN)) {
      // The decoder has output to give first: keep the packet (moved, not
      // copied) and send it on the next pass.
      AV.av_packet_move_ref(&pkt, &local.p);
      packet_pending = 1;
    }
  }
}

void TDecoder::keep_picture(AVFrame* frame) {
  if (frame->pts == AV_NOPTS_VALUE) {
    AV.av_frame_unref(frame);
    return;
  }
  TKeptPicture picture;
  picture.Frame.reset(AV.av_frame_alloc());
  if (!picture.Frame) {
    AV.av_frame_unref(frame);
    return;
  }
  AV.av_frame_move_ref(picture.Frame.get(), frame);
  picture.Serial = pkt_serial.load(std::memory_order_relaxed);
  for (int i = 0; i < AV_NUM_DATA_POINTERS && picture.Frame->buf[i]; ++i)
    picture.Bytes += picture.Frame->buf[i]->size;
  const int64_t pts = picture.Frame->pts;
  if (auto same = kept.find(pts); same != kept.end()) {
    kept_bytes -= same->second.Bytes;
    kept.erase(same);
  }
  kept_bytes += picture.Bytes;
  kept.emplace(pts, std::move(picture));
  // The earliest go first: a step back wants those nearest its target.
  while (!kept.empty() && (kept.size() > KeptPicturesMax || kept_bytes > KeptBytesMax)) {
    kept_bytes -= kept.begin()->second.Bytes;
    kept.erase(kept.begin());
  }
}

bool TDecoder::take_kept_picture(AVFrame* frame) {
  const int serial = pkt_serial.load(std::memory_order_relaxed);
  if (skip_serial.load(std::memory_order_acquire) != serial)
    return false; // not an exact seek
  const double until = skip_until.load(std::memory_order_relaxed);
  const double base = av_q2d(avctx->pkt_timebase);
  auto first = kept.begin();
  while (first != kept.end() && static_cast<double>(first->first) * base < until)
    ++first;
  bool taken = false;
  if (skip_from_kept.load(std::memory_order_relaxed) && first != kept.end() && first != kept.begin() &&
      std::prev(first)->second.Serial == first->second.Serial) {
    AV.av_frame_move_ref(frame, first->second.Frame.get());
    served_serial = serial;
    served_pts = first->first;
    taken = true;
  }
  // What lies after the new target is no step back's from here.
  for (auto it = first; it != kept.end(); ++it)
    kept_bytes -= it->second.Bytes;
  kept.erase(first, kept.end());
  return taken;
}
