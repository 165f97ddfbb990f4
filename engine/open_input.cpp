// Opening a medium: DoOpen and OpenMediaInput of the player, with the option
// routing, the interrupt callback and the stream choice.
#include "medialib/stream_properties.h"
#include "engine/av_player.h"
#include "engine/av_view.h"
#include "engine/decoder.h"
#include "engine/frame_queue.h"
#include "engine/main_thread_sync.h"
#include "engine/read_thread.h"
#include "engine/refresh_thread.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/codec_options.h"
#include "medialib/packet_queue.h"
#include "protocols/media_registry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

// Serialises the input interrupt checks of all players.
std::mutex GInterruptLock;

} // namespace

void TAVPlayer::DoOpen() {
  const bool inlineOpen = FBlockOpen.load(std::memory_order_relaxed);
  const auto self = std::this_thread::get_id();
  RegisterLoggerThread(self, this);
  try {
    FFormat = nullptr;
    const QString format = FInputFormat.trimmed();
    if (!format.isEmpty()) {
      // A format may name a device: the devices come now.
      LoadAVDevices();
      FFormat = AV.av_find_input_format(format.toUtf8().constData());
    }
    if (!OpenMediaInput())
      throw EAVError("Failed to initialize Video!");
    if (FInitPaused)
      Pause();
    Synchronize(
        [this] {
          if (OnStart && !FAbortRequest.load(std::memory_order_relaxed))
            OnStart(this);
        },
        this);
    UnregisterLoggerThread(self);
    if (FInitPaused)
      StepForward();
    FBlockOpen.store(true, std::memory_order_relaxed);
  } catch (const std::exception& e) {
    FBlockOpen.store(true, std::memory_order_relaxed);
    UnregisterLoggerThread(self);
    const QString message = QString::fromUtf8(e.what());
    if (inlineOpen)
      throw EAVError(("Failed to open the file:" + message + " " + LastErrorMessage()).toStdString());
    {
      std::lock_guard guard(FErrorLock);
      FLastErrorMessage = message.trimmed().isEmpty() ? QStringLiteral("Failed to open the video") : message;
    }
    // An open that CloseMovie cancelled is not a connection error.
    if (!FAbortRequest.load(std::memory_order_relaxed))
      Synchronize([this] { DoConnectionError(); }, this);
  }
}

void TAVPlayer::DoConnectionError() {
  if (OnConnectionError)
    OnConnectionError(this, LastErrorMessage());
}

// Each "name=value" line of Options goes to the codec options, the format
// options or both, by which option class knows the name.
void TAVPlayer::RouteOptions() {
  // Both dictionaries start empty, so options of an earlier open do not carry over.
  AV.av_dict_free(&format_opts);
  AV.av_dict_free(&codec_opts);
  const AVClass* codecClass = AV.avcodec_get_class();
  const AVClass* formatClass = AV.avformat_get_class();
  for (const QString& line : FOptions) {
    // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c". A line without '=' gives
    // an empty value.
    const int eq = line.indexOf('=');
    const QByteArray name = (eq < 0 ? line : line.left(eq)).toUtf8();
    const QByteArray value = (eq < 0 ? QString() : line.mid(eq + 1)).toUtf8();
    auto offer = [&](const AVClass* const* cls, AVDictionary** dict) {
      // The fake-object flag lets the search work on a class pointer without an instance; the
      // children flag also reaches the private options of single codecs and formats.
      const AVOption* o = FindOption(const_cast<const AVClass**>(cls), name.constData(), nullptr, 0,
                                     AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
      // Flag options add up over several lines: "fflags=+genpts" and "fflags=+nobuffer" become
      // "+genpts+nobuffer". For other types the later line replaces the earlier one.
      if (o)
        AV.av_dict_set(dict, name.constData(), value.constData(),
                       o->type == AV_OPT_TYPE_FLAGS ? AV_DICT_APPEND : 0);
    };
    offer(&codecClass, &codec_opts);
    offer(&formatClass, &format_opts);
  }
}

// Opens FIc: through an input format or URL scheme of the player's own
// registry when one matches, otherwise through the library.
void TAVPlayer::OpenInput() {
  const std::string url = FMovie.toUtf8().toStdString();
  TMediaRegistry& registry = TMediaRegistry::Instance();
  TCustomInputFormat customFormat;
  TCustomProtocol protocol;
  // During the open no read is timed by the player: the inactivity limit of
  // the library's protocols and of the player's own schemes holds a stalled
  // connection to Timeout instead.
  const bool timeoutAdded = !AV.av_dict_get(format_opts, "rw_timeout", nullptr, AV_DICT_MATCH_CASE);
  // An rw_timeout from the user's options takes precedence. The option counts in microseconds, so
  // a Timeout of 10 becomes 10000000.
  if (timeoutAdded)
    AV.av_dict_set_int(&format_opts, "rw_timeout", static_cast<int64_t>(Timeout()) * 1000000, 0);
  int rc;
  // An explicitly named input format is tried first, then the URL's scheme, then the library.
  if (!FInputFormat.trimmed().isEmpty() &&
      registry.FindInputFormat(FInputFormat.trimmed().toStdString(), customFormat)) {
    rc = customFormat.Open(&FIc, url, &format_opts);
  } else if (registry.FindProtocolForUrl(url, protocol)) {
    AVIOContext* pb = nullptr;
    rc = protocol.Open(url, AVIO_FLAG_READ, &FIc->interrupt_callback, &format_opts, &pb);
    if (rc >= 0 && pb) {
      // Stored before the library open, so that the handle and its close function stay reachable
      // if that open fails. With AVFMT_FLAG_CUSTOM_IO the library leaves closing pb to the player.
      FCustomIO = pb;
      FCustomIOClose = protocol.Close;
      FIc->pb = pb;
      FIc->flags |= AVFMT_FLAG_CUSTOM_IO;
      rc = AV.avformat_open_input(&FIc, url.c_str(), FFormat, &format_opts);
    } else {
      // The library never saw the context: it is still ours to free.
      AV.avformat_free_context(FIc);
      // A protocol that reports success but delivers no pb must still end in the error branch
      // below.
      rc = rc < 0 ? rc : AVERROR(EINVAL);
    }
  } else {
    rc = AV.avformat_open_input(&FIc, url.c_str(), FFormat, &format_opts);
  }
  // An input that does not use the option leaves it in the dictionary, where OpenMediaInput's
  // check for leftovers would reject it as unknown.
  if (timeoutAdded)
    AV.av_dict_set(&format_opts, "rw_timeout", nullptr, AV_DICT_MATCH_CASE);
  if (rc != 0) {
    // The library frees the context of a failed open.
    FIc = nullptr;
    throw EAVError(FormatMessage("Can not open file %s with error!", FMovie.toStdString()));
  }
}

bool TAVPlayer::OpenMediaInput() {
  FVideoQ = std::make_unique<TAVPacketQueue>(&FFlushPkt, &FEofPkt);
  FAudioQ = std::make_unique<TAVPacketQueue>(&FFlushPkt, &FEofPkt);
  FSubtitleQ = std::make_unique<TAVPacketQueue>(&FFlushPkt, &FEofPkt);
  pictq = std::make_unique<TFrameQueue>(FVideoQ.get(), 4, 1);
  subpq = std::make_unique<TFrameQueue>(FSubtitleQ.get(), 16, 0);
  sampq = std::make_unique<TFrameQueue>(FAudioQ.get(), 9, 1);
  // The clocks follow the new queues before any decoder opens: the audio
  // open starts the mixer effect, which sets the audio clock at once.
  InitClock(vidclk, &FVideoQ->FSerial);
  InitClock(audclk, &FAudioQ->FSerial);
  InitClock(audstart, &FAudioQ->FSerial);
  InitClock(extclk, &extclk.serial);
  audio_clock_serial.store(-1, std::memory_order_relaxed);
  FAudioEndSerial.store(0, std::memory_order_relaxed);

  RouteOptions();

  FIc = AV.avformat_alloc_context();
  if (!FIc)
    throw EAVError("Could not allocate context.");
  FIc->interrupt_callback.callback = InterruptCallback;
  FIc->interrupt_callback.opaque = this;

  bool scanAdded = false;
  if (!AV.av_dict_get(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
    AV.av_dict_set(&format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scanAdded = true;
  }
  OpenInput();
  if (scanAdded)
    AV.av_dict_set(&format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  if (const AVDictionaryEntry* left = AV.av_dict_get(format_opts, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw EAVError(FormatMessage("Option %s not found!", left->key));

  AV.av_format_inject_global_side_data(FIc);

  {
    const unsigned count = FIc->nb_streams;
    AVDictionary** opts = StreamInfoOptions(FIc, codec_opts);
    const int rc = AV.avformat_find_stream_info(FIc, opts);
    FreeStreamInfoOptions(opts, count);
    if (rc < 0)
      return false;
  }

  if (FIc->pb)
    FIc->pb->eof_reached = 0;
  max_frame_duration = 10.0;
  FDroppedPictures.store(0, std::memory_order_relaxed);

  if (FStartTime != AV_NOPTS) {
    int64_t timestamp = FStartTime;
    if (FIc->start_time != AV_NOPTS)
      timestamp += FIc->start_time;
    AV.avformat_seek_file(FIc, -1, INT64_MIN, timestamp, INT64_MAX, 0);
  }

  FIsRealTime = IsRealTime();

  // Stream choice, by stream number.
  int video = -1, audio = -1, subtitle = -1;
  if (!FDisableVideo)
    video = AV.av_find_best_stream(FIc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (!FDisableAudio)
    audio = AV.av_find_best_stream(FIc, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
  if (!FDisableSubtitle && !FDisableVideo)
    subtitle = AV.av_find_best_stream(FIc, AVMEDIA_TYPE_SUBTITLE, -1, audio >= 0 ? audio : video, nullptr, 0);

  // The lists of the input's streams by type, and the chosen positions.
  for (unsigned i = 0; i < FIc->nb_streams; ++i) {
    AVStream* st = FIc->streams[i];
    const int number = static_cast<int>(i);
    auto list = [&](std::vector<int>& numbers, TStreamPropList& props, int chosen, std::atomic<int>& position) {
      props.push_back(std::make_unique<TAVStreamProperties>(st));
      numbers.push_back(number);
      if (number == chosen)
        position = static_cast<int>(numbers.size()) - 1;
    };
    switch (st->codecpar->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
      if (!FDisableVideo)
        list(FVideoIdxList, FVideoPropList, video, FVideoStreamIndex);
      break;
    case AVMEDIA_TYPE_AUDIO:
      if (!FDisableAudio)
        list(FAudioIdxList, FAudioPropList, audio, FAudioStreamIndex);
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      list(FSubtitleIdxList, FSubtitlePropList, subtitle, FSubtitleStreamIndex);
      break;
    default:
      break;
    }
  }
  if (FAudioStreamIndex < 0 && FVideoStreamIndex < 0)
    throw EAVError("Could not open codecs");

  if (FVideoStreamIndex < 0) {
    FVideoStreamIndex = -1;
    FSubtitleStreamIndex = -1;
  } else if (!OpenVideoComponent()) {
    DropVideoStream();
  }
  if (FAudioStreamIndex < 0) {
    FAudioStreamIndex = -1;
  } else {
    // Sound that cannot be played (no device, a stream without rate or
    // channels) does not keep a video from playing.
    bool opened;
    try {
      opened = OpenAudioComponent();
    } catch (const EAVError& e) {
      if (!FVideoStream)
        throw;
      AV.av_log(nullptr, AV_LOG_ERROR, "%s\n", e.what());
      opened = false;
    }
    if (!opened)
      DropAudioStream();
  }
  if (FSubtitleStreamIndex < 0)
    FSubtitleStreamIndex = -1;
  else if (!OpenSubtitleComponent())
    DropSubtitleStream();

  RefreshMetadata();
  RefreshPrograms();
  FindIcyFields();
  // The views are sized on the main thread while the pictures are decoded:
  // the first one, handed over later, finds them sized.
  PostToMainThread([this] { SizeViewsToCover(); }, this);

  // The play range is known before the read thread starts: it tests every
  // packet against Duration.
  const int64_t start = FStartTime == AV_NOPTS ? 0 : FStartTime;
  const int64_t end = FEndTime == AV_NOPTS ? FIc->duration : FEndTime;
  FInfinite = FIc->duration == AV_NOPTS;
  FDuration = static_cast<double>(end - start) / 1000000.0;
  ListChapters();

  FRefreshThread = std::make_unique<TAVRefreshThread>(this);
  FReadThread = std::make_unique<TAVReadThread>(this);
  FPlaying.store(true, std::memory_order_release);
  RegisterLoggerThread(FRefreshThread->ThreadID(), this);
  RegisterLoggerThread(FReadThread->ThreadID(), this);
  return true;
}

void TAVPlayer::SizeViewsToCover() {
  // FMutex guards the cover image, as in PresentCover. Without a cover the size is 0 x 0.
  std::lock_guard guard(FMutex);
  for (IAVView* view : FViewList)
    view->SetVideoSize(FCoverImage.width(), FCoverImage.height());
}

bool TAVPlayer::IsRealTime() const {
  const char* name = FIc->iformat ? FIc->iformat->name : "";
  if (!std::strcmp(name, "rtp") || !std::strcmp(name, "rtsp") || !std::strcmp(name, "sdp"))
    return true;
  // The comparison includes the colon, so a longer scheme that merely begins with "udp" does not
  // match.
  return FIc->pb && (!std::strncmp(FIc->url ? FIc->url : "", "rtp:", 4) ||
                     !std::strncmp(FIc->url ? FIc->url : "", "udp:", 4));
}

// The library asks at every read and at every packet of the stream-info
// search: the check only looks, so that an open in the background goes at
// the speed of one in the foreground and holds the lock all players share
// for no longer than the check.
int TAVPlayer::InterruptCallback(void* opaque) {
  auto* player = static_cast<TAVPlayer*>(opaque);
  std::lock_guard guard(GInterruptLock);
  const int64_t now = AV.av_gettime_relative();
  const int64_t readTime = player->FReadTime.load(std::memory_order_relaxed);
  const bool timedOut =
      readTime != 0 && now - readTime > static_cast<int64_t>(player->Timeout()) * 1000000;
  return player->FAbortRequest.load(std::memory_order_relaxed) || timedOut ? 1 : 0;
}

void TAVPlayer::RefreshMetadata() {
  QStringList lines;
  auto add = [&](const AVDictionary* dict) {
    const AVDictionaryEntry* e = nullptr;
    // Passing the previous entry back in continues the walk, and the empty key matches every
    // entry.
    while ((e = AV.av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX)))
      lines << QString::fromLocal8Bit(e->key) + '=' + QString::fromLocal8Bit(e->value);
  };
  if (FIc)
    add(FIc->metadata);
  for (const AVStream* st : {FVideoStream.get(), FAudioStream.get(), FSubtitleStream.get()})
    if (st)
      add(st->metadata);
  // The list is built without the lock, which is held just for the assignment.
  std::lock_guard guard(FMetadataLock);
  FMetadatas = lines;
}

// The input's chapters in Position's seconds (from the play range's start),
// sorted, those wholly outside the play range left out.
void TAVPlayer::ListChapters() {
  FChapters.clear();
  int64_t base = FStartTime;
  if (base == AV_NOPTS)
    base = InputStartTime();
  if (base == AV_NOPTS)
    base = 0;
  const double origin = static_cast<double>(base) / 1000000.0;
  for (unsigned i = 0; i < FIc->nb_chapters; ++i) {
    const AVChapter* c = FIc->chapters[i];
    // Skipped because a zero denominator would make the conversion to seconds divide by zero.
    if (!c || c->time_base.den <= 0 || c->time_base.num <= 0)
      continue;
    TAVChapter chapter;
    chapter.Start = static_cast<double>(c->start) * av_q2d(c->time_base) - origin;
    chapter.End = static_cast<double>(c->end) * av_q2d(c->time_base) - origin;
    // With a duration of 60, a chapter from -10 to -2 is dropped, and so is one starting at 60. A
    // duration of zero or less turns off the upper test.
    if (!std::isfinite(chapter.Start) || !std::isfinite(chapter.End) || chapter.End < 0 ||
        (FDuration > 0 && chapter.Start >= FDuration))
      continue;
    // A chapter already running when the range begins starts at 0: -10 to 10 becomes 0 to 10.
    chapter.Start = std::max(chapter.Start, 0.0);
    if (const AVDictionaryEntry* title = AV.av_dict_get(c->metadata, "title", nullptr, 0))
      chapter.Title = QString::fromUtf8(title->value).simplified();
    FChapters.push_back(std::move(chapter));
  }
  // Stable, so chapters with equal starts, such as several moved to 0, keep the input's order.
  std::stable_sort(FChapters.begin(), FChapters.end(),
                   [](const TAVChapter& a, const TAVChapter& b) { return a.Start < b.Start; });
}
