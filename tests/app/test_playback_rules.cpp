// What the playback handlers decide, without a window: the open dialog's
// types, the speeds, the multiple selection, times and seeks, the resume
// rule, the address options, radio titles and subtitle text.
#include "app/playback/address_options.h"
#include "app/playback/icy_title.h"
#include "app/playback/media_selection.h"
#include "app/playback/open_filter.h"
#include "app/playback/play_position.h"
#include "app/playback/speed_steps.h"
#include "app/playback/ab_loop.h"
#include "app/playback/chapter_steps.h"
#include "app/playback/subtitle_file.h"
#include "app/playback/subtitle_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Calls the playback rule functions directly with literal inputs and compares their results with
// expected values, so no window, player or network is needed. Most tests loop over a table of
// cases, with the failing input added to the message. The tests share no state, but inside the A-B
// loop test and the subtitle lookup test each step builds on the marks or files left by the one
// before. Sizes are checked with ASSERT before a list is indexed, because a failed EXPECT would
// carry on and read past the end.
TEST(PlaybackRules, OpenDialogHasTheTwentyOneTypesInOrderThenPlaylists) {
  const QStringList filters = OpenDialogFilters();
  ASSERT_EQ(filters.size(), 22);
  EXPECT_EQ(filters.last(), "Playlists (*.m3u *.m3u8 *.pls *.xspf)");
  EXPECT_EQ(filters.first(), "MP4 (*.mp4)");
  EXPECT_EQ(filters[5], "All Video Files (*.avi *.wmv *.mpg *.mp4 *.flv)");
  EXPECT_EQ(filters[6], "MP3 (*.mp3)");
  EXPECT_EQ(filters[11], "All Audio Files (*.wma *.mid *.rmi *.wav *.mp3)");
  EXPECT_EQ(filters[12], "Bitmap (*.bmp)");
  EXPECT_EQ(filters[20], "All Picture Files (*.bmp *.ico *.jpg *.jpeg *.png *.gif *.tif *.wmf)");
  // The text splits into 21 description/pattern pairs, blanks included.
  const QStringList raw = QString::fromLatin1(OpenDialogFilterText).split('|');
  // Description n sits at index 2n and its pattern at 2n+1, so raw[40] belongs to filters[20]. The
  // raw parts keep their blanks and closing semicolon; "MP4 " and " *.mp4;" reach the dialog as
  // "MP4 (*.mp4)".
  ASSERT_EQ(raw.size(), 42);
  EXPECT_EQ(raw[0], "MP4 ");
  EXPECT_EQ(raw[1], " *.mp4;");
  EXPECT_EQ(raw[40], "All Picture Files ");
}

// Each speed's filters (the pitch kept by the tempo filter, which takes no
// factor under 0.5), the seek bar's stretch and the status text.
TEST(PlaybackRules, SpeedFilters) {
  // The video filter scales timestamps by 1/Rate while atempo takes the rate itself: at 0.25 the
  // timestamps are multiplied by 4 and two atempo stages give 0.5 * 0.5 = 0.25. Rates such as 0.75
  // and 3 are written as a division, which avoids a rounded reciprocal. The strings are compared
  // exactly, so even "2.0" against "2" matters.
  struct {
    double Rate;
    const char *Video, *Audio, *Text;
  } cases[] = {{0.25, "setpts=4.0*PTS", "atempo=0.5,atempo=0.5", "0.25×"},
               {0.5, "setpts=2.0*PTS", "atempo=0.5", "0.5×"},
               {0.75, "setpts=PTS/0.75", "atempo=0.75", "0.75×"},
               {1, "setpts=1.0*PTS", "atempo=1.0", "1×"},
               {1.25, "setpts=0.8*PTS", "atempo=1.25", "1.25×"},
               {1.5, "setpts=PTS/1.5", "atempo=1.5", "1.5×"},
               {2, "setpts=0.5*PTS", "atempo=2.0", "2×"},
               {3, "setpts=PTS/3.0", "atempo=3.0", "3×"},
               {4, "setpts=0.25*PTS", "atempo=4.0", "4×"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Rate);
    EXPECT_EQ(SpeedVideoFilter(c.Rate), c.Video);
    EXPECT_EQ(SpeedAudioFilter(c.Rate), c.Audio);
    EXPECT_EQ(SpeedText(c.Rate), QString::fromUtf8(c.Text));
    EXPECT_DOUBLE_EQ(SeekBarFactorOf(c.Rate), 1 / c.Rate);
  }
}

// "Slower" and "Faster" walk the steps and stop at the ends; a rate
// between steps (asked over the bus) goes to the next step that way.
TEST(PlaybackRules, SpeedSteps) {
  // Three steps up from 1 pass 1.25 and 1.5 to reach 1.75, while one step up from 2 is already 3.
  // With zero steps the rate snaps to the nearest step, so 2.6 gives 3, but a negative rate gives
  // normal speed and not the slowest step.
  struct {
    double Rate;
    int Steps;
    double Expected;
  } cases[] = {{1, 1, 1.25},   {1, -1, 0.75},  {2, 1, 3},       {3, 1, 4},   {4, 1, 4},    {0.25, -1, 0.25},
               {0.5, -1, 0.25}, {1, 3, 1.75},  {1, -10, 0.25},  {1.1, 1, 1.25}, {1.1, -1, 1}, {10, 1, 4},
               {0.1, -1, 0.25}, {1.1, 0, 1},   {2.6, 0, 3},     {-1, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " " << c.Steps);
    EXPECT_DOUBLE_EQ(SteppedSpeed(c.Rate, c.Steps), c.Expected);
  }
  // NaN has no nearest step, since every ordered comparison with it is false; normal speed is the
  // fallback.
  EXPECT_DOUBLE_EQ(NearestSpeed(std::nan("")), 1);
}

// The A-B key: A, then B (swapped when before A), then cleared; playback
// goes back to A once it reaches B.
TEST(PlaybackRules, ABLoop) {
  // Mark tells whether the press changed anything, and its meaning depends on what is already set,
  // so the order of the calls below matters.
  TABLoop loop;
  // A refused position must leave the loop empty: the next Mark still sets A, not B.
  EXPECT_FALSE(loop.Mark(std::nan("")));
  EXPECT_TRUE(loop.Mark(20));
  EXPECT_EQ(loop.Text(), "A 0:00:20.0");
  EXPECT_FALSE(loop.JumpFrom(30)) << "no loop with A alone";
  EXPECT_FALSE(loop.Mark(20.05)) << "a B on A's picture is not taken";
  // 12.46 lies before the A at 20, so the two trade places and A stays the smaller. The text cuts
  // to tenths and does not round: 12.46 reads 12.4.
  EXPECT_TRUE(loop.Mark(12.46));
  EXPECT_EQ(loop.A(), 12.46);
  EXPECT_EQ(loop.B(), 20);
  EXPECT_EQ(loop.Text(), "A 0:00:12.4 - B 0:00:20.0");
  EXPECT_FALSE(loop.JumpFrom(19.9));
  // B itself already triggers the jump, and so does a position beyond it, as when playback has
  // overshot B between two checks.
  EXPECT_EQ(loop.JumpFrom(20), 12.46);
  EXPECT_EQ(loop.JumpFrom(25), 12.46);
  // The third press only clears; its 3 is not kept as a new A.
  EXPECT_TRUE(loop.Mark(3));
  EXPECT_FALSE(loop.A());
  EXPECT_FALSE(loop.B());
  EXPECT_EQ(loop.Text(), "");
}

// Chapter steps: the one playing, the next, and "previous" going to the
// chapter's own start unless it has just begun; none and untitled ones.
TEST(PlaybackRules, ChapterSteps) {
  const TChapterList chapters{{0, 10, "Opening"}, {10, 25, ""}, {25, 40, "End"}};
  // At 9.97 the second chapter already counts as playing, so "next" gives 25 and not 10 again,
  // which would leave the user stuck on the same boundary. For "previous", 11 is one second into
  // its chapter and goes back to 0, while 14 is four seconds in and returns to 10. The first
  // chapter has nothing before it and gives its own start.
  struct {
    double Position;
    int At;
    std::optional<double> Next, Previous;
  } cases[] = {{0, 0, 10, 0},     {5, 0, 10, 0},      {9.9, 0, 10, 0},  {9.97, 1, 25, 0}, // a seek's landing just before 10
               {10, 1, 25, 0},    {11, 1, 25, 0},      {14, 1, 25, 10},  {30, 2, std::nullopt, 25},
               {26, 2, std::nullopt, 10}, {NAN, -1, std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Position);
    EXPECT_EQ(ChapterAt(chapters, c.Position), c.At);
    EXPECT_EQ(NextChapterStart(chapters, c.Position), c.Next);
    EXPECT_EQ(PreviousChapterStart(chapters, c.Position), c.Previous);
  }
  // Before the first chapter none is playing and there is nothing to go back to, yet "next" still
  // leads into it.
  const TChapterList late{{5, 10, "Late"}};
  EXPECT_EQ(ChapterAt(late, 2), -1);
  EXPECT_EQ(NextChapterStart(late, 2), 5);
  EXPECT_EQ(PreviousChapterStart(late, 2), std::nullopt);
  // An untitled chapter is named by its number counted from 1, so index 1 reads "Chapter 2". An
  // index past the end gives empty text.
  EXPECT_EQ(ChapterTitle(chapters, 1), "Chapter 2");
  EXPECT_EQ(ChapterCaption(chapters, 2), "0:00:25 End");
  EXPECT_EQ(ChapterTitle(chapters, 3), "");
  EXPECT_EQ(ChapterAt({}, 5), -1);
  EXPECT_EQ(NextChapterStart({}, 5), std::nullopt);
}

TEST(PlaybackRules, SelectionKeepsAtMost193) {
  QStringList chosen;
  for (int i = 0; i < 200; ++i)
    chosen << QStringLiteral("/m/%1.mp4").arg(i);
  // Paths 0 to 192 are the first 193 in the order chosen; the other 200 - 193 = 7 are only
  // counted.
  const TKeptSelection kept = KeepSelection(chosen);
  EXPECT_EQ(kept.Files.size(), 193);
  EXPECT_EQ(kept.Files.last(), "/m/192.mp4");
  EXPECT_EQ(kept.LeftOut, 7);
  EXPECT_EQ(KeepSelection(chosen.mid(0, 3)).LeftOut, 0);
}

TEST(PlaybackRules, SelectionGoesOnAt995PercentOrAtTheEnd) {
  // Playing and Last are indexes from 0, and nothing goes on unless Playing is below Last. The
  // position counts from 99.5 % inclusive and needs a known duration; Finished is enough by
  // itself, whatever the position.
  struct {
    int Playing, Last;
    double Position, Duration;
    bool Finished, GoesOn;
  } cases[] = {
      {0, 2, 99.5, 100, false, true},   // 99.5 % reached
      {0, 2, 99.4, 100, false, false},  // not yet
      {2, 2, 100, 100, false, false},   // the last file
      {0, 0, 100, 100, true, false},    // a single file
      {0, 2, 0, 0, false, false},       // unknown duration: not by position...
      {0, 2, 0, 0, true, true},         // ...but at the end
      {0, 2, 80, 100, true, true},      // audio that ends early
      {1, 2, NAN, 100, false, false},   // no position
  };
  for (const auto& c : cases)
    EXPECT_EQ(SelectionGoesOn(c.Playing, c.Last, c.Position, c.Duration, c.Finished), c.GoesOn)
        << c.Playing << "/" << c.Last << " at " << c.Position << " of " << c.Duration;
}

TEST(PlaybackRules, ClockTextAndSeekSecond) {
  // The seconds are cut, not rounded, so 59.99 still reads 0:00:59, and the hours are not padded.
  // Negative, NaN and infinite values show zero; converting the last two to an integer would be
  // undefined behaviour.
  struct {
    double Seconds;
    const char* Text;
  } clock[] = {{0, "0:00:00"},       {59.99, "0:00:59"}, {61, "0:01:01"},          {3599, "0:59:59"},
               {3600, "1:00:00"},    {36000 + 62, "10:01:02"}, {-5, "0:00:00"}, {NAN, "0:00:00"},
               {std::numeric_limits<double>::infinity(), "0:00:00"}};
  for (const auto& c : clock)
    EXPECT_EQ(ClockText(c.Seconds), c.Text) << c.Seconds;
  // Unlike the clock text, a seek rounds to the nearest second, with a half going up.
  EXPECT_EQ(SeekSecond(83.6), 84);
  EXPECT_EQ(SeekSecond(83.5), 84);
  EXPECT_EQ(SeekSecond(83.4), 83);
  EXPECT_EQ(SeekSecond(0.2), 0);
}

TEST(PlaybackRules, ResumeOnlyWhenLeftAwayFromBothEnds) {
  // The default margin is 30 s and both bounds are exclusive: of 120 s, the position must lie
  // above 30 and below 90. For 70 s the upper bound is 40, which rules out 45.
  EXPECT_TRUE(ResumeOffered(60, 120));
  EXPECT_FALSE(ResumeOffered(30, 120)); // at the start's margin
  EXPECT_FALSE(ResumeOffered(90, 120)); // at the end's margin
  EXPECT_FALSE(ResumeOffered(45, 70));  // a short medium: nowhere
  EXPECT_FALSE(ResumeOffered(60, 0));   // unknown duration
  EXPECT_FALSE(ResumeOffered(NAN, 120));
  // Another margin, as the settings give it.
  EXPECT_TRUE(ResumeOffered(20, 120, 10));
  EXPECT_TRUE(ResumeOffered(105, 120, 10));
  EXPECT_FALSE(ResumeOffered(110, 120, 10));
  // Without a margin the exact start and end are still refused, as the bounds stay exclusive.
  EXPECT_TRUE(ResumeOffered(0.5, 120, 0));
  EXPECT_FALSE(ResumeOffered(0, 120, 0));
  EXPECT_FALSE(ResumeOffered(120, 120, 0));
  EXPECT_TRUE(ResumeOffered(1, 120, -5)) << "a negative margin counts as none";
}

TEST(PlaybackRules, OnlyPlainHttpAddressesAskForTitles) {
  // The prefix must match exactly, in lower case and at the very start; a capital scheme or a
  // leading blank gets no option.
  EXPECT_EQ(AddressOptions("http://radio.example/stream"), QStringList{"icy=1"});
  EXPECT_TRUE(AddressOptions("https://radio.example/stream").isEmpty());
  EXPECT_TRUE(AddressOptions("HTTP://radio.example/stream").isEmpty());
  EXPECT_TRUE(AddressOptions(" http://radio.example/stream").isEmpty());
  EXPECT_TRUE(AddressOptions("/home/me/song.mp3").isEmpty());
}

TEST(PlaybackRules, IcyStreamTitle) {
  // An apostrophe inside the title must not end it: stopping at the first one would turn "Don't
  // Stop" into "Don". A block cut off before its closing quote still yields what arrived, and
  // control characters and outer blanks are dropped.
  struct {
    const char *Metadata, *Title;
  } cases[] = {
      {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
      {"StreamTitle='Don't Stop';StreamUrl='http://x';", "Don't Stop"},
      {"StreamUrl='';StreamTitle='Late';", "Late"},
      {"StreamTitle='No semicolon'", "No semicolon"},
      {"StreamTitle='Cut", "Cut"},
      {"StreamTitle='';", ""},
      {"StreamTitle='  Bell\x07 '", "Bell"},
      {"", ""},
      {"Nothing here", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IcyStreamTitle(QString::fromUtf8(c.Metadata)), QString::fromUtf8(c.Title)) << c.Metadata;
}

TEST(PlaybackRules, AssLinesAsText) {
  // Eight fields come before the text in the short form, nine in a "Dialogue:" line, which carries
  // start and end times. Only those leading commas separate fields; later ones belong to the text.
  // An unclosed brace hides the rest of the line.
  struct {
    const char *Line, *Text;
  } cases[] = {
      {"0,0,Default,,0,0,0,,Hello there", "Hello there"},
      {"0,0,Default,,0,0,0,,{\\i1}Two{\\i0}\\Nlines", "Two\nlines"},
      {"0,0,Default,,0,0,0,,Commas, kept, here", "Commas, kept, here"},
      {"0,0,Default,,0,0,0,,a\\hb", "a b"},
      {"0,0,Default,,0,0,0,,{unclosed", ""},
      {"Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,From a file", "From a file"},
      {"too,few,fields", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AssLineText(QString::fromUtf8(c.Line)), QString::fromUtf8(c.Text)) << c.Line;
  // The plain text wins when there is any; the ASS line is read only when it is empty.
  EXPECT_EQ(SubtitleEventText("Plain", "0,0,Default,,0,0,0,,Other"), "Plain");
  EXPECT_EQ(SubtitleEventText("", "0,0,Default,,0,0,0,,Other"), "Other");
}

TEST(PlaybackRules, SubtitleFilesOfEachKind) {
  // Mixes line endings on purpose. The second cue ends before it starts and is dropped, so three
  // blocks give two cues; the coordinates after the third cue's times are ignored.
  const QString srt = "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>First</i> cue\r\nsecond line\r\n\r\n"
                      "2\n00:00:03,000 --> 00:00:02,000\nBackwards: skipped\n\n"
                      "3\n00:01:00,000 --> 00:01:01,000 X1:0\nTom &amp; Jerry\n";
  const QList<TSubtitleCue> s = ParseSubtitleFile("SRT", srt);
  ASSERT_EQ(s.size(), 2);
  EXPECT_DOUBLE_EQ(s[0].Start, 1.0);
  EXPECT_DOUBLE_EQ(s[0].End, 2.5);
  EXPECT_EQ(s[0].Text, "First cue\nsecond line");
  EXPECT_EQ(s[1].Text, "Tom & Jerry");

  // The note block and the "intro" cue name must not become text, and the hours may be left out:
  // 00:05.000 is 5 s.
  const QString vtt = "WEBVTT\n\nNOTE a comment\n\nintro\n00:05.000 --> 00:06.000 align:start\nShort time\n\n"
                      "01:00:00.000 --> 01:00:01.000\n<c.yellow>Hour</c>\n";
  const QList<TSubtitleCue> v = ParseSubtitleFile("vtt", vtt);
  ASSERT_EQ(v.size(), 2);
  EXPECT_DOUBLE_EQ(v[0].Start, 5.0);
  EXPECT_EQ(v[0].Text, "Short time");
  EXPECT_DOUBLE_EQ(v[1].Start, 3600.0);
  EXPECT_EQ(v[1].Text, "Hour");

  // The later line comes first here, so the result shows the sorting. Text is the last field in
  // the format line, which lets it keep its own comma.
  const QString ass = "[Script Info]\nTitle: x\n\n[Events]\n"
                      "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                      "Dialogue: 0,0:00:04.00,0:00:05.50,Default,,0,0,0,,{\\b1}Later{\\b0}, with comma\n"
                      "Comment: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,not shown\n"
                      "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,Earlier\\NTwo lines\n";
  const QList<TSubtitleCue> a = ParseSubtitleFile("ass", ass);
  ASSERT_EQ(a.size(), 2);
  EXPECT_EQ(a[0].Text, "Earlier\nTwo lines"); // ordered by start
  EXPECT_DOUBLE_EQ(a[1].End, 5.5);
  EXPECT_EQ(a[1].Text, "Later, with comma");

  EXPECT_TRUE(ParseSubtitleFile("txt", srt).isEmpty());
  // An arrow without readable times on both sides makes no cue.
  EXPECT_TRUE(ParseSubtitleFile("srt", "garbage --> more\n\n-->\n").isEmpty());

  EXPECT_EQ(CueTextAt(s, 0.5), "");
  EXPECT_EQ(CueTextAt(s, 1.0), "First cue\nsecond line");
  EXPECT_EQ(CueTextAt(s, 2.5), ""); // the end is not shown
  // 2.5 lies inside both cues, so both texts show, one per line in list order.
  const QList<TSubtitleCue> overlap{{1, 3, "A"}, {2, 4, "B"}};
  EXPECT_EQ(CueTextAt(overlap, 2.5), "A\nB");
}

TEST(PlaybackRules, SubtitleFileBesideAMedium) {
  QTemporaryDir dir;
  // Only the last suffix is replaced, so the name looked for starts with "movie.part1", not
  // "movie".
  const QString media = dir.filePath("movie.part1.mp4");
  EXPECT_EQ(SubtitleFileBeside(media), "");
  // The file is closed when f goes out of scope, so its bytes are on disk before the next lookup.
  // A failed ASSERT leaves only this lambda, not the test.
  auto write = [](const QString& Path, const QByteArray& Bytes) {
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Bytes);
  };
  write(dir.filePath("movie.part1.vtt"), "WEBVTT\n\n00:01.000 --> 00:02.000\nfrom vtt\n");
  EXPECT_EQ(SubtitleFileBeside(media), dir.filePath("movie.part1.vtt"));
  // Latin-1 text, with a byte order mark in the UTF-8 case.
  write(dir.filePath("movie.part1.srt"), "1\n00:00:01,000 --> 00:00:02,000\ncaf\xe9\n");
  // The .vtt file is still there, so this shows that .srt is preferred when both exist.
  EXPECT_EQ(SubtitleFileBeside(media), dir.filePath("movie.part1.srt"));
  // A lone E9 byte is not valid UTF-8, so the text is read as Latin-1 instead.
  const QList<TSubtitleCue> latin = LoadSubtitleFile(dir.filePath("movie.part1.srt"));
  ASSERT_EQ(latin.size(), 1);
  EXPECT_EQ(latin[0].Text, QString::fromUtf8("caf\xc3\xa9"));
  // The literal is split after the mark because a hex escape takes in every hex digit that
  // follows, including the cue number 1.
  write(dir.filePath("bom.srt"), "\xef\xbb\xbf" "1\n00:00:01,000 --> 00:00:02,000\nna\xc3\xafve\n");
  const QList<TSubtitleCue> bom = LoadSubtitleFile(dir.filePath("bom.srt"));
  ASSERT_EQ(bom.size(), 1);
  EXPECT_EQ(bom[0].Text, QString::fromUtf8("na\xc3\xafve"));
  EXPECT_EQ(SubtitleFileBeside("http://host/movie.mp4"), "");
  EXPECT_TRUE(LoadSubtitleFile(dir.filePath("missing.srt")).isEmpty());
}
