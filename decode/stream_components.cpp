// Opening and closing the decoding component of the current video, audio
// and subtitle stream: codec context, decoder, options, decoder driver and
// its (suspended) thread.
#include "decode/decoding_threads.h"
#include "decode/stream_properties.h"
#include "engine/av_player.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "engine/packet_queue.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/codec_options.h"

namespace {

// The named hardware H.264 decoder tried when HardwareAccelerated is set;
// without it (or when it fails to open) the ordinary decoder is used.
constexpr const char* HardwareH264Decoder = "h264_v4l2m2m";

struct TDictGuard {
  AVDictionary* Dict = nullptr;
  ~TDictGuard() { AV.av_dict_free(&Dict); }
};

// The decoder options for a codec: the applicable codec options, with
// "threads" defaulting to "auto".
void BuildDecoderOptions(AVDictionary* codecOpts, AVCodecID id, AVDictionary** out) {
  *out = FilterCodecOptions(codecOpts, id, false);
  if (!AV.av_dict_get(*out, "threads", nullptr, 0))
    AV.av_dict_set(out, "threads", "auto", 0);
}

// An option the opened decoder did not take is an error.
void CheckOptionsConsumed(AVDictionary* opts) {
  if (const AVDictionaryEntry* left = AV.av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw EAVError(FormatMessage("Option %s not found!", left->key));
}

// Steps shared by the three types: the stream, a codec context filled from
// its parameters and with its packet time base; nullptr when the position
// names no stream.
AVStream* StreamAt(AVFormatContext* ic, const std::vector<int>& numbers, int position) {
  if (!ic || position < 0 || position >= static_cast<int>(numbers.size()))
    return nullptr;
  const int number = numbers[static_cast<size_t>(position)];
  return number >= 0 && number < static_cast<int>(ic->nb_streams) ? ic->streams[number] : nullptr;
}

AVCodecContext* NewCodecContext(AVStream* st) {
  AVCodecContext* ctx = AV.avcodec_alloc_context3(nullptr);
  if (!ctx)
    throw EAVError("Could not allocate codec context.");
  if (AV.avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
    AV.avcodec_free_context(&ctx);
    throw EAVError("Could not allocate codec context.");
  }
  ctx->pkt_timebase = st->time_base;
  return ctx;
}

} // namespace

bool TAVPlayer::OpenVideoComponent() {
  FVideoStreamChanged.store(false, std::memory_order_release);
  AVStream* st = StreamAt(FIc, FVideoIdxList, FVideoStreamIndex);
  if (!st)
    return false;
  FVideoStream = st;
  FVideoCodecCtx = NewCodecContext(st);
  FVideoCodecCtx->thread_count = FThreadCount;
  const AVCodec* codec = nullptr;
  if (FVideoCodecCtx->codec_id == AV_CODEC_ID_H264 && FHardwareAccelerated)
    codec = AV.avcodec_find_decoder_by_name(HardwareH264Decoder);
  if (!codec)
    codec = AV.avcodec_find_decoder(FVideoCodecCtx->codec_id);
  if (!codec) {
    AV.avcodec_free_context(&FVideoCodecCtx);
    FVideoStream = nullptr;
    return false;
  }
  FVideoCodecCtx->codec_id = codec->id;
  TDictGuard opts;
  BuildDecoderOptions(codec_opts, FVideoCodecCtx->codec_id, &opts.Dict);
  FVideoCodecCtx->lowres = 0;
  if (AV.avcodec_open2(FVideoCodecCtx, codec, &opts.Dict) < 0) {
    // A second try with the ordinary decoder: a context that failed to open
    // is not reused, a fresh one is filled from the stream again.
    AV.avcodec_free_context(&FVideoCodecCtx);
    FVideoCodecCtx = NewCodecContext(st);
    FVideoCodecCtx->thread_count = FThreadCount;
    codec = AV.avcodec_find_decoder(FVideoCodecCtx->codec_id);
    AV.av_dict_free(&opts.Dict);
    if (codec)
      BuildDecoderOptions(codec_opts, FVideoCodecCtx->codec_id, &opts.Dict);
    if (!codec || AV.avcodec_open2(FVideoCodecCtx, codec, &opts.Dict) < 0) {
      AV.avcodec_free_context(&FVideoCodecCtx);
      FVideoStream = nullptr;
      return false;
    }
  }
  try {
    CheckOptionsConsumed(opts.Dict);
  } catch (...) {
    AV.avcodec_free_context(&FVideoCodecCtx);
    FVideoStream = nullptr;
    throw;
  }
  st->discard = AVDISCARD_DEFAULT;
  viddec = std::make_unique<TDecoder>(this, FVideoCodecCtx, FVideoQ.get(), continue_read_thread.get());
  auto thread = std::make_unique<TAVVideoThread>(this);
  const auto id = thread->ThreadID();
  viddec->start(std::move(thread));
  RegisterLoggerThread(id, this);
  queue_attachments_req.store(true, std::memory_order_relaxed);
  return true;
}

bool TAVPlayer::OpenAudioComponent() {
  FAudioStreamChanged.store(false, std::memory_order_release);
  AVStream* st = StreamAt(FIc, FAudioIdxList, FAudioStreamIndex);
  if (!st)
    return false;
  FAudioStream = st;
  FAudioCodecCtx = NewCodecContext(st);
  const AVCodec* codec = AV.avcodec_find_decoder(FAudioCodecCtx->codec_id);
  if (!codec) {
    AV.avcodec_free_context(&FAudioCodecCtx);
    FAudioStream = nullptr;
    return false;
  }
  FAudioCodecCtx->codec_id = codec->id;
  FAudioCodecCtx->thread_count = FThreadCount;
  TDictGuard opts;
  BuildDecoderOptions(codec_opts, FAudioCodecCtx->codec_id, &opts.Dict);
  FAudioCodecCtx->lowres = 0;
  if (AV.avcodec_open2(FAudioCodecCtx, codec, &opts.Dict) < 0) {
    AV.avcodec_free_context(&FAudioCodecCtx);
    FAudioStream = nullptr;
    return false;
  }
  try {
    CheckOptionsConsumed(opts.Dict);
  } catch (...) {
    AV.avcodec_free_context(&FAudioCodecCtx);
    FAudioStream = nullptr;
    throw;
  }
  try {
    audio_filter_src.freq = FAudioCodecCtx->sample_rate;
    audio_filter_src.channels = FAudioCodecCtx->ch_layout.nb_channels;
    audio_filter_src.channel_layout = ValidChannelLayout(
        FAudioCodecCtx->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(FAudioCodecCtx->ch_layout.u.mask) : 0,
        audio_filter_src.channels);
    audio_filter_src.fmt = FAudioCodecCtx->sample_fmt;
    BuildAudioGraph(false);
    OpenAudioOutput();
  } catch (...) {
    FreeAudioGraph();
    StopMixerChannel();
    AV.avcodec_free_context(&FAudioCodecCtx);
    FAudioStream = nullptr;
    throw;
  }
  audio_src = audio_tgt;
  auddec = std::make_unique<TDecoder>(this, FAudioCodecCtx, FAudioQ.get(), continue_read_thread.get());
  if ((FIc->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
      !FIc->iformat->read_seek) {
    auddec->start_pts = st->start_time;
    auddec->start_pts_tb = st->time_base;
  }
  auto thread = std::make_unique<TAVAudioThread>(this);
  const auto id = thread->ThreadID();
  auddec->start(std::move(thread));
  RegisterLoggerThread(id, this);
  return true;
}

bool TAVPlayer::OpenSubtitleComponent() {
  FSubtitleStreamChanged.store(false, std::memory_order_release);
  AVStream* st = StreamAt(FIc, FSubtitleIdxList, FSubtitleStreamIndex);
  if (!st)
    return false;
  FSubtitleStream = st;
  FSubtitleCodecCtx = NewCodecContext(st);
  const AVCodec* codec = AV.avcodec_find_decoder(FSubtitleCodecCtx->codec_id);
  if (!codec) {
    AV.avcodec_free_context(&FSubtitleCodecCtx);
    FSubtitleStream = nullptr;
    return false;
  }
  FSubtitleCodecCtx->codec_id = codec->id;
  FSubtitleCodecCtx->thread_count = FThreadCount;
  TDictGuard opts;
  BuildDecoderOptions(codec_opts, FSubtitleCodecCtx->codec_id, &opts.Dict);
  FSubtitleCodecCtx->lowres = 0;
  if (AV.avcodec_open2(FSubtitleCodecCtx, codec, &opts.Dict) < 0) {
    AV.avcodec_free_context(&FSubtitleCodecCtx);
    FSubtitleStream = nullptr;
    return false;
  }
  try {
    CheckOptionsConsumed(opts.Dict);
  } catch (...) {
    AV.avcodec_free_context(&FSubtitleCodecCtx);
    FSubtitleStream = nullptr;
    throw;
  }
  st->discard = AVDISCARD_DEFAULT;
  subdec = std::make_unique<TDecoder>(this, FSubtitleCodecCtx, FSubtitleQ.get(), continue_read_thread.get());
  auto thread = std::make_unique<TAVSubtitleThread>(this);
  const auto id = thread->ThreadID();
  FSubtitleThread = thread.get();
  subdec->start(std::move(thread));
  RegisterLoggerThread(id, this);
  return true;
}

// A component is closed when it exists. Its position may already read -1:
// a switch to "no stream of this type" sets the position before the read
// thread closes the component that was open.
void TAVPlayer::CloseVideoComponent() {
  if (!viddec && !FVideoCodecCtx) {
    FVideoStreamIndex = -1;
    return;
  }
  if (viddec) {
    viddec->abort(pictq.get());
    viddec.reset(); // frees the codec context
  } else {
    AV.avcodec_free_context(&FVideoCodecCtx);
  }
  FVideoCodecCtx = nullptr;
  FVideoStream = nullptr;
  FVideoStreamIndex = -1;
}

void TAVPlayer::CloseAudioComponent() {
  if (!auddec && !FAudioCodecCtx) {
    FAudioStreamIndex = -1;
    return;
  }
  if (auddec) {
    auddec->abort(sampq.get());
    StopMixerChannel();
    auddec.reset();
  } else {
    AV.avcodec_free_context(&FAudioCodecCtx);
  }
  FAudioCodecCtx = nullptr;
  if (FAudioStream)
    FAudioStream->discard = AVDISCARD_ALL;
  FAudioStream = nullptr;
  FAudioStreamIndex = -1;
}

void TAVPlayer::CloseSubtitleComponent() {
  if (!subdec && !FSubtitleCodecCtx) {
    FSubtitleStreamIndex = -1;
    return;
  }
  if (subpq)
    while (subpq->nb_remaining() > 0 && subdec)
      subpq->next();
  if (subdec) {
    subdec->abort(subpq.get());
    subdec.reset();
  } else {
    AV.avcodec_free_context(&FSubtitleCodecCtx);
  }
  FSubtitleThread = nullptr;
  FSubtitleCodecCtx = nullptr;
  if (FSubtitleStream)
    FSubtitleStream->discard = AVDISCARD_ALL;
  FSubtitleStream = nullptr;
  FSubtitleStreamIndex = -1;
}

// A stream whose decoder could not be opened leaves both lists of its type,
// so that a stream position names the same stream in the number list and in
// the property list.
namespace {

void DropStream(std::vector<int>& numbers, TAVPlayer::TStreamPropList& props, int& position) {
  if (position >= 0 && position < static_cast<int>(numbers.size())) {
    numbers.erase(numbers.begin() + position);
    if (position < static_cast<int>(props.size()))
      props.erase(props.begin() + position);
  }
  position = -1;
}

} // namespace

void TAVPlayer::DropVideoStream() {
  DropStream(FVideoIdxList, FVideoPropList, FVideoStreamIndex);
  FVideoStream = nullptr;
}

void TAVPlayer::DropAudioStream() {
  DropStream(FAudioIdxList, FAudioPropList, FAudioStreamIndex);
  FAudioStream = nullptr;
}

void TAVPlayer::DropSubtitleStream() {
  DropStream(FSubtitleIdxList, FSubtitlePropList, FSubtitleStreamIndex);
  FSubtitleStream = nullptr;
}

