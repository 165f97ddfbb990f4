// quillon-cli: the engine without a window, for scripts and tests.
//
//   quillon-cli version   the program's version and, per media library, the
//                         file it was loaded from and its own version
//   quillon-cli info [--format NAME] [--option NAME=VALUE]...
//                    [--timeout SECONDS] URL
//                         opens a path or URL with the player and prints what
//                         it found (streams, chosen streams, metadata,
//                         programs, ICY headers) as one JSON document
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: quillon-cli version\n"
               "       quillon-cli info [--format NAME] [--option NAME=VALUE]... [--timeout SECONDS] URL\n");
  return 2;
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

// Parses the arguments after "info"; false on a malformed command line.
bool ParseInfoArgs(int argc, char** argv, TInfoArgs& args) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* name, std::string& out) {
      const std::string prefix = std::string(name) + "=";
      if (arg == name) {
        if (i + 1 >= argc)
          return false;
        out = argv[++i];
        return true;
      }
      if (arg.rfind(prefix, 0) == 0) {
        out = arg.substr(prefix.size());
        return true;
      }
      return false;
    };
    std::string v;
    if (value("--format", v)) {
      args.Format = QString::fromStdString(v);
    } else if (value("--option", v)) {
      if (v.find('=') == std::string::npos || v.front() == '=')
        return false;
      args.Options << QString::fromStdString(v);
    } else if (value("--timeout", v)) {
      char* end = nullptr;
      const long seconds = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || seconds < 0 || seconds > 2147)
        return false;
      args.Timeout = static_cast<int>(seconds);
    } else if (arg.rfind("--", 0) == 0 || !args.Url.isEmpty()) {
      return false;
    } else {
      args.Url = QString::fromStdString(arg);
    }
  }
  return !args.Url.isEmpty();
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
  if (!ParseInfoArgs(argc, argv, args))
    return Usage();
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

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2)
    return Usage();
  try {
    if (std::strcmp(argv[1], "version") == 0)
      return Version();
    if (std::strcmp(argv[1], "info") == 0)
      return Info(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return Usage();
}
