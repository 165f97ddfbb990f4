/*
 * Queues copies of encoded packets between a writing thread and a consumer. The library calls
 * WriteLivePacket, which converts the times and passes the packet to AddPacket; that call clones
 * it into the video or audio list and then runs the handler. The consumer takes a pointer from
 * GetFrame and gives it back through ReleasePkt, which also lets a waiting producer go on. One
 * recursive mutex guards the lists, limits and flags.
 */
#include "protocols/live_muxer.h"

#include <algorithm>

TLiveMuxer::~TLiveMuxer() {
  // The process-wide muxer goes at exit; libraries unloaded before it leave
  // its packets to the end of the process.
  if (!AV.av_packet_free)
    return;
  for (auto* list : {&FH264PktList, &FWavPktList})
    for (AVPacket* pkt : *list)
      AV.av_packet_free(&pkt);
}

void TLiveMuxer::AddPacket(bool Video, const AVPacket* pkt) {
  std::unique_lock guard(FMutex);
  if (!FActive)
    return;
  std::deque<AVPacket*>& list = List(Video);
  if (static_cast<int>(list.size()) >= (Video ? FMaxVideoPacket : FMaxAudioPacket)) {
    // One wait: for the next release or Clear, then the packet goes in.
    FWaitRelease = true;
    // The count is noted before the wait, so a spurious wakeup goes back to sleep and only a
    // release or Clear made after this point ends it. The wait gives up the mutex, which lets the
    // consumer get in.
    const uint64_t releases = FReleases;
    FCond.wait(guard, [&] { return FReleases != releases; });
    FWaitRelease = false;
  }
  AVPacket* copy = AV.av_packet_clone(pkt);
  if (!copy)
    return;
  list.push_back(copy);
  // The handler receives the caller's packet, not the listed copy; ReleasePkt matches by pointer
  // and so needs the one from GetFrame.
  DoPublishFrame(Video, const_cast<AVPacket*>(pkt));
}

void TLiveMuxer::DoPublishFrame(bool Video, AVPacket* pkt) {
  if (FOnFrame)
    FOnFrame(this, Video, pkt);
}

void TLiveMuxer::GetFrame(bool Video, AVPacket*& pkt, uint8_t*& FrameBuffer, uint32_t& FrameSize, int64_t& Pts,
                          int& Duration) {
  std::lock_guard guard(FMutex);
  const std::deque<AVPacket*>& list = List(Video);
  pkt = list.empty() ? nullptr : list.front();
  if (!pkt)
    return;
  // A 100-byte video packet is offered as 96 bytes from offset 4; one of 3 bytes gives size 0. The
  // bytes belong to the listed packet and are valid until it is released or cleared.
  const int skip = Video ? std::min(4, pkt->size) : 0;
  FrameBuffer = pkt->data ? pkt->data + skip : nullptr;
  FrameSize = static_cast<uint32_t>(pkt->size - skip);
  Pts = pkt->pts;
  Duration = static_cast<int>(pkt->duration);
}

void TLiveMuxer::Released() {
  ++FReleases;
  if (FWaitRelease)
    FCond.notify_one();
}

void TLiveMuxer::ReleasePkt(bool Video, AVPacket* pkt) {
  std::lock_guard guard(FMutex);
  std::deque<AVPacket*>& list = List(Video);
  // The pointer is only compared until it is found in the list, so a stale one is never
  // dereferenced.
  const auto it = std::find(list.begin(), list.end(), pkt);
  if (it == list.end())
    return;
  list.erase(it);
  AV.av_packet_free(&pkt);
  Released();
}

void TLiveMuxer::Clear() {
  std::lock_guard guard(FMutex);
  for (auto* list : {&FH264PktList, &FWavPktList}) {
    for (AVPacket* pkt : *list)
      AV.av_packet_free(&pkt);
    list->clear();
  }
  // Counts as one release, even when both lists were already empty.
  Released();
}

int TLiveMuxer::Count(bool Video) {
  std::lock_guard guard(FMutex);
  return static_cast<int>(List(Video).size());
}

void TLiveMuxer::SetOnFrame(TOnPublishFrameEvent Value) {
  std::lock_guard guard(FMutex);
  FOnFrame = std::move(Value);
}

int TLiveMuxer::MaxAudioPacket() {
  std::lock_guard guard(FMutex);
  return FMaxAudioPacket;
}

void TLiveMuxer::SetMaxAudioPacket(int Value) {
  std::lock_guard guard(FMutex);
  FMaxAudioPacket = Value;
}

int TLiveMuxer::MaxVideoPacket() {
  std::lock_guard guard(FMutex);
  return FMaxVideoPacket;
}

void TLiveMuxer::SetMaxVideoPacket(int Value) {
  std::lock_guard guard(FMutex);
  FMaxVideoPacket = Value;
}

bool TLiveMuxer::Active() {
  std::lock_guard guard(FMutex);
  return FActive;
}

void TLiveMuxer::SetActive(bool Value) {
  std::lock_guard guard(FMutex);
  FActive = Value;
}

TLiveMuxer& LiveMuxer() {
  static TLiveMuxer muxer;
  return muxer;
}

int64_t LiveMicroseconds(int64_t Value, AVRational TimeBase) {
  // A zero denominator would divide by zero, so such a value is returned unconverted.
  if (Value == AV_NOPTS_VALUE || TimeBase.den == 0)
    return Value;
  // Exact: a floating-point factor would make 1/1000 s into 999 us.
  const __int128 micro = static_cast<__int128>(Value) * TimeBase.num * 1000000 / TimeBase.den;
  // The 128-bit product cannot overflow, but the result may not fit 64 bits and is then clamped.
  // In range, 3003 at 1/90000 gives 33366.
  if (micro > INT64_MAX)
    return INT64_MAX;
  if (micro <= INT64_MIN)
    return INT64_MIN + 1; // never the no-time value
  return static_cast<int64_t>(micro);
}

namespace {

int WriteLivePacket(AVFormatContext* s, AVPacket* pkt) {
  if (!pkt || pkt->stream_index < 0 || static_cast<unsigned>(pkt->stream_index) >= s->nb_streams)
    return 0;
  const AVStream* st = s->streams[pkt->stream_index];
  const AVMediaType kind = st->codecpar->codec_type;
  if (kind != AVMEDIA_TYPE_VIDEO && kind != AVMEDIA_TYPE_AUDIO)
    return 0;
  // Converts in place before AddPacket clones, so the listed copy and the handler both see
  // microseconds.
  pkt->duration = LiveMicroseconds(pkt->duration, st->time_base);
  pkt->pts = LiveMicroseconds(pkt->pts, st->time_base);
  // May block the library's writing thread while the list is full.
  LiveMuxer().AddPacket(kind == AVMEDIA_TYPE_VIDEO, pkt);
  return 0;
}

AVOutputFormat MakeLiveFormat() {
  AVOutputFormat f{};
  f.name = "live";
  f.audio_codec = AV_CODEC_ID_PCM_S16LE;
  f.video_codec = AV_CODEC_ID_H264;
  f.flags = AVFMT_NOFILE | AVFMT_NOTIMESTAMPS | AVFMT_VARIABLE_FPS;
  f.write_packet = WriteLivePacket;
  return f;
}

} // namespace

const AVOutputFormat& LiveOutputFormat() {
  static const AVOutputFormat format = MakeLiveFormat();
  return format;
}
