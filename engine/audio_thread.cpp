// The audio thread and its filter graph (to signed 16-bit samples), and the
// preparation of each chunk for the output: resampling to the device's
// format and the sample-count correction against the master clock.
#include "engine/decoding_threads.h"
#include "engine/audio_sink.h"
#include "engine/av_player.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "medialib/audio_params.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/filter_graph.h"
#include "medialib/packet_queue.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// A frame's channel mask, when its channels are in the native order.
int64_t FrameChannelMask(const AVFrame* f) {
  // The mask member of the layout union means something only in the native order, so other orders
  // give 0, which the callers take as "no mask known".
  return f->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? static_cast<int64_t>(f->ch_layout.u.mask) : 0;
}

// The list goes over as raw bytes, so T must have the element size the option expects: int for
// formats, counts and rates, int64_t for layouts.
template <typename T>
int SetListOption(AVFilterContext* filter, const char* name, const T* list, int count) {
  return AV.av_opt_set_bin(filter, name, reinterpret_cast<const uint8_t*>(list), static_cast<int>(sizeof(T)) * count,
                           AV_OPT_SEARCH_CHILDREN);
}

} // namespace

// Each decoded frame goes through the filter graph, and what comes out is moved into sampq. The
// graph is rebuilt when the incoming format, the user's filters or, with such filters, the serial
// changes. The thread ends when the decoder or the queue is aborted, or the graph fails.
void TAVAudioThread::Execute() {
  TAVPlayer& p = *FPlayer;
  AVFrame* frame = AV.av_frame_alloc();
  if (!frame)
    return;
  // Runs on every way out of the thread, so the graph goes with the only loop that feeds it.
  struct TCleanup {
    TAVPlayer& p;
    AVFrame*& f;
    ~TCleanup() {
      p.FreeAudioGraph();
      AV.av_frame_free(&f);
    }
  } cleanup{p, frame};

  int ret = 0;
  int graphSerial = -1; // the packet serial the graph was last built for
  do {
    const int got = p.auddec->decode_frame(frame, nullptr);
    if (got < 0)
      return;
    if (got) {
      const int channels = frame->ch_layout.nb_channels;
      const int64_t layout = ValidChannelLayout(FrameChannelMask(frame), channels);
      const auto format = static_cast<AVSampleFormat>(frame->format);
      const bool changed = p.FAudioFiltersChanged.load(std::memory_order_acquire);
      // A tempo filter numbers its output from the first sample it took:
      // after a seek it would go on counting from before it, and the sound
      // would keep the wrong time. A graph of the user's filters starts
      // afresh at each seek.
      const int serial = p.auddec->pkt_serial.load(std::memory_order_relaxed);
      const bool seeked = graphSerial != -1 && serial != graphSerial && !p.AudioFilters().isEmpty();
      if (AudioFormatsDiffer(p.audio_filter_src.fmt, p.audio_filter_src.channels, format, channels) ||
          p.audio_filter_src.channel_layout != layout || p.audio_filter_src.freq != frame->sample_rate || changed ||
          seeked) {
        if (changed) {
          // The device's callback takes from sampq too: empty it under its lock.
          // The rest of the chunk being played goes as well: it may lie in
          // the last frame taken, released here, whose buffer the old
          // graph's pool frees when the graph is rebuilt.
          std::lock_guard guard(p.FAudioSink->CallbackLock());
          while (p.sampq->nb_remaining() > 0 && !p.FAudioQ->FAbortRequest)
            p.sampq->next();
          // FillAudio compares this index with the size before it reads: with 1000 of 4096 bytes
          // played, setting it to 4096 makes it fetch a new chunk instead of touching the released
          // one.
          p.audio_buf_index = p.FAudioBufSize;
          p.FAudioFiltersChanged.store(false, std::memory_order_release);
        }
        p.audio_filter_src.fmt = format;
        p.audio_filter_src.channels = channels;
        p.audio_filter_src.channel_layout = layout;
        p.audio_filter_src.freq = frame->sample_rate;
        p.FAudioFiltersChanged.store(false, std::memory_order_release);
        if (p.BuildAudioGraph(true) < 0)
          return;
      }
      graphSerial = serial;
      // The source takes over the frame's reference and leaves the frame blank, so the same frame
      // can receive the output below.
      if ((ret = AV.av_buffersrc_add_frame(p.in_audio_filter, frame)) < 0)
        return;
      // One input frame may give no output, one frame or several; AVERROR(EAGAIN) means the graph
      // wants more input and keeps the outer loop going.
      while ((ret = AV.av_buffersink_get_frame_flags(p.out_audio_filter, frame, 0)) >= 0) {
        const AVRational tb = AV.av_buffersink_get_time_base(p.out_audio_filter);
        TVideoFrame* af = p.sampq->peek_writable();
        if (!af)
          return;
        af->pts = frame->pts == AV_NOPTS_VALUE ? NAN : static_cast<double>(frame->pts) * av_q2d(tb);
        af->pos = frame->pkt_pos;
        af->serial = p.auddec->pkt_serial.load(std::memory_order_relaxed);
        af->duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
        AV.av_frame_move_ref(af->frame, frame);
        p.sampq->push();
        // The queue has moved to a newer serial, so further output of this one would only be
        // skipped by PrepareAudioChunk. ret is not negative here, and decoding goes on.
        if (p.FAudioQ->FSerial.load(std::memory_order_relaxed) != p.auddec->pkt_serial.load(std::memory_order_relaxed))
          break;
      }
      // Stored after the last push with release order: AudioDrained, which reads the mark first,
      // then also sees that frame in the queue.
      if (ret == AVERROR_EOF)
        p.auddec->finished.store(p.auddec->pkt_serial.load(std::memory_order_relaxed), std::memory_order_release);
    }
  } while (ret >= 0 || ret == AVERROR(EAGAIN) || ret == AVERROR_EOF);
}

// Freeing the graph frees its filters too, so both end pointers must be cleared with it. Harmless
// when there is no graph.
void TAVPlayer::FreeAudioGraph() {
  AV.avfilter_graph_free(&agraph);
  in_audio_filter = nullptr;
  out_audio_filter = nullptr;
}

// Builds source, user filters and sink from audio_filter_src. Without force_output_format only the
// sample format is fixed; OpenAudioComponent needs that, as audio_tgt is filled later, by
// OpenAudioOutput. Raises EAVError when a filter cannot be set up, but returns a negative code
// when linking fails.
int TAVPlayer::BuildAudioGraph(bool force_output_format) {
  FreeAudioGraph();
  agraph = AV.avfilter_graph_alloc();
  if (!agraph)
    throw EAVError("Can not create filter");
  AV.av_opt_set(agraph, "aresample_swr_opts", "", 0);

  char args[256];
  int n = std::snprintf(args, sizeof(args), "sample_rate=%d:sample_fmt=%s:channels=%d:time_base=%d/%d",
                        audio_filter_src.freq, AV.av_get_sample_fmt_name(audio_filter_src.fmt),
                        audio_filter_src.channels, 1, audio_filter_src.freq);
  // A layout of 0 is unknown and left out, so that the channel count alone describes the input.
  if (audio_filter_src.channel_layout)
    std::snprintf(args + n, sizeof(args) - static_cast<size_t>(n), ":channel_layout=0x%llx",
                  static_cast<unsigned long long>(audio_filter_src.channel_layout));
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  if (AV.avfilter_graph_create_filter(&source, AV.avfilter_get_by_name("abuffer"), "ffplay_abuffer", args, nullptr,
                                      agraph) < 0 ||
      AV.avfilter_graph_create_filter(&sink, AV.avfilter_get_by_name("abuffersink"), "ffplay_abuffersink", nullptr,
                                      nullptr, agraph) < 0)
    throw EAVError("Can not create filter");
  const int sampleFmts[] = {AV_SAMPLE_FMT_S16};
  if (SetListOption(sink, "sample_fmts", sampleFmts, 1) < 0 ||
      AV.av_opt_set_int(sink, "all_channel_counts", 1, AV_OPT_SEARCH_CHILDREN) < 0)
    throw EAVError("Can not create filter");
  // Accepting all channel counts would contradict the explicit lists, so it is switched off before
  // they are set.
  if (force_output_format) {
    const int64_t layouts[] = {audio_tgt.channel_layout};
    const int counts[] = {audio_tgt.channels};
    const int rates[] = {audio_tgt.freq};
    if (AV.av_opt_set_int(sink, "all_channel_counts", 0, AV_OPT_SEARCH_CHILDREN) < 0 ||
        SetListOption(sink, "channel_layouts", layouts, 1) < 0 || SetListOption(sink, "channel_counts", counts, 1) < 0 ||
        SetListOption(sink, "sample_rates", rates, 1) < 0)
      throw EAVError("Can not create filter");
  }
  const int rc = LinkFilterGraph(agraph, AudioFilters(), source, sink);
  in_audio_filter = source;
  out_audio_filter = sink;
  return rc;
}

int TAVPlayer::CorrectSampleCount(int nb_samples) {
  if (MasterSyncType() == 0)
    return nb_samples;
  const double diff = ClockTime(audclk) - get_master_clock();
  if (std::isnan(diff) || std::fabs(diff) >= 10.0) {
    audio_diff_avg_count = 0;
    audio_diff_cum = 0;
    return nb_samples;
  }
  // The coefficient is about 0.794, so a difference's weight falls to 1% after 20 chunks.
  // Multiplying the sum by 1 - 0.794 below makes it an average: a steady 0.05 s sums to about
  // 0.243 and averages to 0.05 again.
  audio_diff_cum = diff + audio_diff_avg_coef * audio_diff_cum;
  if (audio_diff_avg_count < 20) {
    ++audio_diff_avg_count;
    return nb_samples;
  }
  const double avg = audio_diff_cum * (1.0 - audio_diff_avg_coef);
  if (std::fabs(avg) < audio_diff_threshold)
    return nb_samples;
  // Sound ahead of the master gets more samples and so lasts longer. With 1024 samples at 48000 Hz
  // and 0.1 s ahead, 5824 are wanted, but the 10% limits of 921 and 1126 allow 1126.
  int wanted = nb_samples + static_cast<int>(std::trunc(diff * audio_src.freq));
  const int low = nb_samples * 90 / 100;
  const int high = nb_samples * 110 / 100;
  return std::clamp(wanted, low, high);
}

// Called by FillAudio on the device's thread. Points FAudioBuf at the next chunk and returns its
// size in bytes; -1 makes FillAudio play silence.
int TAVPlayer::PrepareAudioChunk() {
  if (FPaused.load(std::memory_order_relaxed))
    return -1;
  TVideoFrame* af;
  for (;;) {
    af = sampq->peek_readable(false);
    if (!af)
      return -1;
    sampq->next();
    if (FStep.load(std::memory_order_relaxed) != 0) {
      // CallbackLock is already held here, and FPauseLock comes after it in the lock order. The
      // unlocked test of FStep spares the lock when no step is pending.
      std::lock_guard pause(FPauseLock);
      FinishStepLocked(false);
    }
    if (af->serial == FAudioQ->FSerial.load(std::memory_order_relaxed))
      break;
    if (FAbortRequest.load(std::memory_order_relaxed))
      return -1;
  }
  AVFrame* frame = af->frame;
  const int channels = frame->ch_layout.nb_channels;
  const int dataSize = AV.av_samples_get_buffer_size(nullptr, channels, frame->nb_samples,
                                                     static_cast<AVSampleFormat>(frame->format), 1);
  const int64_t mask = FrameChannelMask(frame);
  const int64_t layout = mask && AV.av_get_channel_layout_nb_channels(static_cast<uint64_t>(mask)) == channels
                             ? mask
                             : AV.av_get_default_channel_layout(channels);
  const int wanted = CorrectSampleCount(frame->nb_samples);

  // audio_src starts equal to audio_tgt, so frames already in the device's format need no
  // resampler until their sample count must be corrected.
  if (frame->format != audio_src.fmt || layout != audio_src.channel_layout || frame->sample_rate != audio_src.freq ||
      (wanted != frame->nb_samples && !FSwrCtx)) {
    FreeResampler();
    FSwrCtx = AV.swr_alloc_set_opts(nullptr, audio_tgt.channel_layout, audio_tgt.fmt, audio_tgt.freq, layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    if (!FSwrCtx || AV.swr_init(FSwrCtx) < 0) {
      FreeResampler();
      return -1;
    }
    audio_src.channel_layout = layout;
    audio_src.channels = channels;
    audio_src.freq = frame->sample_rate;
    audio_src.fmt = static_cast<AVSampleFormat>(frame->format);
  }

  int size;
  if (FSwrCtx) {
    // Room for the converted samples plus 256 spare: 1024 samples from 44100 to 48000 Hz give 1114
    // + 256 = 1370.
    const int outCount = static_cast<int>(static_cast<int64_t>(wanted) * audio_tgt.freq / frame->sample_rate + 256);
    const int outSize = AV.av_samples_get_buffer_size(nullptr, audio_tgt.channels, outCount, audio_tgt.fmt, 0);
    if (outSize < 0)
      return -1;
    if (wanted != frame->nb_samples &&
        AV.swr_set_compensation(FSwrCtx, (wanted - frame->nb_samples) * audio_tgt.freq / frame->sample_rate,
                                wanted * audio_tgt.freq / frame->sample_rate) < 0)
      return -1;
    AV.av_fast_malloc(&FAudioBuf1, &audio_buf1_size, static_cast<size_t>(outSize));
    if (!FAudioBuf1)
      return -1;
    const int converted = AV.swr_convert(FSwrCtx, &FAudioBuf1, outCount,
                                         const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0)
      return -1;
    // A completely filled buffer may mean that the resampler still holds samples; starting it
    // afresh keeps them from piling up as delay.
    if (converted == outCount && AV.swr_init(FSwrCtx) < 0)
      FreeResampler();
    FAudioBuf = FAudioBuf1;
    size = converted * audio_tgt.channels * AV.av_get_bytes_per_sample(audio_tgt.fmt);
  } else {
    FAudioBuf = frame->data[0];
    size = dataSize;
  }
  // The time at the end of this chunk, counted in the frame's own samples; FillAudio subtracts
  // what has not been played yet. A frame at 2.0 s with 1024 samples at 48000 Hz gives about
  // 2.021.
  audio_clock = std::isnan(af->pts) ? NAN : af->pts + static_cast<double>(frame->nb_samples) / frame->sample_rate;
  if (audstart.serial.load(std::memory_order_relaxed) != af->serial && !std::isnan(af->pts))
    SetClock(audstart, af->pts, af->serial);
  audio_clock_serial.store(af->serial, std::memory_order_relaxed);
  return size;
}

// Also sets FSwrCtx to null, which PrepareAudioChunk reads as "play the frame's own buffer".
void TAVPlayer::FreeResampler() { AV.swr_free(&FSwrCtx); }
