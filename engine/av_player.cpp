#include "engine/av_player.h"

#include "engine/av_view.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "engine/keep_awake.h"
#include "engine/main_thread_sync.h"
#include "engine/read_thread.h"
#include "engine/sdl_audio_sink.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/packet_queue.h"
#include "medialib/sdl_api.h"
#include "medialib/stream_properties.h"
#include "protocols/system_entries.h"

#include <QTimer>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Marker texts; markers are recognised by these data pointers.
uint8_t GFlushText[] = "FLUSH";
uint8_t GEofText[] = "EOF";

QString FromLib(const char* text) { return QString::fromLocal8Bit(text ? text : ""); }

} // namespace

int AlignWidth(int w) {
  const int aligned = ((w + 8) >> 4) << 4;
  return aligned <= 16 ? 16 : aligned;
}

// ---------------------------------------------------------------------------
// Open thread

TAVOpenThread::TAVOpenThread(TAVPlayer* APlayer) : TAVThread("quillon-open"), FPlayer(APlayer) { Start(); }

TAVOpenThread::~TAVOpenThread() { WaitFor(); }

void TAVOpenThread::Execute() { FPlayer->DoOpen(); }

// ---------------------------------------------------------------------------
// Life cycle

TAVPlayer::TAVPlayer(QObject* AOwner) : QObject(AOwner), FAudioSink(std::make_unique<TSDLAudioSink>()) {
  InstallSystemEntries();
  LoadAVPlaybackLibraries();
  LoadSDLLibraries();
  PrepareSynchronize();
  FFrameRGB = AV.av_frame_alloc();
  FFlushPkt.data = GFlushText;
  FEofPkt.data = GEofText;

  FTimer = new QTimer(this);
  FTimer->setInterval(30000);
  connect(FTimer, &QTimer::timeout, this, &TAVPlayer::ActivityTimerTimer);
  FTimer->start();
  FStateTimer = new QTimer(this);
  FStateTimer->setInterval(50);
  connect(FStateTimer, &QTimer::timeout, this, &TAVPlayer::StateTimerTimer);
}

TAVPlayer::~TAVPlayer() {
  delete FTimer;
  FTimer = nullptr;
  // Whatever an open left behind (threads included) goes, also after an
  // open that failed or is still running.
  if (HasMedium() || Playing())
    CloseMovie();
  DropPostedCalls(this);
  delete FStateTimer;
  FStateTimer = nullptr;
  AV.av_freep(&FAudioBuf1);
  {
    std::lock_guard guard(FMutex);
    FViewList.clear();
  }
  AV.av_frame_free(&FFrameRGB);
  AV.av_dict_free(&codec_opts);
}

// The open thread is looked at first: while there is one, it may be writing
// the rest (the host's thread wrote them itself otherwise).
bool TAVPlayer::HasMedium() const {
  return FOpenThread || FIc || FReadThread || FRefreshThread || FVideoQ || FAudioQ || FSubtitleQ || pictq;
}

// ---------------------------------------------------------------------------
// Views

void TAVPlayer::RegisterView(IAVView* AView) {
  {
    std::lock_guard guard(FMutex);
    FViewList.push_back(AView);
    FViewsConvert = std::all_of(FViewList.begin(), FViewList.end(), [](IAVView* v) { return v->ConvertsPictures(); });
  }
  if (VideoWidth() > 0 && VideoHeight() > 0)
    AView->SetVideoSize(AlignWidth(VideoWidth()), VideoHeight());
  ViewsChanged();
}

bool TAVPlayer::WantNativePictures() const {
  if (!FRGBMode || FHostTakesPictures.load(std::memory_order_relaxed))
    return false;
  std::lock_guard guard(FMutex);
  return FViewsConvert;
}

// The video thread rebuilds its graph at the next picture; the pictures of
// the other kind still queued are dropped then, and DrawToView skips them
// for a view that cannot take them meanwhile.
void TAVPlayer::ViewsChanged() {
  if (FVideoStream && WantNativePictures() != NativePictures())
    FVideoFiltersChanged.store(true, std::memory_order_release);
}

std::vector<IAVView*> TAVPlayer::Views() const {
  std::lock_guard guard(FMutex);
  return FViewList;
}

void TAVPlayer::UnRegisterView(IAVView* AView) {
  {
    std::lock_guard guard(FMutex);
    auto it = std::find(FViewList.begin(), FViewList.end(), AView);
    if (it != FViewList.end())
      FViewList.erase(it);
    FViewsConvert = !FViewList.empty() &&
                    std::all_of(FViewList.begin(), FViewList.end(), [](IAVView* v) { return v->ConvertsPictures(); });
  }
  ViewsChanged();
}

QImage TAVPlayer::CoverImage() const {
  std::lock_guard guard(FMutex);
  return FCoverImage;
}

void TAVPlayer::SetCoverImage(const QImage& Value) {
  std::lock_guard guard(FMutex);
  // Kept in the pictures' byte order (R, G, B, A), so that views copy it as
  // they copy pictures.
  FCoverImage = Value.isNull() ? QImage() : Value.convertToFormat(QImage::Format_RGBA8888);
  for (IAVView* view : FViewList)
    view->SetVideoSize(FCoverImage.width(), FCoverImage.height());
}

// ---------------------------------------------------------------------------
// Opening and closing

void TAVPlayer::OpenMovie(const QString& AMovie, bool Paused, bool Block) {
  // A failed open leaves its input and queues behind; they go here too, so
  // that nothing of an earlier medium outlives the next open.
  if (HasMedium() || Playing())
    CloseMovie();
  FClosed = false;
  FAbortRequest.store(false, std::memory_order_relaxed);
  DropMediumRequests();
  FMovie = AMovie;
  FHostTakesPictures.store(static_cast<bool>(OnVideoDisplay), std::memory_order_relaxed);
  FInitPaused = Paused;
  FBlockOpen.store(Block, std::memory_order_relaxed);
  if (Block)
    DoOpen();
  else
    FOpenThread = std::make_unique<TAVOpenThread>(this);
  FStateTimer->start();
}

QStringList TAVPlayer::Metadatas() const {
  std::lock_guard guard(FMetadataLock);
  return FMetadatas;
}

void TAVPlayer::AbortQueues() {
  for (TAVPacketQueue* q : {FVideoQ.get(), FAudioQ.get(), FSubtitleQ.get()})
    if (q)
      q->Abort();
}

void TAVPlayer::CloseMovie() {
  if (FClosed)
    return;
  FClosed = true;
  const auto self = std::this_thread::get_id();
  RegisterLoggerThread(self, this);
  try {
    FAbortRequest.store(true, std::memory_order_relaxed);
    // Called from an event handler inside a hand-over of this player (a
    // picture delivery, OnStart): the worker waiting for that hand-over
    // goes on, sees the abort and ends.
    if (IsMainThread())
      ReleaseSynchronizeCallers(this);
    // The open thread ends first: until it has, it may still be creating
    // the read and refresh threads.
    if (FOpenThread) {
      FOpenThread->WaitFor();
      FOpenThread.reset();
    }
    continue_read_thread->notify_all();
    for (std::unique_ptr<TAVThread>* thread : {&FReadThread, &FRefreshThread}) {
      if (*thread) {
        UnregisterLoggerThread((*thread)->ThreadID());
        (*thread)->WaitFor();
        thread->reset();
      }
    }
    AbortQueues();
    CloseVideoComponent();
    CloseAudioComponent();
    CloseSubtitleComponent();
    AV.av_frame_free(&FFrameCover);
    // The clocks no longer follow the queues that go now: Position and the
    // clocks read their serials.
    InitClock(vidclk, nullptr);
    InitClock(audclk, nullptr);
    InitClock(audstart, nullptr);
    FAudioQ.reset();
    FVideoQ.reset();
    FSubtitleQ.reset();
    if (pictq) {
      for (int i = 0; i < 4; ++i) {
        AV.av_frame_free(&pictq->queue[i].bmp);
        pictq->queue[i].width = 0;
        pictq->queue[i].height = 0;
      }
    }
    // What the medium's threads left for the main thread to do for it.
    DropPostedCalls(this);
    for (IAVView* view : Views())
      view->SetVideoSize(0, 0);
    pictq.reset();
    subpq.reset();
    sampq.reset();
    FVideoIdxList.clear();
    FAudioIdxList.clear();
    FSubtitleIdxList.clear();
    FVideoPropList.clear();
    FAudioPropList.clear();
    FSubtitlePropList.clear();
    FChapters.clear();
    {
      std::lock_guard guard(FProgramLock);
      FPrograms.clear();
    }
    {
      std::lock_guard guard(FIcyLock);
      for (TIcyText* icy : {&FIcyHeader, &FIcyMeta}) {
        icy->Field = nullptr;
        icy->Raw.clear();
        icy->Text.clear();
      }
    }
    FreeVideoGraph();
    filt_out = nullptr;
    filt_src = nullptr;
    AV.av_dict_free(&format_opts);
    if (FIc)
      AV.avformat_close_input(&FIc);
    FIc = nullptr;
    if (FCustomIO && FCustomIOClose)
      FCustomIOClose(FCustomIO);
    FCustomIO = nullptr;
    FCustomIOClose = nullptr;
    DropMediumRequests();
    FPaused.store(false, std::memory_order_relaxed);
    FPlaying.store(false, std::memory_order_release);
    FStateTimer->stop();
    FAudioBufSize = 0;
    audio_buf_index = 0;
    FFps = 0;
    FFrameNumber = 0;
  } catch (...) {
    UnregisterLoggerThread(self);
    throw;
  }
  UnregisterLoggerThread(self);
}

// The requests the host made of the medium that is closing: a seek, a step
// and stream switches the read thread has not served yet go with it, and
// never reach the next medium.
void TAVPlayer::DropMediumRequests() {
  FSeekReq.store(false, std::memory_order_relaxed);
  FSeekPos.store(AV_NOPTS, std::memory_order_relaxed); // no seek of this medium yet
  FSeekRel.store(0, std::memory_order_relaxed);
  FSeekExact.store(false, std::memory_order_relaxed);
  FSeekBackStep.store(false, std::memory_order_relaxed);
  FStep.store(0, std::memory_order_relaxed);
  FVideoStreamChanged.store(false, std::memory_order_relaxed);
  FAudioStreamChanged.store(false, std::memory_order_relaxed);
  FSubtitleStreamChanged.store(false, std::memory_order_relaxed);
  queue_attachments_req.store(false, std::memory_order_relaxed);
}

void TAVPlayer::FreeVideoGraph() {
  AV.avfilter_graph_free(&video_graph);
  filt_src = nullptr;
  filt_out = nullptr;
}

// ---------------------------------------------------------------------------
// Playback control


bool TAVPlayer::AudioPlaying() const {
  return FAudioStream && FAudioEndSerial.load(std::memory_order_acquire) != FAudioQ->FSerial.load(std::memory_order_relaxed);
}

// Once the sound has ended, the audio clock stands at its last sample (the
// device's callback keeps giving silence): the pictures that follow are
// timed against the external clock, which takes over where the sound
// stopped. A seek starts a new serial, and the audio clock leads again.
int TAVPlayer::MasterSyncType() const {
  switch (ClockType()) {
  case clVideo: {
    // A cover picture is shown once and keeps no time: the sound does.
    const AVStream* video = FVideoStream.get();
    return video && !(video->disposition & AV_DISPOSITION_ATTACHED_PIC) ? 1 : AudioPlaying() ? 0 : 2;
  }
  case clExternal:
    return 2;
  case clAudio:
  default:
    return AudioPlaying() ? 0 : 2;
  }
}

double TAVPlayer::get_master_clock() const {
  switch (MasterSyncType()) {
  case 0:
    return ClockTime(audclk);
  case 1:
    return ClockTime(vidclk);
  default:
    return ClockTime(extclk);
  }
}

// The audio clock reads what the device is heard playing: the sound written
// two device buffers before (FillAudio), about 90 ms on a 44.1 kHz device.
// Right after a seek that is still what came before it, and the clock reads
// up to that much before the seek's first sample while the target's picture
// is shown at once. A seek made while paused plays the first chunk of its
// sound on the step that shows its picture, when the sound is decoded
// first, and pauses again with the clock held there. The pictures are timed
// against the master clock as it is (they wait for the target's sound to be
// heard); what is reported as presented starts where the serial's sound
// starts.
double TAVPlayer::PresentedClock() const {
  double clock = get_master_clock();
  const double start = ClockStamp(audstart);
  if (clock < start)
    clock = start;
  if (std::isnan(clock))
    clock = ClockTime(vidclk);
  return clock;
}

// Pause, Play and StepForward read and change the pause state and the step
// bits as one, under the pause lock, as the refresh thread and the audio
// device's callback do when a step ends.
void TAVPlayer::Pause() {
  std::lock_guard pause(FPauseLock);
  if (!FPaused.load(std::memory_order_relaxed))
    TogglePauseLocked();
  FStep.store(0, std::memory_order_relaxed);
}

void TAVPlayer::Play() {
  std::lock_guard pause(FPauseLock);
  if (FPaused.load(std::memory_order_relaxed))
    TogglePauseLocked();
  FStep.store(0, std::memory_order_relaxed);
}

void TAVPlayer::StepBackward() {
  if (!FIc || !FVideoStream || FSeekReq.load(std::memory_order_acquire))
    return;
  Pause();
  // The picture on screen: the paused video clock holds its time.
  const double shown = ClockTime(vidclk);
  if (std::isnan(shown))
    return;
  const double rate = VideoFrameRate();
  const double length = rate > 0 ? 1.0 / rate : 0.04;
  const int64_t inputStart = InputStartTime();
  const double first = inputStart != AV_NOPTS ? static_cast<double>(inputStart) / 1000000.0 : 0.0;
  if (shown - 0.5 * length < first)
    return; // the first picture is on screen
  // The decoders skip every picture before the target: half a picture's
  // length before the previous one lands on it whatever the rounding of
  // the times.
  const double target = std::max(shown - 1.5 * length, first);
  StreamSeek(MicrosecondsOf(target), MicrosecondsOf(target - shown), true, true);
}

void TAVPlayer::StepForward() {
  int bits = 0;
  if (FVideoStream)
    bits |= 2;
  // Sound that has ended takes no step: its bit would never clear.
  if (AudioPlaying())
    bits |= 1;
  std::lock_guard pause(FPauseLock);
  if (FPaused.load(std::memory_order_relaxed))
    TogglePauseLocked();
  FStep.fetch_or(bits, std::memory_order_relaxed);
}

bool TAVPlayer::Playing() const { return FPlaying.load(std::memory_order_acquire); }

void TAVPlayer::MarkPlaybackFinished() { FPlaybackFinished.store(true, std::memory_order_relaxed); }

// The frame queues keep the last item they gave out: more than one means
// that pictures or sound decoded before the end are still to be presented.
bool TAVPlayer::EndPresented() const {
  auto waiting = [](const TFrameQueue* q) { return q && q->size.load(std::memory_order_acquire) > 1; };
  return !(FVideoStream && waiting(pictq.get())) && !(FAudioStream && waiting(sampq.get()));
}

// The end is raised once what was decoded before it has been presented: a
// loop would otherwise start again without the last pictures and sound.
void TAVPlayer::StateTimerTimer() {
  if (FPlaybackFinished.load(std::memory_order_relaxed) && Playing()) {
    if (!EndPresented())
      return;
    FPlaybackFinished.store(false, std::memory_order_relaxed);
    if (OnPlaybackFinished)
      OnPlaybackFinished(this);
    if (Loop())
      SetPosition(0);
  }
  FPlaybackFinished.store(false, std::memory_order_relaxed);
}

void TAVPlayer::ActivityTimerTimer() {
  if (Playing())
    DeclareUserActivity();
}

// ---------------------------------------------------------------------------
// Position and seeking

int64_t TAVPlayer::InputStartTime() const { return FIc ? FIc->start_time : AV_NOPTS; }

double TAVPlayer::Position() const {
  int64_t start = FStartTime;
  if (start == AV_NOPTS)
    start = InputStartTime();
  if (start == AV_NOPTS)
    start = 0;
  const double limit = FDuration >= 0 ? FDuration : DBL_MAX;
  // Right after a seek the master clock has no time until the sound plays
  // again (or at all while paused), and then reads before the target until
  // the target's sound is heard: the time starts at the serial's first
  // sound; the picture on screen tells the time while there is none, else
  // the seek's target, rather than the start of the medium.
  double clock = FIc ? PresentedClock() : NAN;
  if (std::isnan(clock) && FIc) {
    const int64_t target = FSeekPos.load(std::memory_order_relaxed);
    if (target != AV_NOPTS)
      clock = static_cast<double>(target) / 1000000.0;
  }
  if (std::isnan(clock))
    clock = 0;
  const double p = std::min(clock - static_cast<double>(start) / 1000000.0, limit);
  return p > 0 ? p : 0;
}

void TAVPlayer::SetPosition(double Value) {
  SeekToPosition(Value, false);
}

void TAVPlayer::SetPositionExact(double Value) {
  SeekToPosition(Value, true);
}

void TAVPlayer::SeekToPosition(double Value, bool Exact) {
  if (!FIc || std::isnan(Value))
    return;
  double cur = Position();
  const int64_t inputStart = InputStartTime();
  if (inputStart != AV_NOPTS && static_cast<double>(inputStart) / 1000000.0 > cur)
    cur = static_cast<double>(inputStart) / 1000000.0;
  int64_t base = FStartTime;
  if (base == AV_NOPTS)
    base = inputStart;
  if (base == AV_NOPTS)
    base = 0;
  const double target = static_cast<double>(base) / 1000000.0 + Value;
  const double here = static_cast<double>(base) / 1000000.0 + cur;
  StreamSeek(MicrosecondsOf(target), MicrosecondsOf(target - here), Exact);
}

void TAVPlayer::StreamSeek(int64_t pos, int64_t rel, bool Exact, bool BackStep) {
  if (pos == AV_NOPTS || FSeekReq.load(std::memory_order_acquire))
    return;
  FSeekExact.store(Exact, std::memory_order_relaxed);
  FSeekBackStep.store(Exact && BackStep, std::memory_order_relaxed);
  FSeekPos.store(pos, std::memory_order_relaxed);
  FSeekRel.store(rel, std::memory_order_relaxed);
  FSeekReq.store(true, std::memory_order_release);
  continue_read_thread->notify_one();
}

// ---------------------------------------------------------------------------
// Streams

int TAVPlayer::StreamNumber(const std::vector<int>& list, int position) {
  return position >= 0 && position < static_cast<int>(list.size()) ? list[static_cast<size_t>(position)] : -1;
}

// A stream position must name an entry of its list, or be -1 for none: the
// read thread switches to exactly this value.
void TAVPlayer::SetVideoStreamIndex(int Value) {
  if (Value == FVideoStreamIndex)
    return;
  if (Value < -1 || Value >= VideoStreamCount())
    throw EAVError("Invalid Video Stream Index");
  FVideoStreamIndex = Value;
  FSavedPosition = Position();
  FVideoStreamChanged.store(true, std::memory_order_release);
}

void TAVPlayer::SetAudioStreamIndex(int Value) {
  if (Value == FAudioStreamIndex)
    return;
  if (Value < -1 || Value >= AudioStreamCount())
    throw EAVError("Invalid Audio Stream Index");
  FAudioStreamIndex = Value;
  FAudioStreamChanged.store(true, std::memory_order_release);
}

void TAVPlayer::SetSubtitleStreamIndex(int Value) {
  if (Value == FSubtitleStreamIndex)
    return;
  FSubtitleStreamIndex = Value;
  FSubtitleStreamChanged.store(true, std::memory_order_release);
}

// The size is the video graph's output size once the video thread has built
// its graph, the decoder's before; the graph and the decoder belong to the
// decoding threads, which publish what hosts read here.
int TAVPlayer::VideoWidth() const {
  if (FVideoStreamIndex == -1)
    return 0;
  std::lock_guard guard(FVideoInfoLock);
  return FVideoInfoWidth;
}

int TAVPlayer::VideoHeight() const {
  if (FVideoStreamIndex == -1)
    return 0;
  std::lock_guard guard(FVideoInfoLock);
  return FVideoInfoHeight;
}

int TAVPlayer::VideoPixelFormat() const {
  if (FVideoStreamIndex == -1)
    return -1;
  std::lock_guard guard(FVideoInfoLock);
  return FVideoInfoFormat;
}

void TAVPlayer::PublishVideoInfo(int Width, int Height, int SourceFormat) {
  std::lock_guard guard(FVideoInfoLock);
  FVideoInfoWidth = Width;
  FVideoInfoHeight = Height;
  FVideoInfoFormat = SourceFormat;
}

double TAVPlayer::VideoFrameRate() const {
  return FVideoStream ? av_q2d(FVideoStream->r_frame_rate) : 0;
}

// ---------------------------------------------------------------------------
// Programs and protocol-level metadata

namespace {

const char* FirstMetadataValue(const AVDictionary* dict) {
  const AVDictionaryEntry* e = AV.av_dict_get(dict, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  return e && e->value ? e->value : "";
}

int StreamType(const AVFormatContext* ic, unsigned number) {
  return number < ic->nb_streams ? ic->streams[number]->codecpar->codec_type : AVMEDIA_TYPE_UNKNOWN;
}

} // namespace

// Run by the opening thread, then after each read by the reading thread:
// only those write the copy, one after the other, so comparing with it
// needs no lock. It is replaced only when the input's table changed.
void TAVPlayer::RefreshPrograms() {
  const unsigned count = FIc ? FIc->nb_programs : 0;
  bool same = count == FPrograms.size();
  for (unsigned i = 0; same && i < count; ++i) {
    const AVProgram* program = FIc->programs[i];
    const TProgramEntry& entry = FPrograms[i];
    same = entry.Name == FirstMetadataValue(program->metadata) && entry.Streams.size() == program->nb_stream_indexes;
    for (unsigned k = 0; same && k < program->nb_stream_indexes; ++k) {
      const unsigned number = program->stream_index[k];
      same = entry.Streams[k] == std::pair<int, int>(static_cast<int>(number), StreamType(FIc, number));
    }
  }
  if (same)
    return;
  std::vector<TProgramEntry> table(count);
  for (unsigned i = 0; i < count; ++i) {
    const AVProgram* program = FIc->programs[i];
    table[i].Name = FirstMetadataValue(program->metadata);
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      table[i].Streams.emplace_back(static_cast<int>(program->stream_index[k]),
                                    StreamType(FIc, program->stream_index[k]));
  }
  std::lock_guard guard(FProgramLock);
  FPrograms.swap(table);
}

int TAVPlayer::ProgramCount() const {
  std::lock_guard guard(FProgramLock);
  return static_cast<int>(FPrograms.size());
}

void TAVPlayer::SetProgramIndex(int Value) {
  std::vector<std::pair<int, int>> streams;
  {
    std::lock_guard guard(FProgramLock);
    if (Value < 0 || Value >= static_cast<int>(FPrograms.size()))
      return;
    streams = FPrograms[static_cast<size_t>(Value)].Streams;
  }
  int audio = -1;
  int subtitle = -1;
  auto position = [](const std::vector<int>& list, int number) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == number)
        return static_cast<int>(i);
    return -1;
  };
  for (const auto& [number, type] : streams) {
    switch (type) {
    case AVMEDIA_TYPE_AUDIO:
      audio = position(FAudioIdxList, number);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      subtitle = position(FSubtitleIdxList, number);
      break;
    default:
      break;
    }
  }
  SetAudioStreamIndex(audio);
  SetSubtitleStreamIndex(subtitle);
}

QString TAVPlayer::GetProgramName(int index) const {
  std::lock_guard guard(FProgramLock);
  if (index < 0 || index >= static_cast<int>(FPrograms.size()))
    return {};
  return FromLib(FPrograms[static_cast<size_t>(index)].Name.c_str());
}

void* TAVPlayer::GetProtocol() const { return FIc && FIc->pb ? FIc->pb->opaque : nullptr; }

bool TAVPlayer::IsStreamed() const {
  return GetProtocol() && !(FIc->pb->seekable & AVIO_SEEKABLE_NORMAL);
}

namespace {

// Where the protocol keeps its string option of that name, reached from the
// I/O context through its children (the protocol handle and its private
// data); null when it has no such option.
const char* const* ProtocolStringField(AVFormatContext* ic, const char* name) {
  if (!ic || !ic->pb || !ic->pb->opaque)
    return nullptr;
  void* target = nullptr;
  const AVOption* o = AV.av_opt_find2(ic->pb, name, nullptr, 0, AV_OPT_SEARCH_CHILDREN, &target);
  if (!o || !target || o->type != AV_OPT_TYPE_STRING)
    return nullptr;
  return reinterpret_cast<const char* const*>(static_cast<const uint8_t*>(target) + o->offset);
}

} // namespace

// Run by the opening thread once the input is open.
void TAVPlayer::FindIcyFields() {
  for (TIcyText* icy : {&FIcyHeader, &FIcyMeta})
    icy->Field = ProtocolStringField(FIc, icy->Option);
  RefreshIcy();
}

// Run by the opening thread, then after each read by the reading thread:
// the protocol changes its strings only inside those threads' calls.
void TAVPlayer::RefreshIcy() {
  for (TIcyText* icy : {&FIcyHeader, &FIcyMeta}) {
    if (!icy->Field)
      continue;
    const char* value = *icy->Field ? *icy->Field : "";
    if (icy->Raw == value)
      continue;
    icy->Raw = value;
    const QString text = FromLib(value);
    std::lock_guard guard(FIcyLock);
    icy->Text = text;
  }
}

QString TAVPlayer::GetShoutcastMetaHeader() const {
  std::lock_guard guard(FIcyLock);
  return FIcyHeader.Text;
}

QString TAVPlayer::GetShoutcastMeta() const {
  std::lock_guard guard(FIcyLock);
  return FIcyMeta.Text;
}

// ---------------------------------------------------------------------------
// Properties

QString TAVPlayer::VideoFilters() const {
  std::lock_guard guard(FFiltersLock);
  return FVideoFilters;
}

void TAVPlayer::SetVideoFilters(const QString& Value) {
  std::lock_guard guard(FFiltersLock);
  if (Value == FVideoFilters)
    return;
  FVideoFilters = Value;
  FVideoFiltersChanged.store(true, std::memory_order_release);
}

QString TAVPlayer::AudioFilters() const {
  std::lock_guard guard(FFiltersLock);
  return FAudioFilters;
}

void TAVPlayer::SetAudioFilters(const QString& Value) {
  std::lock_guard guard(FFiltersLock);
  if (Value == FAudioFilters)
    return;
  FAudioFilters = Value;
  FAudioFiltersChanged.store(true, std::memory_order_release);
}

void TAVPlayer::SetVolume(double Value) {
  if (Value > 1)
    Value = 1.0;
  else if (!(Value >= 0)) // below 0, or not a number
    Value = 0;
  FVolume.store(Value, std::memory_order_relaxed);
}

QString TAVPlayer::LastErrorMessage() const {
  std::lock_guard guard(FErrorLock);
  return FLastErrorMessage;
}

// ---------------------------------------------------------------------------
// Logging

void TAVPlayer::AVLog(int Level, const QString& Message) {
  if (Level <= AV_LOG_ERROR) {
    std::lock_guard guard(FErrorLock);
    FLastErrorMessage = Message;
  }
  if (OnLog)
    OnLog(this, Level, Message);
}

int TAVPlayer::AVLogLevel() { return LogLevelToLibLevel(LogLevel()); }

void TAVPlayer::WorkerFailed(const char* Thread, const QString& Message) {
  const QString text = QStringLiteral("%1 stopped: %2").arg(QString::fromLatin1(Thread), Message);
  if (AV_LOG_ERROR <= AVLogLevel()) {
    AVLog(AV_LOG_ERROR, text);
  } else {
    std::lock_guard guard(FErrorLock);
    FLastErrorMessage = text;
  }
}
