#include "preview/preview_decoder.h"

#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "medialib/bitmap_helpers.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

bool TPreviewDecoder::Open(const std::string& Path, const TPreviewDecoderOptions& Options) {
  Close();
  auto fail = [this](int code) {
    ret = code < 0 ? code : -1;
    Close();
    return false;
  };
  ic = AV.avformat_alloc_context();
  if (!ic)
    return fail(AVERROR(ENOMEM));
  ic->interrupt_callback.callback = Options.Interrupt;
  ic->interrupt_callback.opaque = Options.InterruptOpaque;
  ret = AV.avformat_open_input(&ic, Path.c_str(), nullptr, nullptr);
  if (ret != 0) {
    ic = nullptr; // freed by the failed open
    return fail(ret);
  }
  ret = AV.avformat_find_stream_info(ic, nullptr);
  if (ret < 0)
    return fail(ret);
  videoStream = AV.av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  FDuration = ic->duration != AV_NOPTS_VALUE && ic->duration > 0 ? static_cast<double>(ic->duration) / AV_TIME_BASE : 0;
  if (videoStream < 0)
    return fail(videoStream);
  FStream = ic->streams[videoStream];
  // Only the video stream's packets are wanted.
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    if (static_cast<int>(i) != videoStream)
      ic->streams[i]->discard = AVDISCARD_ALL;
  FFrameRate = FStream->r_frame_rate.den ? av_q2d(FStream->r_frame_rate) : 0;

  const AVCodec* codec = AV.avcodec_find_decoder(FStream->codecpar->codec_id);
  if (!codec)
    return fail(AVERROR_DECODER_NOT_FOUND);
  pCodecCtx = AV.avcodec_alloc_context3(codec);
  if (!pCodecCtx)
    return fail(AVERROR(ENOMEM));
  ret = AV.avcodec_parameters_to_context(pCodecCtx, FStream->codecpar);
  if (ret < 0)
    return fail(ret);
  pCodecCtx->pkt_timebase = FStream->time_base;
  if (Options.KeyFramesOnly) {
    pCodecCtx->skip_frame = AVDISCARD_NONKEY;
    pCodecCtx->skip_loop_filter = AVDISCARD_ALL;
    // One key frame at a time: frame threads, and a reorder delay that
    // waits for pictures that are skipped anyway, would only hold it back.
    pCodecCtx->thread_count = 1;
    pCodecCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    pCodecCtx->flags2 |= AV_CODEC_FLAG2_FAST;
  }
  if (Options.TargetWidth > 0) {
    int lowres = 0;
    while (lowres < codec->max_lowres && (FStream->codecpar->width >> (lowres + 1)) >= Options.TargetWidth)
      ++lowres;
    pCodecCtx->lowres = lowres;
  }
  ret = AV.avcodec_open2(pCodecCtx, codec, nullptr);
  if (ret < 0)
    return fail(ret);
  pFrame = AV.av_frame_alloc();
  FScratch = AV.av_frame_alloc();
  FPacket = AV.av_packet_alloc();
  if (!pFrame || !FScratch || !FPacket)
    return fail(AVERROR(ENOMEM));
  if (AV.av_pix_fmt_get_chroma_sub_sample(pCodecCtx->pix_fmt, &FHSub, &FVSub) < 0)
    FHSub = FVSub = 0;
  FStartTime = ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
  FSeekable = ic->pb && (ic->pb->seekable & AVIO_SEEKABLE_NORMAL);
  ret = 0;
  return true;
}

void TPreviewDecoder::Close() {
  if (pSwsCtx)
    AV.sws_freeContext(pSwsCtx);
  pSwsCtx = nullptr;
  if (pFrame)
    AV.av_frame_free(&pFrame);
  if (FScratch)
    AV.av_frame_free(&FScratch);
  if (FPacket)
    AV.av_packet_free(&FPacket);
  if (pCodecCtx)
    AV.avcodec_free_context(&pCodecCtx); // closes the decoder too
  if (ic)
    AV.avformat_close_input(&ic);
  FStream = nullptr;
  videoStream = -1;
  FDraining = false;
  FFrameTimeUs = 0;
  FStartTime = 0;
  FFrameRate = 0;
  FDuration = 0;
  FSeekable = false;
  FHSub = FVSub = 0;
}

bool TPreviewDecoder::HasFrame() const {
  return pFrame && pFrame->data[0];
}

int TPreviewDecoder::Width() const {
  return FStream ? FStream->codecpar->width : 0;
}

int TPreviewDecoder::Height() const {
  return FStream ? FStream->codecpar->height : 0;
}

bool TPreviewDecoder::AttachedPicture() const {
  return FStream && (FStream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

int TPreviewDecoder::Lowres() const {
  return pCodecCtx ? pCodecCtx->lowres : 0;
}

int TPreviewDecoder::ReceiveFrame() {
  const int r = AV.avcodec_receive_frame(pCodecCtx, FScratch);
  if (r == AVERROR(EAGAIN))
    return 0;
  if (r < 0)
    return r == AVERROR_EOF || FDraining ? -1 : 0; // a broken picture: read on
  AV.av_frame_unref(pFrame);
  AV.av_frame_move_ref(pFrame, FScratch);
  // The picture's own time: with reordered frames the packet that completes
  // a picture carries another picture's time.
  if (pFrame->best_effort_timestamp != AV_NOPTS_VALUE)
    FFrameTimeUs = AV.av_rescale_q(pFrame->best_effort_timestamp, FStream->time_base, AV_TIME_BASE_Q);
  return 1;
}

bool TPreviewDecoder::NextFrame() {
  if (!pCodecCtx)
    return false;
  for (;;) {
    // Packets already buffered are read without the I/O layer's check.
    if (ic->interrupt_callback.callback && ic->interrupt_callback.callback(ic->interrupt_callback.opaque))
      return false;
    const int got = ReceiveFrame();
    if (got != 0)
      return got > 0;
    if (FDraining)
      return false;
    const int r = AV.av_read_frame(ic, FPacket);
    if (r == AVERROR_EXIT)
      return false; // interrupted: the caller gives up
    if (r < 0) {
      // End of input (or an unreadable rest): the decoder hands out what it
      // still holds.
      FDraining = true;
      AV.avcodec_send_packet(pCodecCtx, nullptr);
      continue;
    }
    if (FPacket->stream_index == videoStream)
      AV.avcodec_send_packet(pCodecCtx, FPacket); // a broken packet is skipped
    AV.av_packet_unref(FPacket);
  }
}

bool TPreviewDecoder::SeekTo(int64_t TargetUs, bool DecodeForward) {
  if (!pCodecCtx)
    return false;
  ret = AV.av_seek_frame(ic, -1, TargetUs, AVSEEK_FLAG_BACKWARD);
  if (ret < 0)
    return false;
  AV.avcodec_flush_buffers(pCodecCtx);
  FDraining = false;
  if (!NextFrame())
    return false;
  if (DecodeForward) {
    const int64_t halfFrame = FFrameRate > 0 ? std::llround(AV_TIME_BASE / (2 * FFrameRate)) : 0;
    while (FFrameTimeUs + halfFrame < TargetUs && NextFrame()) {
    }
  }
  return true;
}

int TPreviewDecoder::HeightForWidth(int Width) const {
  if (!FStream || Width <= 0 || this->Width() <= 0)
    return 1;
  AVRational sar = FStream->sample_aspect_ratio.num > 0 ? FStream->sample_aspect_ratio
                                                        : FStream->codecpar->sample_aspect_ratio;
  const double aspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
  const double displayWidth = this->Width() * aspect;
  // An aspect ratio from the input stays within reason: at most 8 times as
  // tall as wide.
  const double height = std::min(8.0 * Width, Width * Height() / displayWidth);
  return std::max(1, static_cast<int>(std::lround(height)));
}

int TPreviewDecoder::QuarterTurns() const {
  return FStream ? static_cast<int>(std::lround(GetStreamRotation(FStream) / 90.0)) % 4 : 0;
}

QImage TPreviewDecoder::ToImage(int Width, int Height, bool Upright) {
  if (!HasFrame())
    return {};
  const int srcW = pFrame->width, srcH = pFrame->height;
  const int turns = Upright ? QuarterTurns() : 0;
  const bool sideways = turns % 2 == 1;
  if (Width <= 0) {
    Width = sideways ? srcH : srcW;
    Height = sideways ? srcW : srcH;
  } else if (Height <= 0) {
    // On its side, the picture's width on screen is its height before the
    // turn: the height for that width, the other way round.
    Height = sideways ? std::clamp(static_cast<int>(std::lround(static_cast<double>(Width) * Width / HeightForWidth(Width))), 1,
                                   8 * Width)
                      : HeightForWidth(Width);
  }
  // Scaled as decoded, then turned.
  const int scaledW = sideways ? Height : Width, scaledH = sideways ? Width : Height;
  pSwsCtx = AV.sws_getCachedContext(pSwsCtx, srcW, srcH, static_cast<AVPixelFormat>(pFrame->format), scaledW, scaledH,
                                    AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!pSwsCtx)
    return {};
  // The image's rows are the converted picture's plane, padded for swscale.
  QImage image = SwscaleImage(scaledW, scaledH, QImage::Format_RGBA8888);
  if (image.isNull())
    return {};
  uint8_t* planes[4]{image.bits()};
  int linesizes[4]{static_cast<int>(image.bytesPerLine())};
  if (AV.sws_scale(pSwsCtx, pFrame->data, pFrame->linesize, 0, srcH, planes, linesizes) <= 0)
    return {};
  return turns == 0 ? image : image.transformed(QTransform().rotate(90.0 * turns));
}
