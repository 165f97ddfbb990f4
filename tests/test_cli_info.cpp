// `quillon-cli info`: what the player finds in local files of the common
// containers (checked against ffprobe), over HTTP with seeking, from an ICY
// radio, from a server that stalls, and the failures.
#include "tests/fixtures.h"
#include "tests/net_servers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace {

// `quillon-cli info <Args> <Url>` that must succeed; its JSON document.
QJsonObject Info(const std::string& Url, QStringList Args = {}) {
  Args.prepend("info");
  Args << QString::fromStdString(Url);
  const TRun r = RunCli(Args);
  EXPECT_TRUE(r.Finished) << "quillon-cli did not end: " << Url;
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(r.Out, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << r.Out.toStdString();
  return doc.object();
}

QJsonObject Probe(const std::string& Path) {
  const TRun r = RunProgram("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                 QString::fromStdString(Path)});
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  return QJsonDocument::fromJson(r.Out).object();
}

double ProbeNumber(const QJsonValue& v) { return v.isString() ? v.toString().toDouble() : v.toDouble(); }

void ExpectNear(double Actual, double Expected, const char* What) {
  const double tolerance = std::max(0.05, std::abs(Expected) * 0.01);
  EXPECT_NEAR(Actual, Expected, tolerance) << What;
}

// The streams of two `info` documents agree (same count, types and codecs).
void ExpectSameStreams(const QJsonObject& A, const QJsonObject& B) {
  const QJsonArray a = A["streams"].toArray(), b = B["streams"].toArray();
  ASSERT_EQ(a.size(), b.size());
  for (qsizetype i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]["type"], b[i]["type"]) << "stream " << i;
    EXPECT_EQ(a[i]["codec"], b[i]["codec"]) << "stream " << i;
  }
}

std::string SrtFile() {
  const std::string path = FixtureDir() + "/subs.srt";
  std::ofstream out(path);
  out << "1\n00:00:00,200 --> 00:00:01,000\nFirst line\n\n"
         "2\n00:00:01,000 --> 00:00:01,800\nSecond line\n\n";
  return path;
}

const char* const kVideo = "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 ";
const char* const kAudio = "-f lavfi -i sine=frequency=440:duration=2 ";

std::string MatroskaFixture() {
  return MakeFixture("vp9_opus_srt.mkv", std::string(kVideo) + kAudio + "-i '" + SrtFile() +
                                             "' -map 0 -map 1 -map 2 -c:v libvpx-vp9 -deadline realtime "
                                             "-cpu-used 8 -b:v 100k -c:a libopus -c:s srt");
}

std::string TwoProgramTsFixture() {
  return MakeFixture("two_programs.ts", std::string(kVideo) + kAudio +
                                            "-map 0:v -map 1:a -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
                                            "-pix_fmt yuv420p -c:a mp2 "
                                            "-program title=First:st=0:st=1 -program title=Second:st=2:st=3");
}

std::string CoverMp3Fixture() {
  const std::string cover = MakeFixture("cover.png", "-f lavfi -i color=red:size=32x32 -frames:v 1");
  return MakeFixture("cover.mp3", std::string(kAudio) + "-i '" + cover +
                                      "' -map 0 -map 1 -c:a libmp3lame -c:v mjpeg -id3v2_version 3 "
                                      "-disposition:v attached_pic -metadata:s:v comment='Cover (front)' "
                                      "-metadata title=CoverSong");
}

// The rotation is a display matrix written from the stream's "rotate" tag
// (ffmpeg 5.1 writes it on a stream copy).
std::string RotatedMp4Fixture() {
  return MakeFixture("rotated.mp4", "-i '" + SmallVideoFixture() + "' -map 0:v -c copy -metadata:s:v:0 rotate=90");
}

struct TFileCase {
  const char* Name;
  std::function<std::string()> Make;
  // The stream positions the player chooses: video, audio, subtitle.
  int Video, Audio, Subtitle;
};

const std::vector<TFileCase>& FileCases() {
  static const std::vector<TFileCase> cases = {
      {"H.264 + AAC in MP4", SmallVideoFixture, 0, 0, -1},
      {"VP9 + Opus + SubRip in Matroska", MatroskaFixture, 0, 0, 0},
      {"MPEG-TS with two programs", TwoProgramTsFixture, 0, 0, -1},
      {"MP3 with cover art", CoverMp3Fixture, 0, 0, -1},
      {"FLAC", [] { return MakeFixture("tone.flac", std::string(kAudio) + "-c:a flac"); }, -1, 0, -1},
      {"WAV", [] { return MakeFixture("tone.wav", std::string(kAudio) + "-c:a pcm_s16le"); }, -1, 0, -1},
      {"still PNG", [] { return MakeFixture("still.png", "-f lavfi -i color=blue:size=40x30 -frames:v 1"); }, 0, -1, -1},
      {"MP4 with a rotated video", RotatedMp4Fixture, 0, -1, -1},
  };
  return cases;
}

} // namespace

// Every stream of the input is listed in input order with the type, codec
// and main parameters ffprobe reports; duration and start time agree.
TEST(CliInfo, LocalFilesAgreeWithFfprobe) {
  for (const TFileCase& c : FileCases()) {
    SCOPED_TRACE(c.Name);
    const std::string path = c.Make();
    const QJsonObject info = Info(path);
    const QJsonObject probe = Probe(path);
    const QJsonArray streams = info["streams"].toArray();
    const QJsonArray expected = probe["streams"].toArray();
    ASSERT_EQ(streams.size(), expected.size());
    for (qsizetype i = 0; i < streams.size(); ++i) {
      SCOPED_TRACE("stream " + std::to_string(i));
      const QJsonObject s = streams[i].toObject(), e = expected[i].toObject();
      EXPECT_EQ(s["number"].toInt(), i);
      EXPECT_EQ(s["type"].toString(), e["codec_type"].toString());
      EXPECT_EQ(s["codec"].toString(), e["codec_name"].toString());
      EXPECT_EQ(s["attached_picture"].toBool(), e["disposition"]["attached_pic"].toInt() == 1);
      if (s["type"] == "video") {
        EXPECT_EQ(s["width"].toInt(), e["width"].toInt());
        EXPECT_EQ(s["height"].toInt(), e["height"].toInt());
        EXPECT_TRUE(s["frame_rate"].isDouble());
        double rotation = 0;
        for (const QJsonValue sd : e["side_data_list"].toArray())
          if (sd.toObject().contains("rotation"))
            rotation = sd["rotation"].toDouble();
        EXPECT_NEAR(s["rotation"].toDouble(0), rotation, 0.5);
      } else if (s["type"] == "audio") {
        EXPECT_EQ(s["sample_rate"].toInt(), ProbeNumber(e["sample_rate"]));
        EXPECT_EQ(s["channels"].toInt(), e["channels"].toInt());
      }
    }
    const QJsonObject format = probe["format"].toObject();
    // A single picture has no duration.
    EXPECT_EQ(info["infinite"].toBool(), !format.contains("duration"));
    if (format.contains("duration")) {
      ExpectNear(info["duration"].toDouble(), ProbeNumber(format["duration"]), "duration");
    } else {
      EXPECT_TRUE(info["duration"].isNull());
    }
    if (format.contains("start_time")) {
      EXPECT_NEAR(info["start_time"].toDouble(), ProbeNumber(format["start_time"]), 0.001);
    }
  }
}

// The particulars of some inputs: programs, tags, the rotation itself.
TEST(CliInfo, ProgramsMetadataAndRotation) {
  const QJsonObject ts = Info(TwoProgramTsFixture());
  EXPECT_EQ(ts["programs"].toArray().size(), 2);
  const QJsonObject mp3 = Info(CoverMp3Fixture());
  EXPECT_EQ(mp3["programs"].toArray().size(), 0);
  EXPECT_TRUE(mp3["metadata"].toArray().contains("title=CoverSong"));
  const QJsonObject mp4 = Info(SmallVideoFixture());
  EXPECT_TRUE(mp4["metadata"].toArray().contains("title=QuillonFixture"));
  EXPECT_EQ(mp4["icy_header"].toString(), "");
  EXPECT_EQ(mp4["icy_meta"].toString(), "");
  const QJsonObject rotated = Info(RotatedMp4Fixture());
  EXPECT_EQ(std::abs(rotated["streams"][0]["rotation"].toDouble()), 90.0);
}

// The program names are the programs' first tags (the service name that
// ffmpeg's -program title= writes).
TEST(CliInfo, ProgramNames) {
  const QJsonArray programs = Info(TwoProgramTsFixture())["programs"].toArray();
  EXPECT_EQ(programs, QJsonArray({"First", "Second"})) << QJsonDocument(programs).toJson().toStdString();
}

// The player's stream lists and its choice of streams.
TEST(CliInfo, ChosenStreams) {
  for (const TFileCase& c : FileCases()) {
    SCOPED_TRACE(c.Name);
    const QJsonObject info = Info(c.Make());
    EXPECT_EQ(info["video_stream"].toInt(), c.Video);
    EXPECT_EQ(info["audio_stream"].toInt(), c.Audio);
    EXPECT_EQ(info["subtitle_stream"].toInt(), c.Subtitle);
  }
  const QJsonObject ts = Info(TwoProgramTsFixture());
  EXPECT_EQ(ts["video_stream_count"].toInt(), 2);
  EXPECT_EQ(ts["audio_stream_count"].toInt(), 2);
  const QJsonObject mkv = Info(MatroskaFixture());
  EXPECT_EQ(mkv["subtitle_stream_count"].toInt(), 1);
  EXPECT_EQ(mkv["subtitle_stream_number"].toInt(), 2);
}

// An MP4 over HTTP (its index is at the end, so the libraries seek with a
// range request) reads as the local file does.
TEST(CliInfo, HttpAgreesWithTheLocalFile) {
  const std::string path = SmallVideoFixture();
  const QJsonObject local = Info(path);
  THttpFileServer server(path);
  const QJsonObject remote = Info(server.Url());
  ExpectSameStreams(remote, local);
  ExpectNear(remote["duration"].toDouble(), local["duration"].toDouble(), "duration");
  EXPECT_EQ(remote["metadata"], local["metadata"]);
  EXPECT_GE(server.RangeRequests(), 1);
}

// An ICY radio: the icy-* reply headers and the in-stream title are exposed.
TEST(CliInfo, IcyRadioHeadersAndTitle) {
  const std::string mp3 =
      MakeFixture("radio.mp3", "-f lavfi -i sine=frequency=330:duration=4 -c:a libmp3lame -b:a 64k");
  TIcyServer server(mp3, 4096, "Quillon Test Song");
  const QJsonObject info = Info(server.Url(), {"--option", "icy=1"});
  EXPECT_EQ(server.MetadataRequests(), 1);
  EXPECT_NE(info["icy_header"].toString().indexOf("icy-name"), -1) << info["icy_header"].toString().toStdString();
  EXPECT_NE(info["icy_header"].toString().indexOf("Quillon Test Radio"), -1);
  EXPECT_NE(info["icy_meta"].toString().indexOf("StreamTitle='Quillon Test Song';"), -1)
      << info["icy_meta"].toString().toStdString();
  ASSERT_EQ(info["streams"].toArray().size(), 1);
  EXPECT_EQ(info["streams"][0]["codec"].toString(), "mp3");
}

// A server that sends the head of a file and then nothing: the open gives
// up once the connection has been silent for Timeout seconds.
TEST(CliInfo, StalledServerDuringOpenGivesUpAfterTheTimeout) {
  TStallServer server(SmallVideoFixture(), 1000);
  const TRun r = RunCli({"info", "--timeout", "2", QString::fromStdString(server.Url())}, 15000);
  ASSERT_TRUE(r.Finished) << "quillon-cli still running after " << r.Seconds << " s";
  EXPECT_EQ(r.ExitCode, 1);
  // Probing may wait out the limit more than once, never without end.
  EXPECT_LT(r.Seconds, 12.0);
  EXPECT_TRUE(r.Err.startsWith("Failed to open the file:")) << r.Err.toStdString();
}

// The stall comes after enough of the input for the open: the read thread
// then blocks in a read, and closing the player must interrupt it.
TEST(CliInfo, StalledServerAfterTheOpenClosesPromptly) {
  // Ten seconds, of which the first eight are sent: more than the five
  // seconds the libraries analyse while opening.
  const std::string ts = MakeFixture("ten_seconds.ts", "-f lavfi -i testsrc=size=64x48:rate=25:duration=10 "
                                                       "-f lavfi -i sine=duration=10 -c:v libx264 -preset ultrafast "
                                                       "-pix_fmt yuv420p -c:a mp2");
  TStallServer server(ts, std::filesystem::file_size(ts) * 8 / 10);
  const TRun r = RunCli({"info", "--timeout", "2", QString::fromStdString(server.Url())}, 15000);
  ASSERT_TRUE(r.Finished) << "quillon-cli still running after " << r.Seconds << " s";
  EXPECT_EQ(r.ExitCode, 0) << r.Err.toStdString();
  EXPECT_LT(r.Seconds, 10.0);
  EXPECT_EQ(QJsonDocument::fromJson(r.Out)["streams"].toArray().size(), 2);
}

// The failures: a missing file, a wrong forced format, a bad command line.
TEST(CliInfo, Failures) {
  const std::string missing = FixtureDir() + "/no-such-file.mp4";
  TRun r = RunCli({"info", QString::fromStdString(missing)});
  ASSERT_TRUE(r.Finished);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(r.Out.isEmpty());
  const std::string expected = "Failed to open the file:Can not open file " + missing + " with error!";
  EXPECT_EQ(r.Err.toStdString().rfind(expected, 0), 0u) << r.Err.toStdString();

  r = RunCli({"info", "--format", "wav", QString::fromStdString(SmallVideoFixture())});
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_TRUE(r.Err.startsWith("Failed to open the file:Can not open file")) << r.Err.toStdString();

  const struct {
    QStringList Args;
    const char* Named;
  } bad[] = {
      {{"info"}, "info needs a URL"},
      {{"info", "--timeout"}, "--timeout needs a value"},
      {{"info", "--timeout", "x", "a.mp4"}, "--timeout: 'x' is not whole seconds"},
      {{"info", "--option", "novalue", "a.mp4"}, "--option: 'novalue' is not NAME=VALUE"},
      {{"info", "a", "b"}, "'b' is one too many"},
      {{"info", "--bogus", "a.mp4"}, "unknown option --bogus"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    r = RunCli(c.Args);
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_TRUE(r.Err.startsWith("quillon-cli: ") && r.Err.contains(c.Named)) << r.Err.toStdString();
  }
}

// A forced format that fits, and an option line neither the codecs nor the
// formats know (ignored).
TEST(CliInfo, ForcedFormatAndIgnoredOption) {
  const std::string path = SmallVideoFixture();
  const QJsonObject forced = Info(path, {"--format", "mov", "--option", "quillon_unknown_option=1"});
  EXPECT_TRUE(forced["format"].toString().contains("mp4"));
  EXPECT_EQ(forced["streams"].toArray().size(), 2);
}
