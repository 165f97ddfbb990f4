// The video thread: decodes pictures, drops the ones already late, filters
// the rest through the video graph (user chain, rotation, output pixel
// format) and queues them in pictq.
#include "engine/decoding_threads.h"
#include "engine/av_player.h"
#include "engine/av_view.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "engine/main_thread_sync.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/filter_graph.h"
#include "medialib/packet_queue.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

// Runs the video decoding thread: one AVFrame travels from the decoder through the filter graph
// and is cloned into a slot of pictq. DecodeVideoFrame discards pictures that would come too late,
// BuildVideoGraph makes the graph from the first picture's size and format, and PushPicture hands
// results to the drawing side. The graph contexts are members that a rebuild replaces, so the loop
// reads them again after each one. Packet serials tell pictures decoded before a seek from those
// after it.
double MonotonicSeconds() { return static_cast<double>(AV.av_gettime_relative()) / 1000000.0; }

// Sets a list-of-integers option (ended by Terminator) as binary data.
int SetIntListOption(AVFilterContext* Filter, const char* Name, const int* List, unsigned ElementSize,
                     int64_t Terminator, int SearchFlags) {
  // The count leaves out the terminator: a list of one format followed by -1 gives n = 1, and 4
  // bytes are passed on for a 4-byte int.
  const unsigned n = AV.av_int_list_length_for_size(ElementSize, List, static_cast<uint64_t>(Terminator));
  // The byte count is passed as an int, so a list whose n * ElementSize would exceed INT_MAX is
  // refused before the multiplication.
  if (n > INT_MAX / ElementSize)
    return AVERROR(EINVAL);
  return AV.av_opt_set_bin(Filter, Name, reinterpret_cast<const uint8_t*>(List), static_cast<int>(n * ElementSize),
                           SearchFlags);
}

} // namespace

// The loop ends when the player aborts, decoding returns a negative value, the graph refuses a
// picture, or PushPicture gets no slot.
void TAVVideoThread::Execute() {
  TAVPlayer& p = *FPlayer;
  AVFrame* frame = AV.av_frame_alloc();
  if (!frame)
    return;
  // Frees the frame on each way out, including an EAVError thrown by BuildVideoGraph.
  struct TFree {
    AVFrame*& f;
    ~TFree() { AV.av_frame_free(&f); }
  } freeFrame{frame};

  // No picture has format -2 (even AV_PIX_FMT_NONE is -1), so the first picture always builds the
  // graph.
  int lastWidth = 0, lastHeight = 0, lastFormat = -2;
  AVRational tb = p.FVideoStream->time_base;
  AVRational fr = AV.av_guess_frame_rate(p.FIc, p.FVideoStream, nullptr);
  while (!p.FAbortRequest.load(std::memory_order_relaxed)) {
    AVFilterContext* filtIn = p.filt_src;
    AVFilterContext* filtOut = p.filt_out;
    int ret = p.DecodeVideoFrame(frame);
    if (ret < 0)
      break;
    if (ret == 0)
      continue;
    if (frame->width != lastWidth || frame->height != lastHeight || frame->format != lastFormat) {
      p.BuildVideoGraph(frame);
      // BuildVideoGraph has replaced both contexts; the pointers read at the top of the pass
      // belong to the old graph.
      filtIn = p.filt_src;
      filtOut = p.filt_out;
      lastWidth = frame->width;
      lastHeight = frame->height;
      lastFormat = frame->format;
      // The rate is taken at the sink because a user filter may change it; durations must match
      // the pictures that leave the graph.
      fr = AV.av_buffersink_get_frame_rate(filtOut);
    }
    frame->sample_aspect_ratio = AV.av_guess_sample_aspect_ratio(p.FIc, p.FVideoStream, frame);
    if (p.FVideoFiltersChanged.load(std::memory_order_acquire)) {
      {
        // Pictures made by the old filters are thrown away here. next() moves the reading end of
        // the queue, hence the take lock.
        std::lock_guard take(p.FPictqTakeLock);
        while (p.pictq->nb_remaining() > 0 && !p.FVideoQ->FAbortRequest)
          p.pictq->next();
      }
      {
        std::lock_guard pause(p.FPauseLock);
        // The display timer restarts from now, so that the emptied queue does not count as
        // lateness.
        p.frame_timer = MonotonicSeconds();
      }
      p.BuildVideoGraph(frame);
      filtIn = p.filt_src;
      filtOut = p.filt_out;
      p.FVideoFiltersChanged.store(false, std::memory_order_release);
    }
    // The source takes over the frame's references and leaves the frame empty, so the same AVFrame
    // can receive the graph's output below.
    if (AV.av_buffersrc_add_frame(filtIn, frame) < 0)
      break;
    // One input picture may yield none, one or several outputs. A changed queue serial ends the
    // loop early, since what remains belongs to the stream position before the change.
    do {
      p.frame_last_returned_time = MonotonicSeconds();
      ret = AV.av_buffersink_get_frame_flags(filtOut, frame, 0);
      if (ret < 0) {
        // The serial is stored rather than a plain flag, so the mark stops matching once packets
        // of a new serial are decoded.
        if (ret == AVERROR_EOF)
          p.viddec->finished.store(p.viddec->pkt_serial.load(std::memory_order_relaxed), std::memory_order_relaxed);
        // An empty sink is the normal end of this loop; zero lets the outer loop decode the next
        // picture.
        ret = 0;
        break;
      }
      p.frame_last_filter_delay = MonotonicSeconds() - p.frame_last_returned_time;
      // The delay feeds the drop test in DecodeVideoFrame. A stall of 1.5 s left in it would drop
      // pictures up to 1.5 s ahead of the clock.
      if (std::fabs(p.frame_last_filter_delay) > 1.0)
        p.frame_last_filter_delay = 0;
      tb = AV.av_buffersink_get_time_base(filtOut);
      // Seconds per picture: 25/1 is inverted to 1/25, giving 0.04; an unknown rate gives 0.
      const double duration = fr.num && fr.den ? av_q2d(AVRational{fr.den, fr.num}) : 0;
      const double pts = frame->pts == AV_NOPTS_VALUE ? NAN : static_cast<double>(frame->pts) * av_q2d(tb);
      ret = p.PushPicture(frame, frame->pkt_pos, p.viddec->pkt_serial.load(std::memory_order_relaxed), pts, duration);
      AV.av_frame_unref(frame);
    } while (p.FVideoQ->FSerial.load(std::memory_order_relaxed) == p.viddec->pkt_serial.load(std::memory_order_relaxed) &&
             ret >= 0);
    if (ret < 0)
      break;
  }
}

int TAVPlayer::DecodeVideoFrame(AVFrame* frame) {
  const int got = viddec->decode_frame(frame, nullptr);
  if (got < 0)
    return -1;
  if (got == 0)
    return 0;
  if (FrameDrop() && frame->pts != AV_NOPTS_VALUE) {
    const double dpts = static_cast<double>(frame->pts) * av_q2d(FVideoStream->time_base);
    const double diff = dpts - get_master_clock();
    // With a picture at 10.00 s, a clock at 10.05 and a filter delay of 0.01, diff is -0.05 and
    // the sum -0.06, so it is dropped. A gap of 10 s or more is taken as a timestamp jump and
    // kept. A packet must still be queued, so that a successor can follow.
    if (!std::isnan(diff) && std::fabs(diff) < 10.0 && diff - frame_last_filter_delay < 0 &&
        viddec->pkt_serial.load(std::memory_order_relaxed) == vidclk.serial.load(std::memory_order_relaxed) &&
        FVideoQ->FNbPackets > 0) {
      AV.av_frame_unref(frame);
      FDroppedPictures.fetch_add(1, std::memory_order_relaxed);
      return 0;
    }
  }
  return 1;
}

// The chain grows from the sink towards the source: the new filter feeds output and is returned as
// the next output. A null output gives null again, so one failure carries through later calls.
AVFilterContext* TAVPlayer::AppendFilter(const char* name, const char* args, AVFilterContext* output) {
  AVFilterContext* filter = nullptr;
  const std::string instance = std::string("ffplay_") + name;
  if (!output ||
      AV.avfilter_graph_create_filter(&filter, AV.avfilter_get_by_name(name), instance.c_str(), args, nullptr,
                                      video_graph) < 0)
    return nullptr;
  if (AV.avfilter_link(filter, 0, output, 0) < 0)
    return nullptr;
  return filter;
}

void TAVPlayer::BuildVideoGraph(AVFrame* frame) {
  FreeVideoGraph();
  const AVRational fr = AV.av_guess_frame_rate(FIc, FVideoStream, nullptr);
  video_graph = AV.avfilter_graph_alloc();
  if (!video_graph)
    throw EAVError("Can not create filter");
  video_graph->scale_sws_opts = AV.av_strdup("");

  // The source is announced with the frame's real size: the pictures that
  // enter it carry that size. Views get the aligned width.
  char args[256];
  const AVRational tb = FVideoStream->time_base;
  const AVRational sar = FVideoStream->codecpar->sample_aspect_ratio;
  // A zero aspect denominator is written as 1, so the argument never holds a division by zero.
  int n = std::snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d",
                        frame->width, frame->height, frame->format, tb.num, tb.den, sar.num, std::max(sar.den, 1));
  if (fr.num && fr.den)
    std::snprintf(args + n, sizeof(args) - static_cast<size_t>(n), ":frame_rate=%d/%d", fr.num, fr.den);
  if (AV.avfilter_graph_create_filter(&filt_src, AV.avfilter_get_by_name("buffer"), "ffplay_buffer", args, nullptr,
                                      video_graph) < 0)
    throw EAVError("Can not create filter");
  if (AV.avfilter_graph_create_filter(&filt_out, AV.avfilter_get_by_name("buffersink"), "ffplay_buffersink", nullptr,
                                      nullptr, video_graph) < 0)
    throw EAVError("Can not create buffersink filter");
  // Views that convert for themselves take the graph's output in a format
  // their conversion reads: the decoder's own when it is one of these (the
  // graph then converts nothing), RGBA for pictures with alpha. Everyone
  // else gets RGBA.
  const bool native = WantNativePictures();
  static const int nativeFmts[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUVJ422P,
                                   AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_RGBA,     -1};
  const int rgbFmts[] = {FRGBMode ? AV_PIX_FMT_RGBA : AV_PIX_FMT_YUV420P, -1};
  FNativePictures.store(native, std::memory_order_release);
  if (SetIntListOption(filt_out, "pix_fmts", native ? nativeFmts : rgbFmts, sizeof(int), -1,
                       AV_OPT_SEARCH_CHILDREN) < 0)
    throw EAVError("Can not create pix format filter");

  AVFilterContext* last = filt_out;
  const double theta = GetStreamRotation(FVideoStream);
  // Angles within one degree of a quarter turn use the exact filters: 89.6 counts as 90. Others
  // beyond one degree go to rotate, so 45 becomes "45.00*PI/180".
  if (std::fabs(theta - 90) < 1.0) {
    last = AppendFilter("transpose", "clock", last);
  } else if (std::fabs(theta - 180) < 1.0) {
    last = AppendFilter("hflip", nullptr, last);
    last = AppendFilter("vflip", nullptr, last);
  } else if (std::fabs(theta - 270) < 1.0) {
    last = AppendFilter("transpose", "cclock", last);
  } else if (std::fabs(theta) > 1.0) {
    char rotate[64];
    std::snprintf(rotate, sizeof(rotate), "%.2f*PI/180", theta);
    // The C locale is in force for the libraries: the decimal separator is
    // a point.
    last = AppendFilter("rotate", rotate, last);
  }
  LinkFilterGraph(video_graph, VideoFilters(), filt_src, last);
  // Read after linking, when the sink's input has its final size: 1920x1080 turned by 90 degrees
  // is published as 1080x1920.
  if (filt_out->nb_inputs > 0 && filt_out->inputs[0])
    PublishVideoInfo(filt_out->inputs[0]->w, filt_out->inputs[0]->h, frame->format);
  // The views take the graph's size on the main thread before the picture
  // made by it is handed over; decoding goes on meanwhile.
  PostToMainThread([this, w = AlignWidth(VideoWidth()), h = VideoHeight()] { ResetViews(w, h); }, this);
}

int TAVPlayer::PushPicture(AVFrame* src_frame, int64_t pos, int serial, double pts, double duration) {
  TVideoFrame* vp = pictq->peek_writable();
  if (!vp)
    return -1;
  FSarNum.store(src_frame->sample_aspect_ratio.num, std::memory_order_relaxed);
  FSarDen.store(src_frame->sample_aspect_ratio.den, std::memory_order_relaxed);
  const int w = AlignWidth(VideoWidth());
  const int h = VideoHeight();
  if (vp->width != w || vp->height != h) {
    vp->width = w;
    vp->height = h;
  }
  // The slot may still hold the picture it carried before; it is released first, or its buffers
  // would leak.
  AV.av_frame_free(&vp->bmp);
  vp->bmp = AV.av_frame_clone(src_frame);
  vp->pts = pts;
  vp->duration = duration;
  vp->pos = pos;
  vp->serial = serial;
  // The slot is filled completely before this, because the reader may take it from here on.
  pictq->push();
  {
    std::lock_guard wake(FRefreshWakeLock);
    FRefreshWakeAsked = true;
  }
  FRefreshWake.notify_one();
  return 0;
}

AVRational TAVPlayer::SampleAspectRatio() const {
  return AVRational{FSarNum.load(std::memory_order_relaxed), FSarDen.load(std::memory_order_relaxed)};
}
