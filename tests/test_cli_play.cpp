// `quillon-cli play`: the event lines of a whole playback, the wall-time
// and pause controls, snapshots of the view, and the failures.
//
// Timings are checked with wide margins: the runs share a small, busy
// machine, so only gross faults (playing as fast as decoding allows, never
// stopping, ignoring a control) should fail them.
#include "tests/fixtures.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct TPlayRun {
  TRun Run;
  std::vector<QJsonObject> Events;

  std::vector<QJsonObject> Of(const char* Kind) const {
    std::vector<QJsonObject> out;
    for (const QJsonObject& e : Events)
      if (e["event"].toString() == QLatin1String(Kind))
        out.push_back(e);
    return out;
  }
  // Index in Events of the first event of this kind, -1 when none.
  int First(const char* Kind) const {
    for (size_t i = 0; i < Events.size(); ++i)
      if (Events[i]["event"].toString() == QLatin1String(Kind))
        return static_cast<int>(i);
    return -1;
  }
};

// `quillon-cli play <Args> <Path>` (with changes to its environment, as for
// RunProgram); every output line must be one JSON object.
TPlayRun Play(const std::string& Path, QStringList Args = {}, int TimeoutMs = 40000, const QStringList& Environment = {}) {
  Args.prepend("play");
  Args << QString::fromStdString(Path);
  TPlayRun p;
  p.Run = RunCli(Args, TimeoutMs, Environment);
  EXPECT_TRUE(p.Run.Finished) << "quillon-cli play still running after " << p.Run.Seconds << " s";
  for (const QByteArray& line : p.Run.Out.split('\n')) {
    if (line.isEmpty())
      continue;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    EXPECT_TRUE(doc.isObject()) << line.toStdString();
    p.Events.push_back(doc.object());
  }
  return p;
}

// The run ended normally: the end event comes last and counts the pictures.
void ExpectEnd(const TPlayRun& p) {
  ASSERT_FALSE(p.Events.empty()) << p.Run.Err.toStdString();
  const QJsonObject& end = p.Events.back();
  EXPECT_EQ(end["event"].toString(), "end");
  EXPECT_EQ(end["pictures"].toInt(), static_cast<int>(p.Of("picture").size()));
}

// A 10 s 64x48 video with sound, long enough to be cut short; a key frame
// every second, so that seeks land near their targets.
std::string LongVideoFixture() {
  return MakeFixture("play_ten_seconds.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=10 "
                                             "-f lavfi -i sine=frequency=500:duration=10 "
                                             "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p "
                                             "-c:a aac -shortest");
}

// A 1 s video-only file whose width is no multiple of 16 (72 rounds up to 80).
std::string OddWidthFixture() {
  return MakeFixture("play_72x40.mp4",
                     "-f lavfi -i testsrc=size=72x40:rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

} // namespace

// The two-second 25 fps file plays in real time to its end: the start event
// describes it, about fifty pictures follow in presentation order, then the
// end of playback, and the program exits 0.
TEST(CliPlay, PlaysToTheEnd) {
  const TPlayRun p = Play(SmallVideoFixture());
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  ASSERT_EQ(p.First("start"), 0) << p.Run.Out.toStdString();
  const QJsonObject start = p.Events[0];
  EXPECT_NEAR(start["duration"].toDouble(), 2.0, 0.1);
  EXPECT_EQ(start["video_stream"].toInt(-2), 0);
  EXPECT_EQ(start["audio_stream"].toInt(-2), 0);
  EXPECT_EQ(start["subtitle_stream"].toInt(-2), -1);
  EXPECT_EQ(start["width"].toInt(), 64);
  EXPECT_EQ(start["height"].toInt(), 48);

  const std::vector<QJsonObject> pictures = p.Of("picture");
  // Late pictures may be dropped on a busy machine, never added.
  EXPECT_GE(pictures.size(), 25u);
  EXPECT_LE(pictures.size(), 50u);
  double last = -1;
  for (const QJsonObject& pic : pictures) {
    ASSERT_TRUE(pic["pts"].isDouble()) << QJsonDocument(pic).toJson().toStdString();
    EXPECT_GE(pic["pts"].toDouble(), last);
    last = pic["pts"].toDouble();
    EXPECT_EQ(pic["serial"].toInt(-1), pictures[0]["serial"].toInt(-2)) << "no seek, one serial";
    EXPECT_EQ(pic["width"].toInt(), 64);
    EXPECT_EQ(pic["height"].toInt(), 48);
  }
  EXPECT_GE(pictures.front()["serial"].toInt(-1), 0);
  EXPECT_LT(pictures.front()["pts"].toDouble(), 0.2);
  EXPECT_GT(last, 1.7);
  EXPECT_LT(last, 2.05);

  ASSERT_EQ(p.Of("finished").size(), 1u);
  EXPECT_GT(p.First("finished"), p.First("picture"));
  EXPECT_EQ(p.First("error"), -1);
  // Paced by the clocks, not by how fast the machine decodes.
  EXPECT_GE(p.Run.Seconds, 1.6);
  EXPECT_LT(p.Run.Seconds, 20.0);
}

// --for ends a longer playback after that much wall time, with exit 0.
TEST(CliPlay, ForStopsAfterThatWallTime) {
  const TPlayRun p = Play(LongVideoFixture(), {"--for", "1"});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  EXPECT_EQ(p.First("finished"), -1);
  EXPECT_GE(p.Run.Seconds, 1.0);
  EXPECT_LT(p.Run.Seconds, 8.0);
  const std::vector<QJsonObject> pictures = p.Of("picture");
  ASSERT_FALSE(pictures.empty());
  EXPECT_LT(pictures.back()["pts"].toDouble(), 5.0);
}

// The snapshot is the view's picture after the Nth delivery: the aligned
// width by the height, with the test pattern in it. A picture number the
// medium never reaches is an error.
TEST(CliPlay, SnapshotSavesTheViewPicture) {
  const std::string png = FixtureDir() + "/snapshot.png";
  std::remove(png.c_str());
  TPlayRun p = Play(OddWidthFixture(), {"--snapshot", "3", QString::fromStdString(png)});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString() << p.Run.Out.toStdString();
  ExpectEnd(p);
  ASSERT_EQ(p.Of("snapshot").size(), 1u) << p.Run.Out.toStdString();
  EXPECT_GT(p.First("snapshot"), p.First("picture"));
  QImage image;
  ASSERT_TRUE(image.load(QString::fromStdString(png), "PNG"));
  EXPECT_EQ(image.width(), 80);
  EXPECT_EQ(image.height(), 40);
  EXPECT_EQ(p.Of("snapshot")[0]["width"].toInt(), 80);
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2)
      colours.insert(image.pixel(x, y));
  EXPECT_GT(colours.size(), 8) << "the pattern was not drawn into the view";

  p = Play(OddWidthFixture(), {"--snapshot", "1000", QString::fromStdString(FixtureDir() + "/never.png")});
  EXPECT_EQ(p.Run.ExitCode, 1);
  EXPECT_EQ(p.Of("error").size(), 1u) << p.Run.Out.toStdString();
  EXPECT_EQ(p.First("snapshot"), -1);
}

// Without video the file still plays to its end, silently for the views.
TEST(CliPlay, NoVideoDeliversNoPictures) {
  const TPlayRun p = Play(SmallVideoFixture(), {"--no-video"});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  ASSERT_EQ(p.First("start"), 0);
  EXPECT_EQ(p.Events[0]["video_stream"].toInt(-2), -1);
  EXPECT_EQ(p.Events[0]["audio_stream"].toInt(-2), 0);
  EXPECT_TRUE(p.Of("picture").empty());
  EXPECT_EQ(p.Of("finished").size(), 1u);
}

// --yuv plays with RGBMode off and no view: the same pictures, handed over
// as planar YUV 4:2:0 instead of RGBA.
TEST(CliPlay, YuvHandsOverPlanarPictures) {
  for (const bool yuv : {false, true}) {
    const TPlayRun p = Play(SmallVideoFixture(), yuv ? QStringList{"--yuv"} : QStringList{});
    EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
    ExpectEnd(p);
    const std::vector<QJsonObject> pictures = p.Of("picture");
    EXPECT_GE(pictures.size(), 25u);
    for (const QJsonObject& pic : pictures) {
      EXPECT_EQ(pic["format"].toString(), yuv ? "yuv420p" : "rgba");
      EXPECT_EQ(pic["width"].toInt(), 64);
    }
  }
}

// --seek jumps once after the start: the pictures of the newest serial
// begin at the key frame before the target, not at the start of the file.
TEST(CliPlay, SeekStartsNearTheTarget) {
  const TPlayRun p = Play(LongVideoFixture(), {"--seek", "6", "--for", "2.5"});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  ASSERT_GT(p.First("seek"), p.First("start"));
  const std::vector<QJsonObject> pictures = p.Of("picture");
  ASSERT_FALSE(pictures.empty());
  int newest = -1;
  for (const QJsonObject& pic : pictures)
    newest = std::max(newest, pic["serial"].toInt());
  for (const QJsonObject& pic : pictures) {
    if (pic["serial"].toInt() == newest) {
      EXPECT_GE(pic["pts"].toDouble(), 4.9) << "a picture from before the seek under the new serial";
    }
  }
  EXPECT_GE(pictures.back()["pts"].toDouble(), 6.0);
}

// --loop starts again at the end: more than one end of playback, the
// presentation times fall back to the start, and --for ends the run.
TEST(CliPlay, LoopPlaysAgainUntilTheWallTime) {
  const TPlayRun p = Play(OddWidthFixture(), {"--loop", "--for", "4"});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  EXPECT_GE(p.Of("finished").size(), 2u) << p.Run.Out.toStdString();
  const std::vector<QJsonObject> pictures = p.Of("picture");
  bool restarted = false;
  for (size_t i = 1; i < pictures.size(); ++i)
    restarted |= pictures[i]["pts"].toDouble() + 0.5 < pictures[i - 1]["pts"].toDouble();
  EXPECT_TRUE(restarted);
  EXPECT_GE(p.Run.Seconds, 4.0);
}

// After --pause-after the pictures stop; each --step shows about one more.
TEST(CliPlay, PauseAndStep) {
  const TPlayRun p = Play(LongVideoFixture(), {"--pause-after", "1", "--step", "3", "--for", "3.5"});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  const int pause = p.First("pause");
  ASSERT_GE(pause, 0) << p.Run.Out.toStdString();
  EXPECT_EQ(p.Of("step").size(), 3u);
  int after = 0;
  double first = -1, lastPts = -1;
  for (size_t i = pause; i < p.Events.size(); ++i)
    if (p.Events[i]["event"] == "picture") {
      ++after;
      if (first < 0)
        first = p.Events[i]["pts"].toDouble();
      lastPts = p.Events[i]["pts"].toDouble();
    }
  // A picture already on its way at the pause, then one per step.
  EXPECT_GE(after, 1);
  EXPECT_LE(after, 3 + 2);
  EXPECT_LT(lastPts - first, 0.5) << "playback went on after the pause";
  EXPECT_EQ(p.First("finished"), -1);
}

// --speed rewrites the presentation times through the video filter text:
// at half speed the 25 fps pictures come every 0.08 s of presentation time,
// at double speed every 0.02 s and all within one second. Late pictures may
// be dropped, so the spacing and the range are checked, not the count.
TEST(CliPlay, SpeedScalesThePresentationTimes) {
  struct TCase {
    const char* Speed;
    double Step, LastMax;
  };
  for (const TCase& c : {TCase{"0.5", 0.08, 4.0}, TCase{"2", 0.02, 1.02}}) {
    SCOPED_TRACE(c.Speed);
    const TPlayRun p = Play(SmallVideoFixture(), {"--speed", c.Speed});
    EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
    ExpectEnd(p);
    EXPECT_EQ(p.Of("finished").size(), 1u);
    const std::vector<QJsonObject> pictures = p.Of("picture");
    ASSERT_GE(pictures.size(), 10u);
    int odd = 0; // times on the finer grid, which half speed must not give
    for (const QJsonObject& pic : pictures) {
      const double steps = pic["pts"].toDouble() / c.Step;
      EXPECT_NEAR(steps, std::round(steps), 0.01) << pic["pts"].toDouble();
      odd += std::lround(steps) % 2;
    }
    if (c.Step < 0.04) {
      EXPECT_GT(odd, 0) << "no picture between the normal speed's times";
      EXPECT_GE(pictures.back()["pts"].toDouble(), 0.5);
    }
    EXPECT_LE(pictures.back()["pts"].toDouble(), c.LastMax);
  }
}

// --log passes the libraries' lines up to the level and none finer; they
// come from worker threads yet stay whole lines.
TEST(CliPlay, LogLinesUpToTheLevel) {
  const TPlayRun p = Play(SmallVideoFixture(), {"--log", "verbose", "--for", "0.5"});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  const std::vector<QJsonObject> logs = p.Of("log");
  ASSERT_FALSE(logs.empty());
  QSet<QString> levels;
  for (const QJsonObject& l : logs) {
    levels.insert(l["level"].toString());
    EXPECT_FALSE(l["message"].toString().isEmpty());
  }
  EXPECT_TRUE(levels.contains("verbose"));
  EXPECT_FALSE(levels.contains("debug"));

  const TPlayRun quiet = Play(SmallVideoFixture(), {"--log", "error", "--for", "0.5"});
  EXPECT_EQ(quiet.Run.ExitCode, 0);
  EXPECT_TRUE(quiet.Of("log").empty()) << quiet.Run.Out.toStdString();
}

// With --window the view sits in a shown window and gets the same pictures.
TEST(CliPlay, WindowedView) {
  const std::string png = FixtureDir() + "/windowed.png";
  const TPlayRun p = Play(OddWidthFixture(), {"--window", "--snapshot", "2", QString::fromStdString(png)});
  EXPECT_EQ(p.Run.ExitCode, 0) << p.Run.Err.toStdString();
  ExpectEnd(p);
  EXPECT_GE(p.Of("picture").size(), 12u);
  ASSERT_EQ(p.Of("snapshot").size(), 1u);
  EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(80, 40));
}

// The failures: a file that is not there (exit 1, the open's message on
// standard error) and malformed command lines (exit 2, usage).
TEST(CliPlay, Failures) {
  const std::string missing = FixtureDir() + "/no-such-file.mp4";
  const TRun r = RunCli({"play", QString::fromStdString(missing)});
  ASSERT_TRUE(r.Finished);
  EXPECT_EQ(r.ExitCode, 1);
  EXPECT_FALSE(r.Out.contains("\"start\"")) << r.Out.toStdString();
  // Qt may warn on standard error first; the message has a line of its own.
  const std::string expected = "\nFailed to open the file:Can not open file " + missing + " with error!";
  EXPECT_NE(("\n" + r.Err.toStdString()).find(expected), std::string::npos) << r.Err.toStdString();

  // Each bad command line is named in one line, with a pointer to --help.
  const struct {
    QStringList Args;
    const char* Named;
  } bad[] = {
      {{"play"}, "play needs a URL"},
      {{"play", "--for"}, "--for needs a value"},
      {{"play", "--for", "-1", "a.mp4"}, "--for: '-1' is not a number of seconds"},
      {{"play", "--for", "soon", "a.mp4"}, "--for: 'soon'"},
      {{"play", "--seek", "nan", "a.mp4"}, "--seek: 'nan'"},
      {{"play", "--speed", "3", "a.mp4"}, "--speed: '3' is not 0.5, 1 or 2"},
      {{"play", "--snapshot", "0", "x.png", "a.mp4"}, "--snapshot: '0'"},
      {{"play", "--snapshot", "1"}, "--snapshot needs a picture number and a file"},
      {{"play", "--log", "loud", "a.mp4"}, "--log: 'loud' is not a log level"},
      {{"play", "--step", "2", "a.mp4"}, "--step needs --pause-after"},
      {{"play", "--yuv", "--window", "a.mp4"}, "--yuv does not go with --window"},
      {{"play", "--yuv", "--snapshot", "1", "x.png", "a.mp4"}, "--yuv does not go with"},
      {{"play", "--option", "novalue", "a.mp4"}, "--option: 'novalue' is not NAME=VALUE"},
      {{"play", "a.mp4", "b.mp4"}, "'b.mp4' is one too many"},
      {{"play", "--bogus", "a.mp4"}, "unknown option --bogus"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{}, "a command is needed"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.Args.join(' ').toStdString());
    const TRun b = RunCli(c.Args);
    EXPECT_EQ(b.ExitCode, 2);
    EXPECT_TRUE(b.Out.isEmpty());
    EXPECT_TRUE(b.Err.startsWith("quillon-cli: ") && b.Err.contains(c.Named)) << b.Err.toStdString();
    EXPECT_TRUE(b.Err.endsWith("Try 'quillon-cli --help' for more information.\n")) << b.Err.toStdString();
  }
  const TRun help = RunCli({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.startsWith("usage: quillon-cli")) << help.Out.toStdString();
}

// Sound and subtitles: the recording of the mixer channel, the buffers
// offered to OnAudioBuffer, subtitle events and the stream switches.
TEST(CliPlay, AudioOutAudioEventsAndSubtitles) {
  const std::string sine = MakeFixture("cli_sine.wav", "-f lavfi -i sine=frequency=1000:duration=1.5 -c:a pcm_s16le");
  const std::string wav = FixtureDir() + "/cli_out.wav";
  TPlayRun r = Play(sine, {"--audio-out", QString::fromStdString(wav), "--audio-events", "--volume", "0.5"});
  ExpectEnd(r);
  EXPECT_GT(r.Of("audio").size(), 50u);
  const TRun probe = RunProgram("ffprobe", {"-v", "error", "-show_entries", "stream=channels,duration", "-of",
                                            "default=nw=1", QString::fromStdString(wav)});
  EXPECT_TRUE(probe.Out.contains("channels=2")) << probe.Out.toStdString();
  // The medium's sound only, without the silence around it.
  const double seconds = probe.Out.mid(probe.Out.indexOf("duration=") + 9).trimmed().toDouble();
  EXPECT_NEAR(seconds, 1.5, 0.03);

  const std::string srt = FixtureDir() + "/cli_cue.srt";
  if (!std::filesystem::exists(srt))
    std::ofstream(srt) << "1\n00:00:00,200 --> 00:00:01,000\nHello\n";
  const std::string subtitled =
      MakeFixture("cli_subtitled.mkv", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1.5 -i '" + srt +
                                           "' -map 0 -map 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s srt");
  r = Play(subtitled);
  ExpectEnd(r);
  const std::vector<QJsonObject> subtitles = r.Of("subtitle");
  ASSERT_FALSE(subtitles.empty());
  EXPECT_TRUE(subtitles.front()["ass"].toString().endsWith("Hello"));
  EXPECT_GE(subtitles.front()["pts"].toDouble(), 0.2 - 1e-6);
  // Switching subtitles off right after the start: no events.
  r = Play(subtitled, {"--subtitle-stream", "-1"});
  ExpectEnd(r);
  EXPECT_TRUE(r.Of("subtitle").empty());
  // An audio stream position that does not exist is refused.
  r = Play(sine, {"--audio-stream", "3"});
  EXPECT_EQ(r.Run.ExitCode, 1);
  EXPECT_TRUE(r.Run.Err.contains("Invalid Audio Stream Index")) << r.Run.Err.toStdString();
}

namespace {

// A WAV file as quillon-cli writes it: the header's fields and the samples.
struct TWav {
  QByteArray Bytes;
  uint32_t Le32(int At) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<uint8_t>(Bytes[At + i]);
    return v;
  }
  uint16_t Le16(int At) const {
    return static_cast<uint16_t>(static_cast<uint8_t>(Bytes[At]) | static_cast<uint8_t>(Bytes[At + 1]) << 8);
  }
  // The left channel's samples (16-bit stereo).
  std::vector<int16_t> Left() const {
    std::vector<int16_t> left;
    for (int i = 44; i + 4 <= Bytes.size(); i += 4)
      left.push_back(static_cast<int16_t>(Le16(i)));
    return left;
  }
};

// The frequency of a steady tone from its zero crossings.
double ToneFrequency(const std::vector<int16_t>& Samples, int Rate) {
  int crossings = 0;
  for (size_t i = 1; i < Samples.size(); ++i)
    if ((Samples[i - 1] < 0) != (Samples[i] < 0))
      ++crossings;
  return Samples.empty() ? 0 : crossings / 2.0 / (static_cast<double>(Samples.size()) / Rate);
}

} // namespace

// --audio-out needs no sound device: with SDL_AUDIODRIVER unset or naming a
// driver that has no device here, the file holds the tone at the mixer's
// rate, exactly as long as the medium, with a header that describes it.
// Plain play on a machine without sound plays on silently and says so.
TEST(CliPlay, AudioOutNeedsNoSoundDevice) {
  const std::string sine =
      MakeFixture("cli_sine440.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.6 -c:a pcm_s16le");
  const bool soundCard = std::filesystem::exists("/dev/snd");
  const QStringList environments[] = {{"SDL_AUDIODRIVER"}, {"SDL_AUDIODRIVER=alsa"}};
  for (const QStringList& env : environments) {
    SCOPED_TRACE(env.join(' ').toStdString());
    const QString out = QString::fromStdString(FixtureDir() + "/cli_no_device.wav");
    QFile::remove(out);
    const TRun run = RunCli({"play", "--audio-out", out, QString::fromStdString(sine)}, 20000, env);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    TWav wav{file.readAll()};
    ASSERT_GT(wav.Bytes.size(), 44);
    EXPECT_EQ(wav.Bytes.left(4), "RIFF");
    EXPECT_EQ(wav.Le32(4), static_cast<uint32_t>(wav.Bytes.size() - 8));
    EXPECT_EQ(wav.Bytes.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(wav.Le32(16), 16u);
    EXPECT_EQ(wav.Le16(20), 1);  // PCM
    EXPECT_EQ(wav.Le16(22), 2);  // channels
    const uint32_t rate = wav.Le32(24);
    EXPECT_EQ(rate, 44100u); // the first rate the mixer asks for; the stand-in takes any
    EXPECT_EQ(wav.Le32(28), rate * 4);
    EXPECT_EQ(wav.Le16(32), 4);
    EXPECT_EQ(wav.Le16(34), 16);
    EXPECT_EQ(wav.Bytes.mid(36, 4), "data");
    EXPECT_EQ(wav.Le32(40), static_cast<uint32_t>(wav.Bytes.size() - 44));
    const std::vector<int16_t> left = wav.Left();
    EXPECT_NEAR(static_cast<double>(left.size()), 0.6 * rate, 1024) << "within a mixer chunk of the medium";
    EXPECT_NEAR(ToneFrequency(left, static_cast<int>(rate)), 440, 3);
    EXPECT_GT(*std::max_element(left.begin(), left.end()), 2000) << "the tone, not silence";

    if (soundCard)
      continue;
    const TPlayRun plain = Play(sine, {}, 20000, env);
    EXPECT_EQ(plain.Run.ExitCode, 0) << plain.Run.Err.toStdString();
    ExpectEnd(plain);
    EXPECT_TRUE(plain.Run.Err.contains("quillon-cli: no sound device (")) << plain.Run.Err.toStdString();
    ASSERT_EQ(plain.First("start"), 0);
    EXPECT_EQ(plain.Events[0]["audio_stream"].toInt(-2), 0) << "the sound plays, unheard";
    EXPECT_GT(plain.Run.Seconds, 0.55) << "in real time";
  }
}
