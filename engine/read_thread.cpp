#include "engine/read_thread.h"

#include "engine/av_player.h"
#include "engine/decoder.h"
#include "engine/test_hooks.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/packet_queue.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Frees a packet's references when it goes out of scope.
struct TPacketGuard {
  AVPacket* Packet;
  explicit TPacketGuard(AVPacket* p) : Packet(p) {}
  ~TPacketGuard() { AV.av_packet_free(&Packet); }
};

// After a Put the queue owns the packet's references (or has released
// them): the local record forgets them without releasing.
void Forget(AVPacket* pkt) { *pkt = EmptyPacket(); }

} // namespace

TAVReadThread::TAVReadThread(TAVPlayer* APlayer) : TAVPlayerThread("quillon-read", APlayer) { Start(); }

TAVReadThread::~TAVReadThread() { WaitFor(); }

void TAVReadThread::Execute() {
  TAVPlayer& p = *FPlayer;
  std::mutex waitLock;
  TPacketGuard guard(AV.av_packet_alloc());
  AVPacket* pkt = guard.Packet;
  if (!pkt)
    return;
  bool eof = false;
  auto waitForWork = [&] {
    std::unique_lock lock(waitLock);
    p.continue_read_thread->wait_for(lock, std::chrono::milliseconds(10));
  };

  for (TDecoder* d : {p.viddec.get(), p.auddec.get(), p.subdec.get()})
    if (d && d->Thread())
      d->Thread()->Start();
  if (infinite_buffer < 0 && p.FIsRealTime)
    infinite_buffer = 1;

  while (!p.FAbortRequest.load(std::memory_order_relaxed)) {
    const bool paused = p.FPaused.load(std::memory_order_relaxed);
    if (paused != p.FLastPaused) {
      p.FLastPaused = paused;
      if (paused)
        p.FReadPauseReturn = AV.av_read_pause(p.FIc);
      else
        AV.av_read_play(p.FIc);
    }
    if (paused && ((p.FIc->iformat && !std::strcmp(p.FIc->iformat->name, "rtsp")) ||
                   (p.FIc->pb && p.FMovie.startsWith("mmsh:")))) {
      SleepMs(10);
      continue;
    }
    if (p.FSeekReq.load(std::memory_order_acquire))
      ServeSeek(eof);
    if (p.queue_attachments_req.load(std::memory_order_relaxed)) {
      if (!QueueAttachedPicture(pkt))
        throw EAVError("Failed to copy attached picture");
      p.queue_attachments_req.store(false, std::memory_order_relaxed);
    }
    // Stream switches are served before the queue limits: full queues must
    // not hold a switch back until they have drained.
    if (p.FVideoStreamChanged.load(std::memory_order_acquire))
      SwitchVideoStream();
    if (p.FAudioStreamChanged.load(std::memory_order_acquire))
      SwitchAudioStream(eof);
    if (p.FSubtitleStreamChanged.load(std::memory_order_acquire))
      SwitchSubtitleStream();
    if (QueuesFull()) {
      waitForWork();
      continue;
    }

    p.FReadTime.store(AV.av_gettime_relative(), std::memory_order_relaxed);
    const int ret = AV.av_read_frame(p.FIc, pkt);
    p.FReadTime.store(0, std::memory_order_relaxed);
    p.RefreshPrograms();
    p.RefreshIcy();
    if (ret < 0) {
      if (!eof && (ret == AVERROR_EOF || (p.FIc->pb && AV.avio_feof(p.FIc->pb)))) {
        eof = true;
        SignalEndOfStream();
      }
      if (p.FIc->pb && p.FIc->pb->error)
        break;
      if (eof) {
        if (p.VideoStreamNumber() >= 0)
          p.FVideoQ->put_nullpacket(p.VideoStreamNumber());
        if (p.AudioStreamNumber() >= 0)
          p.FAudioQ->put_nullpacket(p.AudioStreamNumber());
        if (p.SubtitleStreamNumber() >= 0)
          p.FSubtitleQ->put_nullpacket(p.SubtitleStreamNumber());
        SleepMs(10);
        continue;
      }
      waitForWork();
      continue;
    }
    eof = false;

    // Play range.
    const int64_t start = p.FStartTime == AV_NOPTS ? 0 : p.FStartTime;
    const AVStream* st = p.FIc->streams[pkt->stream_index];
    const int64_t ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    const int64_t sst = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    // Timestamps come from the input: subtract them as doubles, where any two
    // values fit. A packet without a time is never past the end.
    const double t = (static_cast<double>(ts) - static_cast<double>(sst)) * av_q2d(st->time_base) -
                     static_cast<double>(start) / 1000000.0;
    const bool inRange = p.FEndTime == AV_NOPTS || ts == AV_NOPTS_VALUE || p.FDuration >= t;
    if (last_pkt_in_range && !inRange)
      SignalEndOfStream();
    last_pkt_in_range = inRange;
    if (inRange)
      Dispatch(pkt);
    else
      AV.av_packet_unref(pkt);
  }
  // After an I/O error: idle until the player closes.
  while (!p.FAbortRequest.load(std::memory_order_relaxed))
    SleepMs(100);
}

void TAVReadThread::Dispatch(AVPacket* pkt) {
  TAVPlayer& p = *FPlayer;
  const int number = pkt->stream_index;
  if (number == p.AudioStreamNumber() && !p.FDisableAudio) {
    p.FAudioQ->Put(pkt);
    FLastPktType = 1;
  } else if (number == p.VideoStreamNumber() && p.FVideoStream &&
             !(p.FVideoStream->disposition & AV_DISPOSITION_ATTACHED_PIC) && !p.FDisableVideo) {
    p.FVideoQ->Put(pkt);
    FLastPktType = 2;
  } else if (number == p.SubtitleStreamNumber() && !p.FDisableSubtitle) {
    p.FSubtitleQ->Put(pkt);
  } else {
    AV.av_packet_unref(pkt);
  }
  Forget(pkt);
}

void TAVReadThread::SignalEndOfStream() {
  TAVPlayer& p = *FPlayer;
  const int video = p.VideoStreamNumber();
  const int audio = p.AudioStreamNumber();
  if (video < 0 || audio < 0) {
    if (video >= 0)
      p.FVideoQ->Put(&p.FEofPkt);
    else if (audio >= 0)
      p.FAudioQ->Put(&p.FEofPkt);
    return;
  }
  if (FLastPktType == 2)
    p.FVideoQ->Put(&p.FEofPkt);
  else
    p.FAudioQ->Put(&p.FEofPkt);
  FLastPktType = 0;
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t difference;
  if (__builtin_sub_overflow(a, b, &difference))
    return b < 0 ? INT64_MAX : INT64_MIN;
  return difference;
}

int64_t MicrosecondsOf(double seconds) {
  if (std::isnan(seconds))
    return AV_NOPTS;
  // 2^63 is exactly representable; every double below it converts.
  constexpr double limit = 9223372036854775808.0;
  const double micros = seconds * 1000000.0;
  if (micros >= limit)
    return INT64_MAX;
  if (micros <= -limit)
    return -INT64_MAX;
  return static_cast<int64_t>(std::round(micros));
}

TSeekWindow SeekWindow(int64_t Target, int64_t Rel, int64_t End, TAVSeekPositionMode Mode) {
  // Target, Rel and End come from the input's own times: the bounds are held
  // at the ends of the range rather than overflowing.
  TSeekWindow w{Rel > 0 ? SaturatingAdd(SaturatingSub(Target, Rel), 2) : INT64_MIN,
                Rel < 0 ? SaturatingSub(SaturatingSub(Target, Rel), 2) : End};
  // An input without a known end gives no upper bound.
  if (Rel >= 0 && End == AV_NOPTS_VALUE)
    w.Max = INT64_MAX;
  if (Mode == spForwardRequest)
    w.Min = Target;
  else if (Mode == spBackwardRequest)
    w.Max = Target;
  return w;
}

// Moves the input and, on success, starts a new serial in every open
// stream's queue.
bool TAVReadThread::SeekInput(int64_t target, int64_t rel, TAVSeekPositionMode mode, int flags) {
  TAVPlayer& p = *FPlayer;
  // The upper bound is where the input ends: its duration counted from its
  // start time, as the targets are.
  int64_t end = p.FIc->duration;
  if (end != AV_NOPTS_VALUE && p.FIc->start_time != AV_NOPTS_VALUE)
    end = SaturatingAdd(end, p.FIc->start_time);
  const TSeekWindow window = SeekWindow(target, rel, end, mode);
  if (AV.avformat_seek_file(p.FIc, -1, window.Min, target, window.Max, flags) < 0)
    return false;
  if (p.FAudioStreamIndex >= 0) {
    p.FAudioQ->Flush();
    p.FAudioQ->Put(&p.FFlushPkt);
  }
  if (p.FSubtitleStreamIndex >= 0) {
    p.FSubtitleQ->Flush();
    p.FSubtitleQ->Put(&p.FFlushPkt);
  }
  if (p.FVideoStreamIndex >= 0) {
    p.FVideoQ->Flush();
    p.FVideoQ->Put(&p.FFlushPkt);
  }
  SetClock(p.extclk, static_cast<double>(target) / 1000000.0, 0);
  FLastSeekTarget = static_cast<double>(target) / 1000000.0;
  return true;
}

void TAVReadThread::ServeSeek(bool& eof) {
  TAVPlayer& p = *FPlayer;
  const int64_t target = p.FSeekPos.load(std::memory_order_relaxed);
  const int64_t rel = p.FSeekRel.load(std::memory_order_relaxed);
  // An any-frame seek shows the picture at the target itself. The demuxer's
  // any-frame flag alone puts reading on a frame the decoder cannot decode
  // without the ones before it: nothing would be shown until the next key
  // frame, up to a key-frame interval after the target. So reading starts
  // at the key frame at or before the target and the decoders skip what
  // lies before it; the flag is the fallback when there is no such key
  // frame.
  if (p.SeekMode() == smAnyFrame || p.FSeekExact.load(std::memory_order_relaxed)) {
    if (!SeekExactly(target, p.FSeekBackStep.load(std::memory_order_relaxed)))
      SeekInput(target, rel, p.SeekPositionMode(), AVSEEK_FLAG_ANY);
  } else {
    SeekInput(target, rel, p.SeekPositionMode(), 0);
  }
  p.FSeekReq.store(false, std::memory_order_release);
  p.queue_attachments_req.store(true, std::memory_order_relaxed);
  eof = false;
  // Paused, or still stepping (a step back's picture may be shown before
  // its sound has come): the new position's picture is shown, then the
  // player pauses again. Were a step left to end on the sound alone, the
  // player would pause before the picture of this seek came.
  if (p.FPaused.load(std::memory_order_relaxed) || p.FStep.load(std::memory_order_relaxed) != 0)
    p.StepForward();
}

// The time of what is being presented, in the streams' time (seconds): the
// master clock, never before the current serial's first sound; the picture
// on screen while the sound has none yet; the target of the last seek while
// no clock has caught up with it. NaN before anything was presented.
double TAVReadThread::PresentedTime() const {
  const TAVPlayer& p = *FPlayer;
  double t = p.PresentedClock();
  if (std::isnan(t))
    t = FLastSeekTarget;
  return t;
}

// Moves the input to the key frame at or before Target (microseconds) and
// has the decoders skip the frames before Target, so that playback starts
// exactly there. BackStep: the video decoder may give the picture at Target
// from those it kept (see TDecoder::SkipBefore).
bool TAVReadThread::SeekExactly(int64_t target, bool BackStep) {
  TAVPlayer& p = *FPlayer;
  if (!SeekInput(target, 0, spBackwardRequest, 0))
    return false;
  // No packet of the new serials is queued yet: the decoders learn the
  // skip point before their first frame of it.
  const double seconds = static_cast<double>(target) / 1000000.0;
  if (p.auddec)
    p.auddec->SkipBefore(p.FAudioQ->FSerial.load(std::memory_order_relaxed), seconds);
  const bool attachedPicture = p.FVideoStream && (p.FVideoStream->disposition & AV_DISPOSITION_ATTACHED_PIC);
  if (p.viddec && !attachedPicture)
    p.viddec->SkipBefore(p.FVideoQ->FSerial.load(std::memory_order_relaxed), seconds, BackStep);
  return true;
}

// Makes playback go on from Seconds with what is queued from now on. Left
// to a pending seek, and not tried on real-time inputs; when the input
// cannot seek, reading simply goes on.
void TAVReadThread::ResumeAt(double seconds, bool& eof) {
  TAVPlayer& p = *FPlayer;
  if (std::isnan(seconds) || p.FIsRealTime || p.FSeekReq.load(std::memory_order_acquire))
    return;
  if (!SeekExactly(MicrosecondsOf(seconds)))
    return;
  p.queue_attachments_req.store(true, std::memory_order_relaxed);
  eof = false;
}

bool TAVReadThread::QueueAttachedPicture(AVPacket* pkt) {
  TAVPlayer& p = *FPlayer;
  AVStream* st = p.FVideoStream;
  if (!st || !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
    return true;
  if (AV.av_packet_ref(pkt, &st->attached_pic) < 0)
    return false;
  p.FVideoQ->Put(pkt);
  Forget(pkt);
  p.FVideoQ->put_nullpacket(st->index);
  return true;
}

bool QueuesAreFull(const TQueueLevel& audio, const TQueueLevel& video, const TQueueLevel& subtitle,
                   bool unboundedBuffer) {
  if (!unboundedBuffer && audio.Size + video.Size + subtitle.Size > TAVReadThread::MaxQueueSize)
    return true;
  auto enough = [](const TQueueLevel& q) {
    return q.Packets > TAVReadThread::MinFrames || q.Inactive || q.Aborted;
  };
  return enough(audio) && enough(video) && enough(subtitle);
}

bool TAVReadThread::QueuesFull() const {
  const TAVPlayer& p = *FPlayer;
  auto level = [](const TAVPacketQueue& q, bool inactive) {
    return TQueueLevel{q.FSize, q.FNbPackets, q.FAbortRequest, inactive};
  };
  const bool attachedPicture = p.FVideoStream && (p.FVideoStream->disposition & AV_DISPOSITION_ATTACHED_PIC);
  return QueuesAreFull(level(*p.FAudioQ, p.FAudioStreamIndex < 0),
                       level(*p.FVideoQ, p.FVideoStreamIndex < 0 || attachedPicture),
                       level(*p.FSubtitleQ, p.FSubtitleStreamIndex < 0), infinite_buffer >= 1);
}

// A switch closes the component of that type and opens the new position's
// stream. The packet queue is emptied and reused rather than replaced, so
// that the clock of that type keeps following the serial of the queue in
// use; the new decoder's start opens the queue with a fresh serial.
// As for sound, the stream position is not touched here: the open takes
// the switch flag before it reads the position, so a switch asked for
// meanwhile is served by the next pass and never lost.
void TAVReadThread::SwitchVideoStream() {
  TAVPlayer& p = *FPlayer;
  p.FVideoQ->Abort();
  p.ReleaseVideoComponent();
  p.FVideoQ->Flush();
  if (p.OpenVideoComponent()) {
    p.SetPosition(p.FSavedPosition);
    p.viddec->Thread()->Start();
  } else {
    p.DropVideoStream();
  }
  RunTestHook(EngineTestHooks().AfterVideoSwitchOpened);
  p.RefreshMetadata();
}

// The new stream goes on from the sound being heard, not from where
// reading has got to: the input is read again from there. Otherwise every
// switch would drop what was queued for the old stream and play the new
// one that much later in the medium.
//
// The stream position is not touched here: the application may set it
// again at any moment, and a switch asked for after the open has read it
// sets the flag again for the next pass.
void TAVReadThread::SwitchAudioStream(bool& eof) {
  TAVPlayer& p = *FPlayer;
  p.PauseAudioDevice();
  const double heard = PresentedTime();
  p.FAudioQ->Abort();
  p.ReleaseAudioComponent();
  p.FAudioQ->Flush();
  if (p.FAudioBuf && p.FAudioBufSize > p.audio_buf_index)
    std::memset(p.FAudioBuf, 0, p.FAudioBufSize - p.audio_buf_index);
  if (p.OpenAudioComponent()) {
    ResumeAt(heard, eof);
    p.auddec->Thread()->Start();
  } else {
    p.DropAudioStream();
  }
  p.RefreshMetadata();
  p.ResumeAudioDevice();
}

void TAVReadThread::SwitchSubtitleStream() {
  TAVPlayer& p = *FPlayer;
  p.FSubtitleQ->Abort();
  p.ReleaseSubtitleComponent();
  p.FSubtitleQ->Flush();
  if (p.OpenSubtitleComponent())
    p.FSubtitleThread->Start();
  else
    p.DropSubtitleStream();
  p.RefreshMetadata();
}
