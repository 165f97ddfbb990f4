// TAVPlayer: the component that plays one medium at a time.
//
// The host creates it, sets its properties, registers views and calls
// OpenMovie, Pause, Play, StepForward, CloseMovie and Position. Behind that
// surface the player owns its worker threads, queues, decoders, filter
// graphs, input and stream lists.
//
// Threads: the main thread (the host's calls, the timers and every
// hand-over), the open thread, the read thread, the refresh thread, the
// three decoding threads and the audio sink's device thread (FillAudio).
// Locks, in the order they are taken (one held may take only those below):
//   1. FPictqTakeLock
//   2. the audio sink's CallbackLock (process-wide for SDL; held around
//      every FillAudio)
//   3. FPauseLock
//   4. a clock's own lock, a packet or frame queue's own lock
// FVideoInfoLock, FFiltersLock, FMetadataLock, FProgramLock, FIcyLock,
// FErrorLock and FMutex are leaves: nothing is taken while one is held.
#pragma once

#include "engine/atomic_ptr.h"
#include "engine/audio_sink.h"
#include "engine/av_thread.h"
#include "engine/clock.h"
#include "medialib/audio_params.h"
#include "medialib/av_log_bridge.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVDictionary;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVInputFormat;
struct AVIOContext;
struct SwrContext;
struct AVStream;
class QTimer;
class IAVView;
class TAVPacketQueue;
class TAVStreamProperties;
class TDecoder;
class TFrameQueue;
struct TVideoFrame;
class TAVPlayer;

enum TAVClock { clAudio, clVideo, clExternal };
enum TAVSeekMode { smKeyFrame, smAnyFrame };
enum TAVSeekPositionMode : int { spDefault, spForwardRequest, spBackwardRequest };

// Event handler types; the sender is always the player.
using TNotifyEvent = std::function<void(TAVPlayer* Sender)>;
using TAVLogEvent = std::function<void(TAVPlayer* Sender, int level, const QString& Log)>;
using TAVErrorEvent = std::function<void(TAVPlayer* Sender, const QString& Error)>;
using TAVOnAudioBufferEvent = std::function<void(TAVPlayer* Sender, uint8_t* AudioBuf, int DataSize)>;
using TVideoDisplayEvent = std::function<void(TAVPlayer* Sender, AVFrame* AFrame)>;
using TOnSubtitleEvent = std::function<void(TAVPlayer* Sender, const QString& text, const QString& ass)>;

// A microsecond time without a value.
inline constexpr int64_t AV_NOPTS = INT64_MIN;

// A chapter of the open medium: where it starts and ends, in seconds of
// Position, and its title (empty when the medium names none).
struct TAVChapter {
  double Start = 0;
  double End = 0;
  QString Title;
};

// A width rounded to the nearest multiple of 16 (ties up), at least 16.
int AlignWidth(int w);

class TAVOpenThread : public TAVThread {
public:
  explicit TAVOpenThread(TAVPlayer* APlayer);
  ~TAVOpenThread() override;

protected:
  void Execute() override;

private:
  TAVPlayer* FPlayer;
};

class TAVPlayer : public QObject, public IAVLogger {
  Q_OBJECT
  friend class TAVOpenThread;
  friend class TAVReadThread;
  friend class TAVRefreshThread;
  friend class TAVVideoThread;
  friend class TAVAudioThread;
  friend class TAVSubtitleThread;
  friend struct TAVPlayerInspector; // white-box checks in the tests

public:
  explicit TAVPlayer(QObject* AOwner = nullptr);
  ~TAVPlayer() override;

  // --- operations -------------------------------------------------------
  void RegisterView(IAVView* AView);
  void UnRegisterView(IAVView* AView);
  void OpenMovie(const QString& AMovie, bool Paused = false, bool Block = true);
  void CloseMovie();
  void Pause();
  void Play();
  void StepForward();
  // Shows the picture before the one on screen, exactly (the input goes
  // back to the key frame before it and decodes forward; the picture is
  // shown at once when the decoder kept it from the seek that got here),
  // and stays paused; nothing happens without video or while a seek is
  // pending.
  void StepBackward();
  // Exact: this seek shows the picture at pos itself, as smAnyFrame does
  // for every seek. BackStep (with Exact): the picture before the one shown,
  // which the video decoder may still hold from the seek that got there.
  void StreamSeek(int64_t pos, int64_t rel, bool Exact = false, bool BackStep = false);
  // The protocol-level handle of the input (its I/O context's opaque value).
  void* GetProtocol() const;
  QString GetShoutcastMetaHeader() const;
  QString GetShoutcastMeta() const;
  void SetProgramIndex(int Value);
  QString GetProgramName(int index) const;

  // Called by a decoder that took the end marker (on its thread).
  virtual void MarkPlaybackFinished();
  // Called on a worker thread that ends on a failure: the message goes to
  // the log at error level (OnLog, on that thread) and to LastErrorMessage.
  void WorkerFailed(const char* Thread, const QString& Message);

  // --- IAVLogger --------------------------------------------------------
  void AVLog(int Level, const QString& Message) override;
  int AVLogLevel() override;

  // --- published properties --------------------------------------------
  QString InputFormat() const { return FInputFormat; }
  void SetInputFormat(const QString& Value) { FInputFormat = Value; }
  int ThreadCount() const { return FThreadCount; }
  void SetThreadCount(int Value) { FThreadCount = Value; }
  QString VideoFilters() const;
  void SetVideoFilters(const QString& Value);
  QString AudioFilters() const;
  void SetAudioFilters(const QString& Value);
  bool FrameDrop() const { return FFrameDrop.load(std::memory_order_relaxed); }
  // Pictures of the open medium decoded but never shown because they came
  // too late (dropped before filtering, or skipped when due); 0 at an open.
  int64_t DroppedPictures() const { return FDroppedPictures.load(std::memory_order_relaxed); }
  void SetFrameDrop(bool Value) { FFrameDrop.store(Value, std::memory_order_relaxed); }
  double Volume() const { return FVolume.load(std::memory_order_relaxed); }
  void SetVolume(double Value);
  TAVLogLevel LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
  void SetLogLevel(TAVLogLevel Value) { FLogLevel.store(Value, std::memory_order_relaxed); }
  QStringList Options() const { return FOptions; }
  void SetOptions(const QStringList& Value) { FOptions = Value; }
  QImage CoverImage() const;
  void SetCoverImage(const QImage& Value);
  TAVClock ClockType() const { return FClockType.load(std::memory_order_relaxed); }
  void SetClockType(TAVClock Value) { FClockType.store(Value, std::memory_order_relaxed); }
  bool DisableVideo() const { return FDisableVideo; }
  void SetDisableVideo(bool Value) { FDisableVideo = Value; }
  bool DisableAudio() const { return FDisableAudio; }
  void SetDisableAudio(bool Value) { FDisableAudio = Value; }
  bool DisableSubtitle() const { return FDisableSubtitle; }
  void SetDisableSubtitle(bool Value) { FDisableSubtitle = Value; }
  bool RGBMode() const { return FRGBMode; }
  void SetRGBMode(bool Value) { FRGBMode = Value; }
  // Whether the video graph was last built to give the views pictures in
  // their native format rather than RGBA (see IAVView::ConvertsPictures).
  bool NativePictures() const { return FNativePictures.load(std::memory_order_acquire); }
  bool HardwareAccelerated() const { return FHardwareAccelerated; }
  void SetHardwareAccelerated(bool Value) { FHardwareAccelerated = Value; }
  bool Loop() const { return FLoop.load(std::memory_order_relaxed); }
  void SetLoop(bool Value) { FLoop.store(Value, std::memory_order_relaxed); }
  int Timeout() const { return FTimeout.load(std::memory_order_relaxed); }
  void SetTimeout(int Value) { FTimeout.store(Value, std::memory_order_relaxed); }
  bool ForceYv12() const { return FForceYv12; }
  void SetForceYv12(bool Value) { FForceYv12 = Value; }
  // Seconds added to every subtitle's display times: above 0 the subtitles
  // come later, below 0 earlier.
  double SubtitleDelay() const { return FSubtitleDelay.load(std::memory_order_relaxed); }
  void SetSubtitleDelay(double Value) { FSubtitleDelay.store(Value, std::memory_order_relaxed); }

  // Events. Set them before OpenMovie. Each is raised on the thread named
  // beside it: a handler raised on a worker thread must cross to the main
  // thread (a queued signal or QMetaObject::invokeMethod) before it touches
  // a widget, and must not block for long.
  TNotifyEvent OnPlaybackFinished;     // main thread (the player's state timer)
  TAVLogEvent OnLog;                   // the thread that logs: main, open, read, refresh or a decoding thread
  TAVErrorEvent OnConnectionError;     // main thread (handed over by the open thread)
  TAVOnAudioBufferEvent OnAudioBuffer; // the audio device's thread, inside the process-wide audio lock
  TVideoDisplayEvent OnVideoDisplay;   // main thread (handed over by the refresh thread)
  TNotifyEvent OnStart;                // main thread
  TOnSubtitleEvent OnSubtitle;         // the refresh thread

  // --- public properties ------------------------------------------------
  // The decoder contexts belong to the decoding threads and go at a stream
  // switch or close: read them on the main thread while nothing switches,
  // and keep no pointer. VideoWidth, VideoHeight and VideoPixelFormat are
  // safe at any time.
  AVCodecContext* VideoCodecCtx() const { return FVideoCodecCtx; }
  AVCodecContext* AudioCodecCtx() const { return FAudioCodecCtx; }
  int VideoStreamCount() const { return static_cast<int>(FVideoIdxList.size()); }
  int AudioStreamCount() const { return static_cast<int>(FAudioIdxList.size()); }
  int SubtitleStreamCount() const { return static_cast<int>(FSubtitleIdxList.size()); }
  double Duration() const { return FDuration; }
  void SetDuration(double Value) { FDuration = Value; }
  double Position() const;
  void SetPosition(double Value);
  // A seek to Value that lands on that very picture whatever SeekMode says.
  void SetPositionExact(double Value);
  int VideoWidth() const;
  int VideoHeight() const;
  // The pixel format of the decoded pictures (an AVPixelFormat), -1 when
  // there is no video.
  int VideoPixelFormat() const;
  bool Paused() const { return FPaused.load(std::memory_order_relaxed); }
  bool Playing() const;
  int VideoStreamIndex() const { return FVideoStreamIndex; }
  void SetVideoStreamIndex(int Value);
  int AudioStreamIndex() const { return FAudioStreamIndex; }
  void SetAudioStreamIndex(int Value);
  int SubtitleStreamIndex() const { return FSubtitleStreamIndex; }
  void SetSubtitleStreamIndex(int Value);
  QStringList Metadatas() const;
  int64_t StartTime() const { return FStartTime; }
  void SetStartTime(int64_t Value) { FStartTime = Value; }
  int64_t EndTime() const { return FEndTime; }
  void SetEndTime(int64_t Value) { FEndTime = Value; }
  TAVSeekMode SeekMode() const { return FSeekMode.load(std::memory_order_relaxed); }
  void SetSeekMode(TAVSeekMode Value) { FSeekMode.store(Value, std::memory_order_relaxed); }
  TAVSeekPositionMode SeekPositionMode() const { return FSeekPositionMode.load(std::memory_order_relaxed); }
  void SetSeekPositionMode(TAVSeekPositionMode Value) { FSeekPositionMode.store(Value, std::memory_order_relaxed); }
  bool Infinite() const { return FInfinite; }
  double VideoFrameRate() const;
  using TStreamPropList = std::vector<std::unique_ptr<TAVStreamProperties>>;
  // The medium's chapters in time order; empty for none. Read on the main
  // thread after OnStart; they change only at an open.
  const std::vector<TAVChapter>& Chapters() const { return FChapters; }
  const TStreamPropList& VideoStreamProperties() const { return FVideoPropList; }
  const TStreamPropList& AudioStreamProperties() const { return FAudioPropList; }
  const TStreamPropList& SubtitleStreamProperties() const { return FSubtitlePropList; }
  bool FilterChanged() const { return FVideoFiltersChanged || FAudioFiltersChanged; }
  double FPS() const { return FFps; }
  bool IsStreamed() const;
  int64_t AudioCallbackTime() const { return FAudioCallbackTime.load(std::memory_order_relaxed); }
  int AudioWriteBufSize() const { return audio_write_buf_size.load(std::memory_order_relaxed); }
  int ProgramCount() const;
  // Sample aspect ratio of the last picture queued (0/1 until then).
  AVRational SampleAspectRatio() const;
  // Copies a picture into an application image (RGB mode only).
  void DrawVideo(QImage& Surface, AVFrame* AFrame);
  // The rate the audio device was opened with (0 before any audio played).
  int AudioOutputRate() const { return audio_tgt.freq; }
  // Receives the bytes this player's mixer channel produced, after the
  // volume, on the audio device's thread (for recording the output), piece
  // by piece: Sound tells the medium's samples from the silence that stands
  // in while none are ready (before the start, in a pause, after the end).
  void SetAudioTap(std::function<void(const uint8_t* Data, int Size, bool Sound)> Tap);
  // The picture being delivered (valid during OnVideoDisplay): its
  // presentation time in seconds (NaN when unknown) and its serial.
  double CurrentPicturePts() const;
  int CurrentPictureSerial() const;
  // The open input, nil when none (for hosts that inspect its streams).
  AVFormatContext* FormatContext() const { return FIc; }
  // The last error-level log line or open failure text.
  QString LastErrorMessage() const;

  // Stream number (index in the input) of the current stream, -1 for none.
  int VideoStreamNumber() const { return StreamNumber(FVideoIdxList, FVideoStreamIndex); }
  int AudioStreamNumber() const { return StreamNumber(FAudioIdxList, FAudioStreamIndex); }
  int SubtitleStreamNumber() const { return StreamNumber(FSubtitleIdxList, FSubtitleStreamIndex); }

protected:
  // --- seams of the playback machinery ----------------------------------
  void DoOpen();
  bool OpenMediaInput();
  // With FPauseLock held.
  void TogglePauseLocked();
  // 0 audio, 1 video, 2 external. Audio whose sound has all been played
  // gives way to the external clock.
  int MasterSyncType() const;
  // An audio stream is open and the device has not yet played all of it.
  bool AudioPlaying() const;
  double get_master_clock() const;
  // The time of what is being presented, in the streams' time: the master
  // clock, never before the first sound of the current audio serial; the
  // video clock while the master has none; NaN when neither has a time.
  double PresentedClock() const;
  bool IsRealTime() const;
  void RouteOptions();
  void OpenInput();
  bool OpenVideoComponent();
  bool OpenAudioComponent();
  bool OpenSubtitleComponent();
  void CloseVideoComponent();
  void ReleaseVideoComponent();
  void CloseAudioComponent();
  void ReleaseAudioComponent();
  void CloseSubtitleComponent();
  void ReleaseSubtitleComponent();
  void DropVideoStream();
  void DropAudioStream();
  void DropSubtitleStream();
  void FreeVideoGraph();
  void DropMediumRequests();
  void AbortQueues();
  void RefreshMetadata();
  void RefreshPrograms();
  void ListChapters();
  void FindIcyFields();
  void RefreshIcy();
  void SizeViewsToCover();
  static int InterruptCallback(void* opaque);
  // Video pipeline and timing.
  int DecodeVideoFrame(AVFrame* frame);
  void BuildVideoGraph(AVFrame* frame);
  int PushPicture(AVFrame* src_frame, int64_t pos, int serial, double pts, double duration);
  AVFilterContext* AppendFilter(const char* name, const char* args, AVFilterContext* output);
  void UpdateVideoClock(double pts, int serial);
  void AdjustExternalClockSpeed();
  double FrameDuration(const TVideoFrame* vp, const TVideoFrame* nextvp) const;
  double TargetDelay(double delay) const;
  void RefreshVideo();
  void DisplayPicture();
  bool ChoosePicture();
  // With FPauseLock held.
  void FinishStepLocked(bool IsVideo);
  // The picture size and decoder pixel format hosts and views read.
  void PublishVideoInfo(int Width, int Height, int SourceFormat);
  void PresentPicture();
  void PresentSubtitle(TVideoFrame* slot);
  void PresentCover();
  void DeliverPicture();
  void DeliverCover();
  void DrawToView(IAVView* view);
  void ResetViews(int w, int h);
  // Audio pipeline and output.
  int BuildAudioGraph(bool force_output_format);
  void FreeAudioGraph();
  int PrepareAudioChunk();
  int CorrectSampleCount(int nb_samples);
  // Opens the audio sink and sets the output format from its rate.
  void OpenAudioOutput();
  // The sink starts pulling FillAudio on its device's thread; and stops.
  void StartAudioOutput();
  void StopAudioOutput();
  void FreeResampler();
  void FillAudio(uint8_t* stream, int len);
  bool AudioDrained() const;
  void NoteAudioEnd();
  // Audio device pause around an audio stream switch.
  void PauseAudioDevice();
  void ResumeAudioDevice();

private:
  void StateTimerTimer();
  void SeekToPosition(double Value, bool Exact);
  bool EndPresented() const;
  void ActivityTimerTimer();
  void DoConnectionError();
  static int StreamNumber(const std::vector<int>& list, int position);
  int64_t InputStartTime() const;
  // Something of a medium is open or being opened.
  bool HasMedium() const;

  // --- the player's state, by owner ----------------------------------------
  // The threads and the lock order are at the top of this file. A field
  // follows its group's rule unless it says otherwise.

  // Immutable: made by the constructor, kept for the player's life.
  AVPacket FFlushPkt{}; // packet markers, recognised by their data pointers
  AVPacket FEofPkt{};
  // Wakes the read thread; the host may notify it at any moment.
  const std::unique_ptr<std::condition_variable> continue_read_thread{std::make_unique<std::condition_variable>()};
  const std::unique_ptr<IAudioSink> FAudioSink; // where the sound goes
  AVFrame* FFrameRGB = nullptr;  // conversion frame of DrawVideo (main thread)
  QTimer* FTimer = nullptr;      // activity timer (main thread)
  QTimer* FStateTimer = nullptr; // state timer (main thread)

  // Properties the host sets on the main thread while no medium is open;
  // the workers read them, unchanged, from the open to the close.
  QString FInputFormat;
  int FThreadCount = 1;
  QStringList FOptions;
  bool FDisableVideo = false;
  bool FDisableAudio = false;
  bool FDisableSubtitle = false;
  bool FRGBMode = true;
  bool FHardwareAccelerated = false;
  bool FForceYv12 = false;
  int64_t FStartTime = AV_NOPTS;
  int64_t FEndTime = AV_NOPTS;

  // Properties the host may change at any time: atomics, read by any thread.
  std::atomic<bool> FFrameDrop{true};
  std::atomic<double> FVolume{1.0};
  std::atomic<TAVLogLevel> FLogLevel{llWarning};
  std::atomic<TAVClock> FClockType{clAudio};
  std::atomic<bool> FLoop{false};
  std::atomic<int> FTimeout{30};
  std::atomic<double> FSubtitleDelay{0}; // read by the refresh thread
  std::atomic<TAVSeekMode> FSeekMode{smKeyFrame};
  std::atomic<TAVSeekPositionMode> FSeekPositionMode{spDefault};

  // Protected by FFiltersLock: the filter texts, set by the host and read
  // by the decoding threads when they build their graphs.
  mutable std::mutex FFiltersLock;
  QString FVideoFilters;
  QString FAudioFilters;

  // The machinery of an open medium: made by the open thread while it runs
  // (by the main thread otherwise), freed by the close on the main thread
  // once every worker has been joined. The main thread reads them only
  // when no open thread runs.
  std::unique_ptr<TAVOpenThread> FOpenThread;
  std::unique_ptr<TAVThread> FReadThread;
  std::unique_ptr<TAVThread> FRefreshThread;
  std::unique_ptr<TAVPacketQueue> FVideoQ, FAudioQ, FSubtitleQ;
  std::unique_ptr<TFrameQueue> pictq, subpq, sampq;
  std::unique_ptr<TDecoder> viddec, auddec, subdec;
  TAVThread* FSubtitleThread = nullptr; // owned by subdec
  TClock audclk, vidclk, extclk;        // each under its own lock
  // The time of the first sound of the audio queue's serial that FillAudio
  // took (its stamp; it follows the audio queue, under its own lock).
  TClock audstart;
  // The input and what was opened with it.
  AVFormatContext* FIc = nullptr;
  const AVInputFormat* FFormat = nullptr;
  AVDictionary* format_opts = nullptr;
  AVDictionary* codec_opts = nullptr;
  // Custom I/O opened through the media registry, freed after the input.
  AVIOContext* FCustomIO = nullptr;
  std::function<void(AVIOContext*)> FCustomIOClose;
  QString FMovie;
  bool FInitPaused = false;
  bool FIsRealTime = false;
  double max_frame_duration = 10.0;
  bool FClosed = false;
  // What the open found: the host reads them on the main thread after
  // OnStart (the stream lists change only at an open).
  double FDuration = 0;
  bool FInfinite = false;
  std::vector<int> FVideoIdxList, FAudioIdxList, FSubtitleIdxList;
  TStreamPropList FVideoPropList, FAudioPropList, FSubtitlePropList;
  std::vector<TAVChapter> FChapters;

  // Components: set by the opener and by the read thread at a switch, read
  // by every thread. Cleared before what they point to is freed.
  TAtomicPtr<AVCodecContext> FVideoCodecCtx;
  TAtomicPtr<AVCodecContext> FAudioCodecCtx;
  TAtomicPtr<AVCodecContext> FSubtitleCodecCtx;
  TAtomicPtr<AVStream> FVideoStream;
  TAtomicPtr<AVStream> FAudioStream;
  TAtomicPtr<AVStream> FSubtitleStream;

  // Requests and state flags: atomics, each written by the threads named
  // and polled by the others.
  std::atomic<bool> FAbortRequest{false};  // main thread (close)
  std::atomic<bool> FPaused{false};        // under FPauseLock; also read without it
  std::atomic<int> FStep{0};               // under FPauseLock; also read without it
  std::atomic<bool> FSeekReq{false};       // the host raises, the read thread lowers
  std::atomic<int64_t> FSeekPos{0};        // written before FSeekReq is raised
  std::atomic<int64_t> FSeekRel{0};
  std::atomic<bool> FSeekExact{false};
  std::atomic<bool> FSeekBackStep{false}; // an exact seek one picture back
  std::atomic<bool> FPlaybackFinished{false}; // a decoder raises, the state timer lowers
  std::atomic<int64_t> FDroppedPictures{0};   // the video and refresh threads add, the opener clears
  std::atomic<bool> FVideoFiltersChanged{false}; // the host raises, the decoding thread lowers
  // The views take native pictures: written by the video thread when it
  // builds its graph (from WantNativePictures), read by the main thread.
  std::atomic<bool> FNativePictures{false};
  // The host has an OnVideoDisplay handler: taken by the main thread at
  // each open, read by the video thread.
  std::atomic<bool> FHostTakesPictures{false};
  std::atomic<bool> FAudioFiltersChanged{false};
  std::atomic<bool> FPlaying{false};      // the read thread runs: set by the opener, cleared by the close
  std::atomic<bool> FBlockOpen{true};
  std::atomic<int64_t> FReadTime{0};
  std::atomic<bool> queue_attachments_req{false};
  // Stream positions: written by the host and by the read thread.
  std::atomic<int> FVideoStreamIndex{-1};
  std::atomic<int> FAudioStreamIndex{-1};
  std::atomic<int> FSubtitleStreamIndex{-1};
  std::atomic<bool> FVideoStreamChanged{false};
  std::atomic<bool> FAudioStreamChanged{false};
  std::atomic<bool> FSubtitleStreamChanged{false};
  std::atomic<double> FSavedPosition{0}; // set by the host, read by the read thread at a video switch
  std::atomic<int> audio_clock_serial{-1};
  // The audio queue's serial whose sound the device has played to its end,
  // 0 for none: written by FillAudio, read by every thread that asks for
  // the master clock.
  std::atomic<int> FAudioEndSerial{0};
  std::atomic<int> FSarNum{0}, FSarDen{1}; // sample aspect ratio of the last picture (video thread)
  std::atomic<int> audio_write_buf_size{0}; // FillAudio's
  std::atomic<int64_t> FAudioCallbackTime{0}; // FillAudio's

  // Protected by FPauseLock: pause and step. The host (Pause, Play,
  // StepForward), the refresh thread (a step that ends, the choice of the
  // due picture) and FillAudio (a step that ends) each read and change them
  // as one.
  std::mutex FPauseLock;
  double frame_timer = 0;

  // Protected by FPictqTakeLock: pictq has one taker at a time, the refresh
  // pass or the video thread emptying it after a filter change.
  std::mutex FPictqTakeLock;

  // Protected by FVideoInfoLock: size and pixel format published by the
  // opener and the video thread.
  mutable std::mutex FVideoInfoLock;
  int FVideoInfoWidth = 0;
  int FVideoInfoHeight = 0;
  int FVideoInfoFormat = -1;

  // The read thread's own.
  bool FLastPaused = false;
  int FReadPauseReturn = 0;

  // The video thread's own.
  double frame_last_returned_time = 0;
  double frame_last_filter_delay = 0;
  AVFilterGraph* video_graph = nullptr;
  AVFilterContext* filt_src = nullptr;
  AVFilterContext* filt_out = nullptr;

  // The refresh thread's own.
  bool FRefresh = false;
  // The video thread wakes the refresh thread when it queues a picture, so
  // that a picture due at once (the first, the one after a seek) is shown
  // without waiting for the refresh thread's next round.
  std::mutex FRefreshWakeLock;
  std::condition_variable FRefreshWake;
  bool FRefreshWakeAsked = false; // guarded by FRefreshWakeLock

  // The main thread's own: the picture being delivered and the frame rate
  // of the deliveries.
  TVideoFrame* FCurrentVP = nullptr;
  AVFrame* FFrameCover = nullptr;
  QDateTime FFPSTime;
  int FFrameNumber = 0;
  double FFps = 0;

  // Sound, the audio thread's and FillAudio's: the output format is set by
  // the thread that opens the audio component before the sink starts, and
  // stays until it stops; the graph is the audio thread's; the chunk being
  // played and the clock correction are FillAudio's, and the audio thread
  // touches them only under the sink's CallbackLock.
  TAudioParams audio_src, audio_tgt, audio_filter_src;
  int FAudioHWBufSize = 0;
  AVFilterGraph* agraph = nullptr;
  AVFilterContext* in_audio_filter = nullptr;
  AVFilterContext* out_audio_filter = nullptr;
  SwrContext* FSwrCtx = nullptr;
  uint8_t* FAudioBuf = nullptr;  // audio bytes being played
  uint8_t* FAudioBuf1 = nullptr; // resampler output buffer
  unsigned audio_buf1_size = 0;
  uint8_t FSilenceBuf[1024] = {};
  uint32_t FAudioBufSize = 0;
  uint32_t audio_buf_index = 0;
  double audio_clock = 0;
  double audio_diff_cum = 0;
  int audio_diff_avg_count = 0;
  double audio_diff_threshold = 0;
  double audio_diff_avg_coef = 0;
  // Protected by the sink's CallbackLock: set by the host, called by FillAudio.
  std::function<void(const uint8_t*, int, bool)> FAudioTap;

  // Protected by FMetadataLock.
  mutable std::mutex FMetadataLock;
  QStringList FMetadatas;
  // Protected by FProgramLock: the input's program table as the opening and
  // reading threads last saw it. Reading the input may rewrite the table (a
  // transport stream's service and program tables come again), so other
  // threads read this copy and never the input's own.
  struct TProgramEntry {
    std::string Name;                             // first metadata value, 8-bit text
    std::vector<std::pair<int, int>> Streams;     // stream number, its AVMediaType
  };
  mutable std::mutex FProgramLock;
  std::vector<TProgramEntry> FPrograms;
  // Protected by FIcyLock (Text only): the ICY texts of the input's protocol
  // (the server's headers and the latest in-stream metadata), copied the
  // same way: reading replaces the protocol's own strings. The raw texts
  // are the opening and reading threads' own.
  struct TIcyText {
    const char* Option;
    const char* const* Field; // the protocol's own string; null when it has none
    std::string Raw;
    QString Text;
  };
  mutable std::mutex FIcyLock;
  TIcyText FIcyHeader{"icy_metadata_headers", nullptr, {}, {}};
  TIcyText FIcyMeta{"icy_metadata_packet", nullptr, {}, {}};
  // Protected by FErrorLock.
  mutable std::mutex FErrorLock;
  QString FLastErrorMessage;

  // Protected by FMutex: the views and the cover image. The views are
  // called on the main thread, from a copy of the list taken under the lock.
  mutable std::mutex FMutex;
  std::vector<IAVView*> FViewList;
  bool FViewsConvert = false; // every view in FViewList converts pictures, and there is one
  QImage FCoverImage;
  std::vector<IAVView*> Views() const;
  // Whether the video graph should give native pictures (any thread).
  bool WantNativePictures() const;
  // After a change of the views: a graph built for the other kind of
  // picture is rebuilt (main thread).
  void ViewsChanged();
};
