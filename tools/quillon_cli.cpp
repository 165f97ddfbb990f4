// quillon-cli: the engine without a window, for scripts and tests.
//
//   quillon-cli version   the program's version and, per media library, the
//                         file it was loaded from and its own version
//   quillon-cli info [--format NAME] [--option NAME=VALUE]...
//                    [--timeout SECONDS] URL
//                         opens a path or URL with the player and prints what
//                         it found (streams, chosen streams, metadata,
//                         programs, ICY headers) as one JSON document
//   quillon-cli play [options] URL
//                         plays a path or URL through the player and a view
//                         (hidden, in a window with --window, none with --yuv) and writes
//                         one JSON line per event (options in Usage below)
#include "engine/audio_device.h"
#include "engine/av_player.h"
#include "engine/picture_view.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"


#include <QGuiApplication>
#include <QFile>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRasterWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <csignal>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <utility>
#include <unistd.h>

namespace {

void PrintUsage(std::FILE* To) {
  std::fprintf(To,
               "usage: quillon-cli version | --version | --help\n"
               "       quillon-cli info [--format NAME] [--option NAME=VALUE]... [--timeout SECONDS] URL\n"
               "       quillon-cli play [options] URL\n"
               "\n"
               "play options:\n"
               "  --for SECONDS          stop after that wall time (exit 0)\n"
               "  --seek SECONDS         jump there once, right after the start\n"
               "  --pause-after SECONDS  pause after that wall time\n"
               "  --step N               N frame steps after the pause, 200 ms apart\n"
               "  --speed 0.5|1|2        slower, normal or faster playback\n"
               "  --loop                 start again at the end (needs --for to end)\n"
               "  --no-video, --no-audio leave that kind of stream out\n"
               "  --format NAME          force the input format\n"
               "  --option NAME=VALUE    an option line for the input (repeatable)\n"
               "  --timeout SECONDS      give up on a read that blocks that long\n"
               "  --snapshot N FILE.png  save the view's picture after the Nth picture\n"
               "  --log LEVEL            print the media libraries' log lines up to LEVEL\n"
               "                         (panic|fatal|error|warning|info|verbose|debug)\n"
               "  --window               show the view in a 1280x720 window\n"
               "  --yuv                  hand pictures over as planar YUV 4:2:0, with no view\n"
               "  --volume V             volume from 0 to 1\n"
               "  --audio-stream N       switch to that audio stream position after the start\n"
               "  --subtitle-stream N    switch to that subtitle stream position after the start\n"
               "  --audio-out FILE.wav   write the sound to FILE.wav (16-bit stereo at the\n"
               "                         mixer's rate) in place of the sound device\n"
               "  --audio-events         one line per buffer offered to OnAudioBuffer\n");
}

// A command line it cannot use: what was wrong, in one line, and where to
// read more; status 2.
int Complain(const std::string& What) {
  std::fprintf(stderr, "quillon-cli: %s\nTry 'quillon-cli --help' for more information.\n", What.c_str());
  return 2;
}

// What is wrong with an option's value, or an empty text when it is used.
std::string BadValue(const std::string& Option, bool Missing, bool Ok, const std::string& Value, const char* Expected) {
  if (Missing)
    return Option + " needs a value";
  if (!Ok)
    return Option + ": '" + Value + "' is not " + Expected;
  return {};
}

int Version() {
  std::printf("quillon-cli %s\n", QUILLON_VERSION);
  LoadAVLibraries();
  std::printf("FFmpeg %s\n", AV.av_version_info());
  for (int i = 0; i < AVLibraryCount; ++i) {
    const auto id = static_cast<TAVLibraryId>(i);
    std::printf("lib%-10s %-9s %s\n", AVLibraryName(id), AVLibraryVersion(id).c_str(),
                AVLibraryPath(id).c_str());
  }
  return 0;
}

struct TInfoArgs {
  QString Url;
  QString Format;
  QStringList Options;
  int Timeout = -1; // the player's default
};

// Walks the arguments after the command word.
class TArgReader {
public:
  TArgReader(int argc, char** argv) : FArgc(argc), FArgv(argv) {}

  bool AtEnd() const { return FIndex >= FArgc; }
  std::string Current() const { return FArgv[FIndex]; }
  void Next() { ++FIndex; }

  // The current argument is `Name VALUE` or `Name=VALUE`: Out takes the
  // value and the reader moves past it. Missing is set for a bare Name at
  // the end of the line.
  bool Value(const char* Name, std::string& Out, bool& Missing) {
    const std::string arg = Current();
    const std::string prefix = std::string(Name) + "=";
    if (arg == Name) {
      if (FIndex + 1 >= FArgc) {
        Missing = true;
        return true;
      }
      Out = FArgv[++FIndex];
      ++FIndex;
      return true;
    }
    if (arg.rfind(prefix, 0) == 0) {
      Out = arg.substr(prefix.size());
      ++FIndex;
      return true;
    }
    return false;
  }

  // A second value after the one just read (for options taking two).
  bool Extra(std::string& Out) {
    if (FIndex >= FArgc)
      return false;
    Out = FArgv[FIndex++];
    return true;
  }

private:
  int FArgc;
  char** FArgv;
  int FIndex = 2;
};

bool ParseOptionLine(const std::string& v, QStringList& Options) {
  if (v.find('=') == std::string::npos || v.front() == '=')
    return false;
  Options << QString::fromStdString(v);
  return true;
}

bool ParseTimeout(const std::string& v, int& Timeout) {
  char* end = nullptr;
  const long seconds = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end || seconds < 0 || seconds > 2147)
    return false;
  Timeout = static_cast<int>(seconds);
  return true;
}

// A finite, non-negative number of seconds.
bool ParseSeconds(const std::string& v, double& Seconds) {
  char* end = nullptr;
  const double value = std::strtod(v.c_str(), &end);
  if (v.empty() || *end || !std::isfinite(value) || value < 0 || value > 1e7)
    return false;
  Seconds = value;
  return true;
}

bool ParseCount(const std::string& v, int& Count, int Min) {
  char* end = nullptr;
  const long value = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end || value < Min || value > 1000000)
    return false;
  Count = static_cast<int>(value);
  return true;
}

// Parses the arguments after "info"; what is wrong with them, or an empty
// text.
std::string ParseInfoArgs(int argc, char** argv, TInfoArgs& args) {
  TArgReader r(argc, argv);
  while (!r.AtEnd()) {
    const std::string arg = r.Current();
    std::string v, error;
    bool missing = false;
    if (r.Value("--format", v, missing)) {
      args.Format = QString::fromStdString(v);
      error = BadValue("--format", missing, true, v, "");
    } else if (r.Value("--option", v, missing)) {
      error = BadValue("--option", missing, missing || ParseOptionLine(v, args.Options), v, "NAME=VALUE");
    } else if (r.Value("--timeout", v, missing)) {
      error = BadValue("--timeout", missing, missing || ParseTimeout(v, args.Timeout), v, "whole seconds from 0 to 2147");
    } else if (arg.rfind("--", 0) == 0) {
      return "unknown option " + arg;
    } else if (!args.Url.isEmpty()) {
      return "one URL only; '" + arg + "' is one too many";
    } else {
      args.Url = QString::fromStdString(arg);
      r.Next();
    }
    if (!error.empty())
      return error;
  }
  return args.Url.isEmpty() ? "info needs a URL" : std::string();
}

QJsonValue Seconds(int64_t micro) {
  if (micro == AV_NOPTS_VALUE)
    return QJsonValue::Null;
  return static_cast<double>(micro) / 1000000.0;
}

QString MediaTypeName(AVMediaType type) {
  switch (type) {
  case AVMEDIA_TYPE_VIDEO: return QStringLiteral("video");
  case AVMEDIA_TYPE_AUDIO: return QStringLiteral("audio");
  case AVMEDIA_TYPE_SUBTITLE: return QStringLiteral("subtitle");
  case AVMEDIA_TYPE_DATA: return QStringLiteral("data");
  case AVMEDIA_TYPE_ATTACHMENT: return QStringLiteral("attachment");
  default: return QStringLiteral("unknown");
  }
}

// A picture's pixel format by the library's name ("rgba", "yuv420p").
QJsonValue PixelFormatName(int format) {
  const char* name = AV.av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name ? QJsonValue(QString::fromUtf8(name)) : QJsonValue(QJsonValue::Null);
}

QJsonValue Rate(AVRational r) {
  if (r.num <= 0 || r.den <= 0)
    return QJsonValue::Null;
  return static_cast<double>(r.num) / r.den;
}

QJsonObject StreamInfo(const AVStream* st) {
  const AVCodecParameters* par = st->codecpar;
  QJsonObject s;
  s["number"] = st->index;
  s["type"] = MediaTypeName(par->codec_type);
  s["codec"] = QString::fromUtf8(AV.avcodec_get_name(par->codec_id));
  s["attached_picture"] = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    s["width"] = par->width;
    s["height"] = par->height;
    const QJsonValue r = Rate(st->r_frame_rate);
    s["frame_rate"] = r.isNull() ? Rate(st->avg_frame_rate) : r;
    size_t size = 0;
    const uint8_t* matrix = AV.av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix && size >= 9 * sizeof(int32_t)) {
      const double rotation = AV.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
      if (!std::isnan(rotation))
        s["rotation"] = rotation;
    }
  } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    s["sample_rate"] = par->sample_rate;
    s["channels"] = par->ch_layout.nb_channels;
  }
  return s;
}

QJsonObject Describe(const TAVPlayer& player) {
  const AVFormatContext* ic = player.FormatContext();
  QJsonObject info;
  info["url"] = QString::fromUtf8(ic->url ? ic->url : "");
  info["format"] = QString::fromUtf8(ic->iformat ? ic->iformat->name : "");
  // A medium without a known duration reports null, not the player's
  // arithmetic on the missing value.
  info["duration"] = player.Infinite() ? QJsonValue(QJsonValue::Null) : QJsonValue(player.Duration());
  info["start_time"] = Seconds(ic->start_time);
  info["infinite"] = player.Infinite();
  QJsonArray streams;
  for (unsigned i = 0; i < ic->nb_streams; ++i)
    streams.append(StreamInfo(ic->streams[i]));
  info["streams"] = streams;
  info["video_stream"] = player.VideoStreamIndex();
  info["audio_stream"] = player.AudioStreamIndex();
  info["subtitle_stream"] = player.SubtitleStreamIndex();
  info["video_stream_number"] = player.VideoStreamNumber();
  info["audio_stream_number"] = player.AudioStreamNumber();
  info["subtitle_stream_number"] = player.SubtitleStreamNumber();
  info["video_stream_count"] = player.VideoStreamCount();
  info["audio_stream_count"] = player.AudioStreamCount();
  info["subtitle_stream_count"] = player.SubtitleStreamCount();
  info["metadata"] = QJsonArray::fromStringList(player.Metadatas());
  QStringList programs;
  for (int i = 0; i < player.ProgramCount(); ++i)
    programs << player.GetProgramName(i);
  info["programs"] = QJsonArray::fromStringList(programs);
  info["icy_header"] = player.GetShoutcastMetaHeader();
  info["icy_meta"] = player.GetShoutcastMeta();
  return info;
}

int Info(int argc, char** argv) {
  TInfoArgs args;
  if (const std::string error = ParseInfoArgs(argc, argv, args); !error.empty())
    return Complain(error);
  TAVPlayer player;
  player.SetOptions(args.Options);
  player.SetInputFormat(args.Format);
  if (args.Timeout >= 0)
    player.SetTimeout(args.Timeout);
  try {
    player.OpenMovie(args.Url, false, true);
  } catch (const std::exception& e) {
    player.CloseMovie();
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Describe only reads; the destructor would close too, but the input is
  // released before the output is written.
  const QByteArray json = QJsonDocument(Describe(player)).toJson(QJsonDocument::Indented);
  player.CloseMovie();
  std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
  std::fflush(stdout);
  return 0;
}

// --- play -------------------------------------------------------------------

// The input's arguments, as for info, and the playback's.
struct TPlayArgs : TInfoArgs {
  double For = -1;         // seconds of wall time; < 0: until the end
  double Seek = -1;        // < 0: no seek
  double PauseAfter = -1;  // < 0: no pause
  int Steps = 0;
  double Speed = 1;
  bool Loop = false;
  bool NoVideo = false;
  bool NoAudio = false;
  bool Window = false;
  bool Yuv = false;        // RGBMode off: no view can show the pictures
  int SnapshotAt = 0;      // 1-based picture number; 0: none
  QString SnapshotFile;
  bool Log = false;
  TAVLogLevel LogLevel = llWarning;
  double Volume = -1;      // < 0: the player's default
  int AudioStream = -2;    // < -1: no switch
  int SubtitleStream = -2;
  QString AudioOut;
  bool AudioEvents = false;
};

bool ParseLogLevel(const std::string& v, TAVLogLevel& Level) {
  static const std::pair<const char*, TAVLogLevel> names[] = {
      {"panic", llPanic}, {"fatal", llFatal},     {"error", llError}, {"warning", llWarning},
      {"info", llInfo},   {"verbose", llVerbose}, {"debug", llDebug}};
  for (const auto& [name, level] : names)
    if (v == name) {
      Level = level;
      return true;
    }
  return false;
}

// Parses the arguments after "play"; what is wrong with them, or an empty
// text.
std::string ParsePlayArgs(int argc, char** argv, TPlayArgs& args) {
  TArgReader r(argc, argv);
  while (!r.AtEnd()) {
    const std::string arg = r.Current();
    std::string v, error;
    bool missing = false;
    // The option just read, its value's check and what it should be.
    auto check = [&](const char* Option, bool Ok, const char* Expected) { error = BadValue(Option, missing, missing || Ok, v, Expected); };
    if (arg == "--loop" || arg == "--no-video" || arg == "--no-audio" || arg == "--window" || arg == "--audio-events" ||
        arg == "--yuv") {
      (arg == "--loop"           ? args.Loop
       : arg == "--no-video"     ? args.NoVideo
       : arg == "--no-audio"     ? args.NoAudio
       : arg == "--audio-events" ? args.AudioEvents
       : arg == "--yuv"          ? args.Yuv
                                 : args.Window) = true;
      r.Next();
    } else if (r.Value("--volume", v, missing)) {
      check("--volume", ParseSeconds(v, args.Volume) && args.Volume <= 1, "a volume from 0 to 1");
    } else if (r.Value("--audio-stream", v, missing)) {
      check("--audio-stream", ParseCount(v, args.AudioStream, -1), "a stream position");
    } else if (r.Value("--subtitle-stream", v, missing)) {
      check("--subtitle-stream", ParseCount(v, args.SubtitleStream, -1), "a stream position");
    } else if (r.Value("--audio-out", v, missing)) {
      args.AudioOut = QString::fromStdString(v);
      check("--audio-out", !v.empty(), "a file name");
    } else if (r.Value("--format", v, missing)) {
      args.Format = QString::fromStdString(v);
      check("--format", true, "");
    } else if (r.Value("--option", v, missing)) {
      check("--option", ParseOptionLine(v, args.Options), "NAME=VALUE");
    } else if (r.Value("--timeout", v, missing)) {
      check("--timeout", ParseTimeout(v, args.Timeout), "whole seconds from 0 to 2147");
    } else if (r.Value("--for", v, missing)) {
      check("--for", ParseSeconds(v, args.For), "a number of seconds");
    } else if (r.Value("--seek", v, missing)) {
      check("--seek", ParseSeconds(v, args.Seek), "a number of seconds");
    } else if (r.Value("--pause-after", v, missing)) {
      check("--pause-after", ParseSeconds(v, args.PauseAfter), "a number of seconds");
    } else if (r.Value("--step", v, missing)) {
      check("--step", ParseCount(v, args.Steps, 0), "a number of steps");
    } else if (r.Value("--speed", v, missing)) {
      check("--speed", ParseSeconds(v, args.Speed) && (args.Speed == 0.5 || args.Speed == 1 || args.Speed == 2),
            "0.5, 1 or 2");
    } else if (r.Value("--log", v, missing)) {
      args.Log = true;
      check("--log", ParseLogLevel(v, args.LogLevel), "a log level");
    } else if (r.Value("--snapshot", v, missing)) {
      std::string file;
      check("--snapshot", ParseCount(v, args.SnapshotAt, 1), "a picture number from 1");
      if (error.empty() && (!r.Extra(file) || file.empty()))
        error = "--snapshot needs a picture number and a file";
      args.SnapshotFile = QString::fromStdString(file);
    } else if (arg.rfind("--", 0) == 0) {
      return "unknown option " + arg;
    } else if (!args.Url.isEmpty()) {
      return "one URL only; '" + arg + "' is one too many";
    } else {
      args.Url = QString::fromStdString(arg);
      r.Next();
    }
    if (!error.empty())
      return error;
  }
  if (args.Steps > 0 && args.PauseAfter < 0)
    return "--step needs --pause-after (steps follow the pause)";
  // Views show RGBA pictures only.
  if (args.Yuv && (args.Window || args.SnapshotAt > 0))
    return "--yuv does not go with --window or --snapshot";
  return args.Url.isEmpty() ? "play needs a URL" : std::string();
}

// One compact JSON document per line on standard output. The player's log
// lines come from its worker threads, hence the lock.
class TEventWriter {
public:
  void Write(const QJsonObject& Event) {
    QByteArray line = QJsonDocument(Event).toJson(QJsonDocument::Compact);
    line += '\n';
    std::lock_guard guard(FLock);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
  }

private:
  std::mutex FLock;
};

// A number, or null for NaN and infinities (JSON has neither).
QJsonValue Number(double v) { return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null); }

QString LibLevelName(int Level) {
  if (Level <= AV_LOG_PANIC)
    return QStringLiteral("panic");
  if (Level <= AV_LOG_FATAL)
    return QStringLiteral("fatal");
  if (Level <= AV_LOG_ERROR)
    return QStringLiteral("error");
  if (Level <= AV_LOG_WARNING)
    return QStringLiteral("warning");
  if (Level <= AV_LOG_INFO)
    return QStringLiteral("info");
  if (Level <= AV_LOG_VERBOSE)
    return QStringLiteral("verbose");
  return QStringLiteral("debug");
}

// SIGINT and SIGTERM end a run as --for does; the handler only writes a
// byte that the event loop reads.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}

// A WAV file of signed 16-bit stereo samples, written as they come; the
// sizes in the header are filled in at the end. Close says whether every
// byte was written.
class TWavWriter {
public:
  bool Open(const QString& Path) {
    FFile.setFileName(Path);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
      return false;
    return FFile.write(QByteArray(kHeaderSize, '\0')) == kHeaderSize;
  }
  // On the audio device's thread.
  void Append(const uint8_t* Data, int Size) {
    std::lock_guard guard(FLock);
    // The header counts the data in 32 bits: what would not fit is left out.
    if (static_cast<uint32_t>(Size) > kMaxData - FBytes) {
      FTruncated = true;
      Size = static_cast<int>((kMaxData - FBytes) / 4 * 4);
    }
    if (FFile.write(reinterpret_cast<const char*>(Data), Size) != Size)
      FFailed = true;
    FBytes += static_cast<uint32_t>(Size);
  }
  bool Close(int Rate) {
    std::lock_guard guard(FLock);
    auto le32 = [](QByteArray& b, uint32_t v) {
      for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](QByteArray& b, uint16_t v) {
      b.append(static_cast<char>(v & 0xFF));
      b.append(static_cast<char>(v >> 8));
    };
    const uint32_t rate = static_cast<uint32_t>(Rate > 0 ? Rate : 44100);
    QByteArray h("RIFF");
    le32(h, kHeaderSize - 8 + FBytes);
    h.append("WAVEfmt ");
    le32(h, 16);
    le16(h, 1);         // PCM
    le16(h, 2);         // channels
    le32(h, rate);
    le32(h, rate * 4);  // bytes per second
    le16(h, 4);         // bytes per frame
    le16(h, 16);        // bits per sample
    h.append("data");
    le32(h, FBytes);
    if (!FFile.seek(0) || FFile.write(h) != h.size())
      FFailed = true;
    FFile.close();
    if (FFile.error() != QFileDevice::NoError)
      FFailed = true;
    return !FFailed;
  }
  bool Truncated() const { return FTruncated; }

private:
  static constexpr int kHeaderSize = 44;
  static constexpr uint32_t kMaxData = 0xFFFFFFFFu - (kHeaderSize - 8);
  std::mutex FLock;
  QFile FFile;
  uint32_t FBytes = 0;  // under FLock
  bool FFailed = false; // under FLock
  bool FTruncated = false; // under FLock
};

// How long the last queued pictures may take to come after the end of
// playback: longer than a picture's duration at half speed.
constexpr int kDrainQuietMs = 300;

// The view of --window: the pictures in a plain window, fitted to it.
class TPictureWindow : public QRasterWindow, public TAVPictureView {
protected:
  void PictureChanged() override { update(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), Qt::black);
    const QImage& picture = Bitmap();
    if (picture.isNull())
      return;
    // Scaled without interpolation, as the player's window view does by
    // default: smoothing a 1080p picture costs more than playing it.
    const QSize fitted = picture.size().scaled(size(), Qt::KeepAspectRatio);
    painter.drawImage(QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), picture);
  }
};

int Play(QGuiApplication& app, const TPlayArgs& args) {
  // A recording needs no sound device at all; playing out loud falls back
  // to the silent output on a machine without one.
  SetAudioDeviceMode(args.AudioOut.isEmpty() ? adSystemOrSilent : adSilent);
  TEventWriter out;
  TAVPlayer player;
  player.SetOptions(args.Options);
  player.SetInputFormat(args.Format);
  if (args.Timeout >= 0)
    player.SetTimeout(args.Timeout);
  player.SetDisableVideo(args.NoVideo);
  player.SetDisableAudio(args.NoAudio);
  player.SetLoop(args.Loop);
  player.SetRGBMode(!args.Yuv);
  if (args.Volume >= 0)
    player.SetVolume(args.Volume);
  // The application's speed buttons: the filter texts, and the video clock
  // as master for the faster speed.
  if (args.Speed == 0.5) {
    player.SetVideoFilters(QStringLiteral("setpts=2.0*PTS"));
    player.SetAudioFilters(QStringLiteral("atempo=0.5"));
  } else if (args.Speed == 2) {
    player.SetVideoFilters(QStringLiteral("setpts=0.5*PTS"));
    player.SetAudioFilters(QStringLiteral("atempo=2.0"));
    player.SetClockType(clVideo);
  }

  // The view: hidden (an image only), or a plain window.
  std::unique_ptr<TPictureWindow> window;
  std::unique_ptr<TAVPictureView> hiddenView;
  TAVPictureView* view = nullptr;
  if (args.Window) {
    window = std::make_unique<TPictureWindow>();
    window->setTitle(QStringLiteral("quillon-cli ") + args.Url);
    window->resize(1280, 720);
    window->show();
    view = window.get();
  } else if (!args.Yuv) {
    hiddenView = std::make_unique<TAVPictureView>();
    view = hiddenView.get();
  }
  if (view)
    view->SetPlayer(&player);

  int pictures = 0;
  bool snapshotSaved = false;
  QElapsedTimer sinceLastPicture;
  QTimer drainTimer;
  bool ending = false;
  int exitCode = 0;
  QElapsedTimer clock;
  // Ends the run from the event loop: never from inside a player's event,
  // whose thread may be waiting for the main thread.
  auto finish = [&](int Code) {
    if (ending)
      return;
    ending = true;
    exitCode = Code;
    QMetaObject::invokeMethod(&app, [&app, Code] { app.exit(Code); }, Qt::QueuedConnection);
  };
  auto error = [&](const QString& Message) {
    out.Write({{"event", "error"}, {"message", Message}});
    finish(1);
  };

  player.OnStart = [&](TAVPlayer* p) {
    out.Write({{"event", "start"},
               {"duration", p->Infinite() ? QJsonValue(QJsonValue::Null) : Number(p->Duration())},
               {"video_stream", p->VideoStreamIndex()},
               {"audio_stream", p->AudioStreamIndex()},
               {"subtitle_stream", p->SubtitleStreamIndex()},
               {"width", p->VideoWidth()},
               {"height", p->VideoHeight()}});
  };
  player.OnVideoDisplay = [&](TAVPlayer* p, AVFrame* frame) {
    ++pictures;
    sinceLastPicture.start();
    out.Write({{"event", "picture"},
               {"index", pictures},
               {"pts", Number(p->CurrentPicturePts())},
               {"serial", p->CurrentPictureSerial()},
               {"frame_pts", frame->pts == AV_NOPTS_VALUE ? QJsonValue(QJsonValue::Null)
                                                          : QJsonValue(static_cast<double>(frame->pts))},
               {"position", Number(p->Position())},
               {"width", frame->width},
               {"height", frame->height},
               {"format", PixelFormatName(frame->format)}});
    if (pictures != args.SnapshotAt)
      return;
    // The views draw this picture right after the event returns.
    QTimer::singleShot(0, &app, [&] {
      const QImage& image = view->Bitmap();
      if (image.isNull() || !image.save(args.SnapshotFile, "PNG")) {
        error("Can not save the picture to " + args.SnapshotFile);
        return;
      }
      snapshotSaved = true;
      out.Write({{"event", "snapshot"},
                 {"file", args.SnapshotFile},
                 {"width", image.width()},
                 {"height", image.height()}});
    });
  };
  // The end of playback comes when the decoders have taken the end of the
  // input; the pictures still queued are shown before the run ends, which is
  // when none has come for a while.
  // When sound was last offered (monotonic ms): the run ends once the sound
  // has stopped as well as the pictures.
  std::atomic<qint64> lastAudioMs{-1};
  QElapsedTimer audioClock;
  audioClock.start();
  QObject::connect(&drainTimer, &QTimer::timeout, [&] {
    const qint64 audio = lastAudioMs.load(std::memory_order_relaxed);
    if ((!sinceLastPicture.isValid() || sinceLastPicture.elapsed() >= kDrainQuietMs) &&
        (audio < 0 || audioClock.elapsed() - audio >= kDrainQuietMs))
      finish(0);
  });
  player.OnPlaybackFinished = [&](TAVPlayer* p) {
    out.Write({{"event", "finished"}});
    if (args.Loop)
      return;
    (void)p;
    drainTimer.start(50);
  };
  player.OnConnectionError = [&](TAVPlayer*, const QString& Message) { error(Message); };
  if (args.Log) {
    player.SetLogLevel(args.LogLevel);
    player.OnLog = [&](TAVPlayer*, int Level, const QString& Message) {
      out.Write({{"event", "log"}, {"level", LibLevelName(Level)}, {"message", Message.trimmed()}});
    };
  }

  player.OnSubtitle = [&](TAVPlayer* p, const QString& Text, const QString& Ass) {
    out.Write({{"event", "subtitle"}, {"text", Text}, {"ass", Ass}, {"pts", Number(p->CurrentPicturePts())}});
  };
  player.OnAudioBuffer = [&](TAVPlayer*, uint8_t*, int Size) {
    lastAudioMs.store(audioClock.elapsed(), std::memory_order_relaxed);
    if (args.AudioEvents)
      out.Write({{"event", "audio"}, {"size", Size}});
  };
  TWavWriter wav;
  if (!args.AudioOut.isEmpty()) {
    if (!wav.Open(args.AudioOut)) {
      std::fprintf(stderr, "Can not write %s\n", args.AudioOut.toLocal8Bit().constData());
      return 1;
    }
    // The medium's sound only: not the silence the mixer plays before the
    // start, in a pause or after the end.
    player.SetAudioTap([&wav](const uint8_t* Data, int Size, bool Sound) {
      if (Sound)
        wav.Append(Data, Size);
    });
  }

  clock.start();
  try {
    player.OpenMovie(args.Url, false, true);
    if (args.AudioStream >= -1)
      player.SetAudioStreamIndex(args.AudioStream);
    if (args.SubtitleStream >= -1)
      player.SetSubtitleStreamIndex(args.SubtitleStream);
  } catch (const std::exception& e) {
    player.OnLog = nullptr;
    player.CloseMovie();
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  const std::string noDevice = AudioDeviceFallbackReason();
  if (!noDevice.empty())
    std::fprintf(stderr, "quillon-cli: no sound device (%s): playing without sound\n", noDevice.c_str());

  if (args.Seek >= 0) {
    player.SetPosition(args.Seek);
    out.Write({{"event", "seek"}, {"position", args.Seek}});
  }
  QTimer forTimer, pauseTimer, stepTimer;
  if (args.For >= 0) {
    forTimer.setSingleShot(true);
    forTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&forTimer, &QTimer::timeout, [&] { finish(0); });
    forTimer.start(static_cast<int>(args.For * 1000));
  }
  int steps = 0;
  if (args.PauseAfter >= 0) {
    pauseTimer.setSingleShot(true);
    pauseTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pauseTimer, &QTimer::timeout, [&] {
      player.Pause();
      out.Write({{"event", "pause"}, {"position", Number(player.Position())}});
      if (args.Steps > 0)
        stepTimer.start(200);
    });
    QObject::connect(&stepTimer, &QTimer::timeout, [&] {
      player.StepForward();
      out.Write({{"event", "step"}});
      if (++steps >= args.Steps)
        stepTimer.stop();
    });
    pauseTimer.start(static_cast<int>(args.PauseAfter * 1000));
  }

  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, gSignalPipe) == 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
      char byte;
      [[maybe_unused]] const ssize_t n = ::read(gSignalPipe[0], &byte, 1);
      finish(0);
    });
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
  }

  app.exec();

  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  signalNotifier.reset();
  for (int& fd : gSignalPipe)
    if (fd >= 0)
      ::close(std::exchange(fd, -1));
  forTimer.stop();
  pauseTimer.stop();
  stepTimer.stop();
  drainTimer.stop();
  const double fps = player.FPS();
  player.OnLog = nullptr;
  player.CloseMovie();
  player.SetAudioTap(nullptr);
  if (!args.AudioOut.isEmpty()) {
    if (!wav.Close(player.AudioOutputRate())) {
      out.Write({{"event", "error"}, {"message", "Can not write " + args.AudioOut}});
      exitCode = 1;
    } else if (wav.Truncated()) {
      std::fprintf(stderr, "quillon-cli: %s holds the first 4 GiB of the sound only\n",
                   args.AudioOut.toLocal8Bit().constData());
    }
  }
  player.OnSubtitle = nullptr;
  player.OnAudioBuffer = nullptr;
  if (view)
    view->SetPlayer(nullptr);
  // The handlers refer to this function's locals.
  player.OnStart = nullptr;
  player.OnVideoDisplay = nullptr;
  player.OnPlaybackFinished = nullptr;
  player.OnConnectionError = nullptr;
  if (args.SnapshotAt > 0 && !snapshotSaved && exitCode == 0) {
    out.Write({{"event", "error"},
               {"message", QStringLiteral("Picture %1 was never shown").arg(args.SnapshotAt)}});
    exitCode = 1;
  }
  out.Write({{"event", "end"},
             {"pictures", pictures},
             {"dropped", static_cast<double>(player.DroppedPictures())},
             {"fps", Number(fps)},
             {"seconds", static_cast<double>(clock.elapsed()) / 1000.0}});
  return exitCode;
}

} // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "play") == 0) {
    TPlayArgs args;
    if (const std::string error = ParsePlayArgs(argc, argv, args); !error.empty())
      return Complain(error);
    // The view's images need a GUI application; without a window it runs
    // on the offscreen platform unless told otherwise.
    if (!args.Window && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    try {
      return Play(app, args);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return 1;
    }
  }
  QCoreApplication app(argc, argv);
  if (argc < 2)
    return Complain("a command is needed: version, info or play");
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  try {
    if (std::strcmp(argv[1], "version") == 0 || std::strcmp(argv[1], "--version") == 0)
      return Version();
    if (std::strcmp(argv[1], "info") == 0)
      return Info(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Complain(std::string("unknown command ") + argv[1]);
}
