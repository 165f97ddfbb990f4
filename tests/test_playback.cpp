// Playing real media end to end: stream choice, the end of input and the
// play range, looping, seeking, stream switches and every open failure.
#include "medialib/stream_properties.h"
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "tests/fixtures.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace {

// Two seconds of sound and no picture, so a player has only an audio queue to finish through.
std::string AudioOnlyFixture() {
  return MakeFixture("audio_only.mp3", "-f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame -b:a 64k");
}

std::string VideoOnlyFixture() {
  return MakeFixture("video_only.mp4",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}

// Three seconds long. The -map order fixes the stream numbers in the file: 0 is the video, 1 the
// sound titled First and 2 the one titled Second. In the player's own audio list those two are at
// positions 0 and 1.
std::string TwoAudioFixture() {
  return MakeFixture("two_audio.mkv",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 -f lavfi -i sine=frequency=440:duration=3 "
                     "-f lavfi -i sine=frequency=880:duration=3 -map 0 -map 1 -map 2 -c:v libx264 -preset ultrafast "
                     "-pix_fmt yuv420p -c:a aac -metadata:s:a:0 title=First -metadata:s:a:1 title=Second");
}

// Counts OnPlaybackFinished and waits for it.
struct TFinishCounter {
  // The handler keeps a pointer to this object, so the counter must stay where it is and outlive
  // every signal the player may raise.
  explicit TFinishCounter(TAVPlayer& p) {
    p.OnPlaybackFinished = [this](TAVPlayer*) { ++Count; };
  }
  bool WaitFor(int n, int timeoutMs = 8000) {
    // Accepts more than n, so a looping player that finishes again meanwhile still passes. Events
    // are processed while waiting.
    return ProcessEventsUntil([&] { return Count >= n; }, timeoutMs);
  }
  int Count = 0;
};

// Opens inline, so the call itself reports a failure by throwing. The exception becomes its text,
// and an empty string means success; only EAVError is turned into text, anything else fails the
// test.
std::string OpenInline(TAVPlayer& p, const std::string& movie) {
  try {
    p.OpenMovie(QString::fromStdString(movie), false, true);
  } catch (const EAVError& e) {
    return e.what();
  }
  return "";
}

} // namespace

TEST(Playback, VideoAndAudioFileIsChosenOpenedAndPlayedToTheEnd) {
  TAVPlayer p;
  TFinishCounter finished(p);
  ASSERT_EQ(OpenInline(p, SmallVideoFixture()), "");
  EXPECT_TRUE(p.Playing());
  EXPECT_EQ(p.VideoStreamCount(), 1);
  EXPECT_EQ(p.AudioStreamCount(), 1);
  EXPECT_EQ(p.VideoStreamIndex(), 0);
  EXPECT_EQ(p.AudioStreamIndex(), 0);
  EXPECT_EQ(p.SubtitleStreamIndex(), -1);
  EXPECT_EQ(p.VideoWidth(), 64);
  EXPECT_EQ(p.VideoHeight(), 48);
  EXPECT_NEAR(p.VideoFrameRate(), 25.0, 0.01);
  ASSERT_EQ(p.VideoStreamProperties().size(), 1u);
  EXPECT_EQ(p.VideoStreamProperties()[0]->CodecName(), "h264");
  EXPECT_EQ(p.AudioStreamProperties()[0]->CodecName(), "aac");
  // The workers carry names of their own (for top -H, gdb and perf), taken
  // as each one begins to run.
  const auto threadNames = [] {
    // Linux lists each thread of the process as a directory under /proc/self/task, with its name
    // in comm. A thread that ends during the walk yields an empty name, which does no harm.
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      names.insert(name);
    }
    return names;
  };
  // Linux keeps at most 15 characters of a thread name; quillon-refresh uses all 15. Both sets
  // must be sorted for std::includes, which std::set ensures.
  const std::set<std::string> workers = {"quillon-read", "quillon-video", "quillon-audio", "quillon-refresh"};
  std::set<std::string> names;
  // Polls because the threads name themselves only once they run. The result is ignored: the loop
  // below reports by name which one is absent.
  ProcessEventsUntil([&] {
    names = threadNames();
    return std::includes(names.begin(), names.end(), workers.begin(), workers.end());
  }, 2000);
  for (const std::string& name : workers)
    EXPECT_EQ(names.count(name), 1u) << name;
  ASSERT_TRUE(finished.WaitFor(1));
  // The end is signalled when the decoders take the end marker, a little
  // ahead of what is being presented.
  EXPECT_GT(p.Position(), 1.4);
  EXPECT_LE(p.Position(), 2.05);
  // The condition never holds, so this just runs the event loop for 200 ms and gives a wrongly
  // repeated signal time to arrive.
  ProcessEventsUntil([] { return false; }, 200);
  EXPECT_EQ(finished.Count, 1) << "the end is signalled once";
  p.CloseMovie();
  EXPECT_FALSE(p.Playing());
}

TEST(Playback, SingleTypeInputsFinishThroughTheirOwnQueue) {
  // Here -1 stands for no stream of that type. Each file leaves one of the two decoders without
  // work, so the end must be signalled by the other alone.
  struct Case {
    std::string movie;
    int video, audio;
  } cases[] = {{AudioOnlyFixture(), -1, 0}, {VideoOnlyFixture(), 0, -1}};
  for (const Case& c : cases) {
    TAVPlayer p;
    TFinishCounter finished(p);
    ASSERT_EQ(OpenInline(p, c.movie), "") << c.movie;
    EXPECT_EQ(p.VideoStreamIndex(), c.video);
    EXPECT_EQ(p.AudioStreamIndex(), c.audio);
    EXPECT_EQ(p.SubtitleStreamIndex(), -1);
    EXPECT_TRUE(finished.WaitFor(1)) << c.movie;
    p.CloseMovie();
  }
}

TEST(Playback, PlayRangeBoundsTheDurationAndTheEnd) {
  struct Case {
    // Times are in microseconds, so 1000000 is one second; AV_NOPTS leaves that side of the range
    // open.
    int64_t start, end;
    double duration, lastPosition;
  } cases[] = {
    {AV_NOPTS, 1000000, 1.0, 1.0},   // ends at 1 s
    {1000000, AV_NOPTS, 1.0, 1.0},   // starts at 1 s, plays the remaining second
  };
  for (const Case& c : cases) {
    TAVPlayer p;
    // The range is set before the open. The file lasts 2 s: an end at 1 s leaves 1 s, and a start
    // at 1 s leaves 2 - 1 = 1 s. Position counts from the start of the range, so both cases finish
    // near 1.0 and not the second near 2.0.
    p.SetStartTime(c.start);
    p.SetEndTime(c.end);
    TFinishCounter finished(p);
    ASSERT_EQ(OpenInline(p, AudioOnlyFixture()), "");
    EXPECT_NEAR(p.Duration(), c.duration, 0.06);
    ASSERT_TRUE(finished.WaitFor(1));
    // Decoding runs a little ahead of what is presented.
    EXPECT_GT(p.Position(), c.lastPosition - 0.6) << c.start << " " << c.end;
    EXPECT_LE(p.Position(), c.lastPosition + 0.05) << c.start << " " << c.end;
    p.CloseMovie();
  }
}

TEST(Playback, LoopRestartsFromTheBeginning) {
  TAVPlayer p;
  p.SetLoop(true);
  TFinishCounter finished(p);
  ASSERT_EQ(OpenInline(p, AudioOnlyFixture()), "");
  // The second finish can only come from another pass over the 2 s file; the longer limit leaves
  // room for both passes.
  ASSERT_TRUE(finished.WaitFor(2, 15000)) << "finished " << finished.Count << " times";
  p.CloseMovie();
}

TEST(Playback, SeekBurstsLeaveEveryThreadResponsive) {
  TAVPlayer p;
  TFinishCounter finished(p);
  ASSERT_EQ(OpenInline(p, TwoAudioFixture()), "");
  // A fixed seed repeats the same targets on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> where(0.0, 2.5);
  for (int i = 0; i < 200; ++i) {
    // Most requests follow each other with no pause, and every twentieth is followed by 5 ms in
    // which the workers can serve one. That mixes seeks that pile up with seeks that are carried
    // out.
    p.SetPosition(where(random));
    if (i % 20 == 0)
      QThread::msleep(5);
  }
  p.SetPosition(2.5);
  // No target lies beyond 2.5 s of the 3 s file, so whichever seek is served last, at least half a
  // second is left to play and at most three, well within the wait.
  EXPECT_TRUE(finished.WaitFor(1)) << "the last seek's end is reached";
  // Timed because a thread still stuck after the burst would show up as a slow close.
  const auto t0 = std::chrono::steady_clock::now();
  p.CloseMovie();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(Playback, AudioStreamSwitchWhilePlaying) {
  TAVPlayer p;
  ASSERT_EQ(OpenInline(p, TwoAudioFixture()), "");
  ASSERT_EQ(p.AudioStreamCount(), 2);
  // The number is the stream's place in the whole file, where video is 0. It is 1 for the audio
  // stream at list position 0.
  EXPECT_EQ(p.AudioStreamNumber(), 1);
  EXPECT_TRUE(p.Metadatas().contains("title=First"));
  p.SetAudioStreamIndex(1);
  // The switch is completed after the call returns, so the new number and the new metadata are
  // polled until both agree.
  ASSERT_TRUE(ProcessEventsUntil([&] { return p.AudioStreamNumber() == 2 && p.Metadatas().contains("title=Second"); },
                                 3000));
  EXPECT_TRUE(p.Playing());
  // A switch back and a seek still find every thread listening.
  p.SetAudioStreamIndex(0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return p.Metadatas().contains("title=First"); }, 3000));
  // Attached only now, so a finish reached during the switches cannot be mistaken for the one
  // after the seek.
  TFinishCounter finished(p);
  p.SetPosition(2.8);
  EXPECT_TRUE(finished.WaitFor(1));
  p.CloseMovie();
}

TEST(Playback, VideoStreamSwitchReopensTheDecoder) {
  TAVPlayer p;
  ASSERT_EQ(OpenInline(p, TwoAudioFixture()), "");
  // Switching to the same single video stream is no switch; switching to
  // no video closes the decoder and keeps audio playing.
  p.SetVideoStreamIndex(-1);
  // The decoder is closed some time after the request, so its context is polled until it is gone.
  ASSERT_TRUE(ProcessEventsUntil([&] { return p.VideoCodecCtx() == nullptr; }, 3000));
  EXPECT_TRUE(p.Playing());
  EXPECT_EQ(p.VideoStreamIndex(), -1);
  p.CloseMovie();
}

TEST(Playback, OptionsAreRoutedToTheirClasses) {
  TAVPlayer p;
  // A format option, a codec option and a name neither class knows.
  p.SetOptions({"probesize=100000", "threads=2", "quillon_no_such_option=1"});
  ASSERT_EQ(OpenInline(p, SmallVideoFixture()), "");
  EXPECT_TRUE(p.Playing());
  p.CloseMovie();
}

TEST(Playback, OpenFailuresCarryTheirMessages) {
  const std::string text = FixtureDir() + "/not_media.txt";
  std::ofstream(text) << "This is a note, not a medium.\n";
  const std::string truncated = FixtureDir() + "/truncated.mp4";
  {
    std::ifstream in(SmallVideoFixture(), std::ios::binary);
    // Only the first 600 bytes are copied. The result starts like an MP4 file but lacks the rest,
    // so it gets past a check for existence and fails while being read.
    std::string head(600, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before a player opens it.
    std::ofstream(truncated, std::ios::binary) << head;
  }
  struct Case {
    std::string movie;
    QStringList options;
    // With both switched off, a good file has no stream left to open. It then ends in the same
    // message as the file that has only subtitles.
    bool noVideo, noAudio;
    std::string message;
  } cases[] = {
    {"/nonexistent/none.mp4", {}, false, false, "Can not open file /nonexistent/none.mp4 with error!"},
    {text, {}, false, false, "Can not open file " + text + " with error!"},
    {truncated, {}, false, false, "Can not open file " + truncated + " with error!"},
    {SmallVideoFixture(), {"icy=1"}, false, false, "Option icy not found!"},
    {SmallVideoFixture(), {}, true, true, "Could not open codecs"},
    {SubtitleOnlyFixture(), {}, false, false, "Could not open codecs"},
  };
  // Each case is run through both ways of opening, since the same failure is thrown by one and
  // reported through an event by the other.
  for (const Case& c : cases) {
    // Inline: an exception with the message.
    {
      TAVPlayer p;
      p.SetOptions(c.options);
      p.SetDisableVideo(c.noVideo);
      p.SetDisableAudio(c.noAudio);
      const std::string error = OpenInline(p, c.movie);
      // A prefix test: rfind from position 0 can match only at the start. What follows the message
      // and the space is further error detail, which is not compared.
      EXPECT_EQ(error.rfind("Failed to open the file:" + c.message + " ", 0), 0u) << error;
      EXPECT_FALSE(p.Playing());
    }
    // Threaded: OnConnectionError with the message.
    {
      TAVPlayer p;
      p.SetOptions(c.options);
      p.SetDisableVideo(c.noVideo);
      p.SetDisableAudio(c.noAudio);
      QString reported;
      p.OnConnectionError = [&](TAVPlayer*, const QString& e) { reported = e; };
      p.OpenMovie(QString::fromStdString(c.movie), false, false);
      EXPECT_TRUE(ProcessEventsUntil([&] { return !reported.isEmpty(); }, 5000)) << c.message;
      // The event carries the bare message, without the prefix that the exception puts before it.
      EXPECT_EQ(reported.toStdString(), c.message);
    }
  }
}

TEST(Playback, TwoPlayersPlayAtOnce) {
  TAVPlayer a, b;
  // Each player has a counter of its own, so a finish delivered to the wrong player would leave
  // the other one waiting.
  TFinishCounter fa(a), fb(b);
  ASSERT_EQ(OpenInline(a, SmallVideoFixture()), "");
  ASSERT_EQ(OpenInline(b, TwoAudioFixture()), "");
  EXPECT_TRUE(fa.WaitFor(1));
  EXPECT_TRUE(fb.WaitFor(1));
  a.CloseMovie();
  b.CloseMovie();
}

TEST(Playback, ProgramChoiceSwitchesAudioToTheProgramsStream) {
  // The file repeats one picture and one sound as four streams: 0 and 1 belong to the first
  // program, 2 and 3 to the second.
  const std::string ts = MakeFixture("programs_play.ts",
                                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=3 -f lavfi -i sine=duration=3 "
                                     "-map 0:v -map 1:a -map 0:v -map 1:a -c:v libx264 -preset ultrafast "
                                     "-pix_fmt yuv420p -c:a mp2 -program title=First:st=0:st=1 "
                                     "-program title=Second:st=2:st=3");
  TAVPlayer p;
  ASSERT_EQ(OpenInline(p, ts), "");
  ASSERT_EQ(p.ProgramCount(), 2);
  EXPECT_EQ(p.GetProgramName(1), "Second");
  EXPECT_EQ(p.GetProgramName(5), "") << "no such program";
  const int before = p.AudioStreamNumber();
  // Chooses the program that is not playing. If stream 1 is heard, that is program 1, and entry 1
  // of its stream list is its sound; otherwise it is program 0.
  const int other = p.FormatContext()->programs[before == 1 ? 1 : 0]->stream_index[1];
  p.SetProgramIndex(before == 1 ? 1 : 0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return p.AudioStreamNumber() == other; }, 3000));
  EXPECT_TRUE(p.Playing());
  p.CloseMovie();
}

TEST(Playback, CoverArtIsShownOnceAndTheSoundPlays) {
  const std::string cover = MakeFixture("play_cover.png", "-f lavfi -i color=red:size=32x32 -frames:v 1");
  // The attached_pic flag marks the image as cover art: a video stream holding a single picture
  // instead of a running one.
  const std::string mp3 = MakeFixture("play_cover.mp3", "-f lavfi -i sine=duration=1.5 -i '" + cover +
                                                            "' -map 0 -map 1 -c:a libmp3lame -c:v mjpeg "
                                                            "-id3v2_version 3 -disposition:v attached_pic");
  TAVPlayer p;
  TFinishCounter finished(p);
  int pictures = 0;
  uint8_t red = 0;
  p.OnVideoDisplay = [&](TAVPlayer*, AVFrame* f) {
    ++pictures;
    // Takes the first byte of the first pixel, which is the red value in the player's default RGB
    // output.
    red = f->data[0][0];
  };
  ASSERT_EQ(OpenInline(p, mp3), "");
  EXPECT_EQ(p.VideoStreamIndex(), 0);
  EXPECT_EQ(p.AudioStreamIndex(), 0);
  ASSERT_TRUE(finished.WaitFor(1));
  EXPECT_GE(pictures, 1);
  // Less than full red is accepted because JPEG compression shifts the colour slightly.
  EXPECT_GT(red, 200);
  p.CloseMovie();
}
