// Opening and closing the decoding component of the current video, audio
// and subtitle stream: codec context, decoder, options, decoder driver and
// its (suspended) thread.
#include "engine/decoding_threads.h"
#include "engine/av_player.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/codec_options.h"
#include "medialib/packet_queue.h"
#include "medialib/stream_properties.h"

#include <algorithm>
#include <sched.h>
#include <string>
#include <thread>
#include <utility>

namespace {

// The named hardware H.264 decoder tried when HardwareAccelerated is set;
// without it (or when it fails to open) the ordinary decoder is used.
constexpr const char* HardwareH264Decoder = "h264_v4l2m2m";

// The stream at a stream position of a per-type list; nullptr when the
// position names no stream.
AVStream* StreamAt(AVFormatContext* ic, const std::vector<int>& numbers, int position) {
  if (!ic || position < 0 || position >= static_cast<int>(numbers.size()))
    return nullptr;
  const int number = numbers[static_cast<size_t>(position)];
  return number >= 0 && number < static_cast<int>(ic->nb_streams) ? ic->streams[number] : nullptr;
}

// The "threads" a video decoder gets when the options name none: one per
// processor this process may run on. The library's "auto" makes one frame
// thread more than that, to keep every core busy while a thread waits; a
// player runs its own video, audio and drawing threads beside the decoder,
// so the extra thread buys no speed here and only holds one more picture in
// flight, with its reference tables (about 17 MB at 4K).
std::string VideoDecoderThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int processors = ::sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (processors <= 0)
    processors = static_cast<int>(std::thread::hardware_concurrency());
  // The library's own limit for a thread count it chooses.
  return processors > 0 ? std::to_string(std::min(processors, 16)) : std::string("auto");
}

// A decoder context for the stream, opened with Codec: filled from the
// stream's parameters with its packet time base, ThreadCount threads and
// the applicable codec options ("threads" defaulting to one per processor
// for video, to "auto" otherwise). nullptr when the decoder does not open;
// raises "Option %s not found!" for an option the opened decoder did not
// take.
AVCodecContext* OpenDecoder(AVStream* st, const AVCodec* codec, AVDictionary* codecOpts, int threadCount) {
  AVCodecContext* ctx = AV.avcodec_alloc_context3(nullptr);
  if (!ctx)
    throw EAVError("Could not allocate codec context.");
  struct TGuard {
    AVCodecContext*& Ctx;
    AVDictionary* Opts = nullptr;
    ~TGuard() {
      AV.av_dict_free(&Opts);
      AV.avcodec_free_context(&Ctx); // nothing once handed over
    }
  } guard{ctx};
  if (AV.avcodec_parameters_to_context(ctx, st->codecpar) < 0)
    return nullptr;
  ctx->pkt_timebase = st->time_base;
  ctx->codec_id = codec->id;
  ctx->thread_count = threadCount;
  ctx->lowres = 0;
  guard.Opts = FilterCodecOptions(codecOpts, codec->id, false);
  if (!AV.av_dict_get(guard.Opts, "threads", nullptr, 0)) {
    const std::string threads = ctx->codec_type == AVMEDIA_TYPE_VIDEO ? VideoDecoderThreads() : std::string("auto");
    AV.av_dict_set(&guard.Opts, "threads", threads.c_str(), 0);
  }
  if (AV.avcodec_open2(ctx, codec, &guard.Opts) < 0)
    return nullptr;
  if (const AVDictionaryEntry* left = AV.av_dict_get(guard.Opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw EAVError(FormatMessage("Option %s not found!", left->key));
  return std::exchange(ctx, nullptr);
}

} // namespace

bool TAVPlayer::OpenVideoComponent() {
  // Taken before the position is read: a switch asked for from now on is
  // served by the read thread's next pass.
  FVideoStreamChanged.exchange(false, std::memory_order_acq_rel);
  AVStream* st = StreamAt(FIc, FVideoIdxList, FVideoStreamIndex);
  if (!st)
    return false;
  const AVCodec* codec = nullptr;
  if (st->codecpar->codec_id == AV_CODEC_ID_H264 && FHardwareAccelerated)
    codec = AV.avcodec_find_decoder_by_name(HardwareH264Decoder);
  if (!codec)
    codec = AV.avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec)
    return false;
  AVCodecContext* ctx = OpenDecoder(st, codec, codec_opts, FThreadCount);
  if (!ctx) {
    // One more try with the ordinary decoder.
    codec = AV.avcodec_find_decoder(st->codecpar->codec_id);
    if (codec)
      ctx = OpenDecoder(st, codec, codec_opts, FThreadCount);
    if (!ctx)
      return false;
  }
  // The decoding thread has not started: the context is still this thread's.
  PublishVideoInfo(ctx->width, ctx->height, ctx->pix_fmt);
  FVideoCodecCtx = ctx;
  FVideoStream = st;
  st->discard = AVDISCARD_DEFAULT;
  viddec = std::make_unique<TDecoder>(this, ctx, FVideoQ.get(), continue_read_thread.get());
  auto thread = std::make_unique<TAVVideoThread>(this);
  const auto id = thread->ThreadID();
  viddec->start(std::move(thread));
  RegisterLoggerThread(id, this);
  queue_attachments_req.store(true, std::memory_order_relaxed);
  return true;
}

bool TAVPlayer::OpenAudioComponent() {
  // Taken before the position is read: a switch asked for from now on is
  // served by the read thread's next pass.
  FAudioStreamChanged.exchange(false, std::memory_order_acq_rel);
  AVStream* st = StreamAt(FIc, FAudioIdxList, FAudioStreamIndex);
  const AVCodec* codec = st ? AV.avcodec_find_decoder(st->codecpar->codec_id) : nullptr;
  AVCodecContext* ctx = codec ? OpenDecoder(st, codec, codec_opts, FThreadCount) : nullptr;
  if (!ctx)
    return false;
  FAudioCodecCtx = ctx;
  FAudioStream = st;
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
    StopAudioOutput();
    FAudioCodecCtx = nullptr;
    AV.avcodec_free_context(&ctx);
    FAudioStream = nullptr;
    throw;
  }
  audio_src = audio_tgt;
  auddec = std::make_unique<TDecoder>(this, ctx, FAudioQ.get(), continue_read_thread.get());
  if ((FIc->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
      !FIc->iformat->read_seek) {
    auddec->start_pts = st->start_time;
    auddec->start_pts_tb = st->time_base;
  }
  auto thread = std::make_unique<TAVAudioThread>(this);
  const auto id = thread->ThreadID();
  auddec->start(std::move(thread));
  RegisterLoggerThread(id, this);
  StartAudioOutput();
  return true;
}

bool TAVPlayer::OpenSubtitleComponent() {
  // Taken before the position is read, as for video and sound.
  FSubtitleStreamChanged.exchange(false, std::memory_order_acq_rel);
  AVStream* st = StreamAt(FIc, FSubtitleIdxList, FSubtitleStreamIndex);
  const AVCodec* codec = st ? AV.avcodec_find_decoder(st->codecpar->codec_id) : nullptr;
  AVCodecContext* ctx = codec ? OpenDecoder(st, codec, codec_opts, FThreadCount) : nullptr;
  if (!ctx)
    return false;
  FSubtitleCodecCtx = ctx;
  FSubtitleStream = st;
  st->discard = AVDISCARD_DEFAULT;
  subdec = std::make_unique<TDecoder>(this, ctx, FSubtitleQ.get(), continue_read_thread.get());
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
  ReleaseVideoComponent();
  FVideoStreamIndex = -1;
}

// The stream position is left alone: during a switch it holds the position
// asked for, which the application may change again meanwhile.
void TAVPlayer::ReleaseVideoComponent() {
  if (!viddec && !FVideoCodecCtx)
    return;
  // Other threads stop seeing the context and its size before it goes.
  AVCodecContext* ctx = FVideoCodecCtx;
  FVideoCodecCtx = nullptr;
  PublishVideoInfo(0, 0, -1);
  if (viddec) {
    viddec->abort(pictq.get());
    viddec.reset(); // frees the codec context
  } else {
    AV.avcodec_free_context(&ctx);
  }
  FVideoStream = nullptr;
}

void TAVPlayer::CloseAudioComponent() {
  ReleaseAudioComponent();
  FAudioStreamIndex = -1;
}

// The stream position is left alone: during an audio switch it holds the
// position asked for, which the application may change again meanwhile.
void TAVPlayer::ReleaseAudioComponent() {
  if (!auddec && !FAudioCodecCtx)
    return;
  AVCodecContext* ctx = FAudioCodecCtx;
  FAudioCodecCtx = nullptr;
  StopAudioOutput();
  if (auddec) {
    auddec->abort(sampq.get());
    auddec.reset(); // frees the codec context
  } else {
    AV.avcodec_free_context(&ctx);
  }
  if (FAudioStream)
    FAudioStream->discard = AVDISCARD_ALL;
  FAudioStream = nullptr;
}

void TAVPlayer::CloseSubtitleComponent() {
  ReleaseSubtitleComponent();
  FSubtitleStreamIndex = -1;
}

// Leaves the stream position alone, as ReleaseVideoComponent does.
void TAVPlayer::ReleaseSubtitleComponent() {
  if (!subdec && !FSubtitleCodecCtx)
    return;
  if (subpq)
    while (subpq->nb_remaining() > 0 && subdec)
      subpq->next();
  AVCodecContext* ctx = FSubtitleCodecCtx;
  FSubtitleCodecCtx = nullptr;
  if (subdec) {
    subdec->abort(subpq.get());
    subdec.reset(); // frees the codec context
  } else {
    AV.avcodec_free_context(&ctx);
  }
  FSubtitleThread = nullptr;
  if (FSubtitleStream)
    FSubtitleStream->discard = AVDISCARD_ALL;
  FSubtitleStream = nullptr;
}

// A stream whose decoder could not be opened leaves both lists of its type,
// so that a stream position names the same stream in the number list and in
// the property list.
namespace {

void DropStream(std::vector<int>& numbers, TAVPlayer::TStreamPropList& props, std::atomic<int>& position) {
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

