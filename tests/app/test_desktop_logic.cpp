// The desktop conventions' plain parts: which key does what, seek and
// volume steps, track labels, subtitle files, what the bus is told about
// the medium, and the remembered volume, mute and open folder.
#include "app/desktop/now_playing.h"
#include "app/desktop/shortcut_table.h"
#include "app/playback/subtitle_text.h"
#include "app/playback/track_list.h"
#include "app/settings/options_store.h"
#include "tests/app/app_fixture.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

#include <optional>
#include <set>

using A = TShortcutAction;

// Each row gives a key press as its key code, its modifiers and the text it types. The same key
// can differ by modifier: plain L is LoopAB, Shift+L is nothing and Ctrl+L is Address. Shift
// cannot simply be refused, though, because Key_Plus with Shift must still raise the volume.
TEST(Shortcuts, KeysMapToTheirActions) {
  struct Case {
    int Key;
    Qt::KeyboardModifiers Mods;
    const char* Text;
    // Empty when the press belongs to no shortcut.
    std::optional<A> Want;
  };
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier, ctrl = Qt::ControlModifier;
  // With Ctrl held, a letter's text is a control character numbered by its place in the alphabet:
  // O is the 15th letter, so Ctrl+O types "\x0f". Ctrl+M therefore types the same character as
  // Return, and neither may be taken for a shortcut.
  const Case cases[] = {
      {Qt::Key_Space, none, " ", A::PlayPause},
      {Qt::Key_Left, none, "", A::SeekBack5},
      {Qt::Key_Right, none, "", A::SeekForward5},
      {Qt::Key_Down, none, "", A::SeekBack60},
      {Qt::Key_Up, none, "", A::SeekForward60},
      {Qt::Key_Left, shift, "", A::SeekBack1Exact},
      {Qt::Key_Right, shift, "", A::SeekForward1Exact},
      {Qt::Key_Period, none, ".", A::FrameStep},
      {Qt::Key_BracketLeft, none, "[", A::Slower},
      {Qt::Key_BracketRight, none, "]", A::Faster},
      {Qt::Key_Backspace, none, "\b", A::NormalSpeed},
      {Qt::Key_Comma, none, ",", A::FrameStepBack},
      {Qt::Key_L, none, "l", A::LoopAB},
      {Qt::Key_PageUp, none, "", A::PreviousChapter},
      {Qt::Key_PageDown, none, "", A::NextChapter},
      {Qt::Key_L, shift, "L", std::nullopt},
      {Qt::Key_0, none, "0", A::VolumeUp},
      {Qt::Key_9, none, "9", A::VolumeDown},
      {Qt::Key_Plus, shift, "+", A::VolumeUp},                     // Shift+= on a US keyboard
      {Qt::Key_Plus, Qt::KeypadModifier, "+", A::VolumeUp},        // the keypad's
      {Qt::Key_Minus, Qt::KeypadModifier, "-", A::VolumeDown},
      {Qt::Key_M, none, "m", A::Mute},
      {Qt::Key_S, none, "s", A::Screenshot},
      {Qt::Key_F, none, "f", A::Fullscreen},
      {Qt::Key_Escape, none, "\x1b", A::LeaveFullscreen},
      {Qt::Key_O, ctrl, "\x0f", A::Open},
      {Qt::Key_L, ctrl, "\x0c", A::Address},
      {Qt::Key_Q, ctrl, "\x11", A::Quit},
      // Not shortcuts.
      {Qt::Key_F, shift, "F", std::nullopt},
      {Qt::Key_M, ctrl, "\x0d", std::nullopt},
      {Qt::Key_S, shift, "S", std::nullopt},
      {Qt::Key_O, ctrl | shift, "", std::nullopt},
      {Qt::Key_Left, Qt::AltModifier, "", std::nullopt},
      {Qt::Key_X, none, "x", std::nullopt},
      {Qt::Key_Return, none, "\r", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.Key << " text '" << c.Text << "'");
    // Comparing optionals checks both directions: a wanted action that is not found fails, and so
    // does an action found where none is wanted.
    EXPECT_EQ(ShortcutFor(c.Key, c.Mods, QString::fromLatin1(c.Text)), c.Want);
  }
}

TEST(Shortcuts, TheDialogListsEveryActionOnce) {
  std::set<A> seen;
  for (const TShortcut& s : ShortcutTable()) {
    // insert() reports false in second when the action is already in the set, so an action with
    // two rows fails here and names the keys of the later row.
    EXPECT_TRUE(seen.insert(s.Action).second) << s.Keys.toStdString();
    EXPECT_FALSE(s.Keys.isEmpty());
    EXPECT_FALSE(s.Description.isEmpty());
  }
  // The number of actions is worked out from the last enumerator, which holds only while Quit
  // stays last and the values run from 0 without gaps. An action added before Quit but left out of
  // the table makes the set one short.
  EXPECT_EQ(seen.size(), static_cast<size_t>(A::Quit) + 1);
}

TEST(Shortcuts, SeeksStayInsideTheMediumAndVolumeStepsComeBackExactly) {
  // The target is the position plus the offset, held between 0 and the duration: 3 - 5 = -2
  // becomes 0, and 18 + 5 = 23 becomes 20. A duration of 0 means there is no upper limit.
  EXPECT_DOUBLE_EQ(SeekTarget(3, -5, 20), 0);
  EXPECT_DOUBLE_EQ(SeekTarget(18, 5, 20), 20);
  EXPECT_DOUBLE_EQ(SeekTarget(10, -1, 20), 9);
  EXPECT_DOUBLE_EQ(SeekTarget(10, 60, 0), 70) << "unknown duration: only kept above 0";
  // The sign carries the direction, so the result can be used directly as the offset of
  // SeekTarget.
  EXPECT_DOUBLE_EQ(SeekSeconds(A::SeekBack60), -60);
  EXPECT_TRUE(IsExactSeek(A::SeekForward1Exact));
  EXPECT_FALSE(IsExactSeek(A::SeekForward5));

  // Near either end a step lands on the end itself and never beyond it.
  EXPECT_DOUBLE_EQ(SteppedVolume(0.97, 1), 1.0);
  EXPECT_DOUBLE_EQ(SteppedVolume(0.02, -1), 0.0);
  // Seven steps up and seven down must meet at the start within the few last-place units
  // EXPECT_DOUBLE_EQ allows, so rounding errors may not pile up. The climb has to stay below 1: a
  // step cut short at the top would make the way down end under 0.5.
  double v = 0.5;
  for (int i = 0; i < 7; ++i)
    v = SteppedVolume(v, 1);
  for (int i = 0; i < 7; ++i)
    v = SteppedVolume(v, -1);
  EXPECT_DOUBLE_EQ(v, 0.5);
}

TEST(TrackList, LabelsShowLanguageTitleAndCodec) {
  struct Case {
    QStringList Metas;
    QString Codec;
    QString Want;
  };
  // Tag names match in either case, and "und" counts as no language. A code with no known name is
  // shown as it stands (xx1), a title that only repeats the language name is dropped, and
  // handler_name is not used as a title.
  const Case cases[] = {
      {{"language=eng", "title=Director's commentary"}, "aac", "Track 1: English - Director's commentary (aac)"},
      {{"LANGUAGE=fre"}, "", "Track 1: French"},
      {{"language=und", "handler_name=SoundHandler"}, "mp3", "Track 1 (mp3)"},
      {{"language=xx1"}, "", "Track 1: xx1"},
      {{"title=English", "language=en"}, "", "Track 1: English"},
      {{}, "", "Track 1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrackLabel(0, {c.Metas, c.Codec}), c.Want);

  // The second argument is the index of the current track, and true puts a "None" entry in front.
  // Every track therefore sits one place later in the list: track index 1 is entries[2].
  const std::vector<TTrackEntry> entries = TrackEntries({{{"language=eng"}, "aac"}, {{"language=ger"}, "aac"}}, 1, true);
  // An assertion rather than an expectation, because the lines below index up to entries[2].
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].Label, "None");
  // -1 stands for no track, and the same value passed as the current track marks "None" as
  // current, even when the medium has no tracks at all.
  EXPECT_EQ(entries[0].Position, -1);
  EXPECT_FALSE(entries[0].Current);
  EXPECT_EQ(entries[2].Label, "Track 2: German (aac)");
  EXPECT_TRUE(entries[2].Current);
  EXPECT_TRUE(TrackEntries({}, -1, true)[0].Current);
}

TEST(SubtitleFile, SubRipAndWebVttCues) {
  // The lines end in CRLF, and the text carries tags and an entity: the tags must go, &amp; must
  // become &, and the line break inside a cue must stay as a plain newline.
  const QString srt = "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i> &amp; welcome\r\nsecond line\r\n\r\n"
                         "2\r\n00:01:02,250 --> 00:01:03,000\r\n<font color=\"red\">Red</font>\r\n";
  QList<TSubtitleCue> cues = ParseSubtitleFile("srt", srt);
  ASSERT_EQ(cues.size(), 2);
  EXPECT_DOUBLE_EQ(cues[0].Start, 1.0);
  EXPECT_DOUBLE_EQ(cues[0].End, 2.5);
  EXPECT_EQ(cues[0].Text, "Hello & welcome\nsecond line");
  // One minute, two seconds and 250 ms: 60 + 2 + 0.25 = 62.25.
  EXPECT_DOUBLE_EQ(cues[1].Start, 62.25);
  EXPECT_EQ(cues[1].Text, "Red");

  // The header, the NOTE block and the cue name "intro" must not turn into cues or text. WebVTT
  // times may leave out the hours (00:05.000 is 5 s), and the settings after the end time are not
  // part of it.
  const QString vtt = "WEBVTT\n\nNOTE a comment\n\nintro\n00:05.000 --> 00:06.000 align:start position:10%\n"
                         "<c.yellow>Short</c> form\n\n01:00:00.000 --> 01:00:01.000\nAn hour in\n";
  cues = ParseSubtitleFile("vtt", vtt);
  ASSERT_EQ(cues.size(), 2);
  EXPECT_DOUBLE_EQ(cues[0].Start, 5.0);
  EXPECT_DOUBLE_EQ(cues[0].End, 6.0);
  EXPECT_EQ(cues[0].Text, "Short form");
  EXPECT_DOUBLE_EQ(cues[1].Start, 3600.0);
}

TEST(SubtitleFile, AssDialoguesFollowTheFormatLine) {
  // Here Style comes before Start, so reading the columns at fixed places would take "Default" for
  // a time. The styles section has a Format line of its own, which must not be used for the
  // events. Text is the last of ten columns, so everything after the ninth comma belongs to it,
  // further commas included.
  const QString ass = "[Script Info]\nTitle: x\n\n[V4+ Styles]\nFormat: Name, Fontname\nStyle: Default,Arial\n\n"
                         "[Events]\nFormat: Layer, Style, Start, End, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                         "Dialogue: 0,Default,0:00:03.50,0:00:05.00,,0,0,0,,{\\i1}One,{\\b1} two{\\b0}\\Nthree\n"
                         "Comment: 0,Default,0:00:04.00,0:00:05.00,,0,0,0,,not shown\n"
                         "Dialogue: 0,Default,0:00:01.00,0:00:02.00,,0,0,0,,First\\hword\n";
  const QList<TSubtitleCue> cues = ParseSubtitleFile("ass", ass);
  ASSERT_EQ(cues.size(), 2);
  EXPECT_EQ(cues[0].Text, "First word") << "sorted by start";
  EXPECT_DOUBLE_EQ(cues[1].Start, 3.5);
  EXPECT_DOUBLE_EQ(cues[1].End, 5.0);
  // The override blocks in braces are removed and \N becomes a line break; in the other cue \h
  // becomes a space.
  EXPECT_EQ(cues[1].Text, "One, two\nthree") << "commas inside the text stay";
}

TEST(SubtitleFile, MalformedCuesAreSkipped) {
  // Each cue but the last breaks one rule: the end before the start, letters in a time, minutes
  // above 59, an arrow without times, no text. The good cue comes last to show that reading goes
  // on after every bad one.
  const QString bad = "1\n00:00:05,000 --> 00:00:04,000\nends before it starts\n\n"
                      "2\n00:00:xx,000 --> 00:00:09,000\nnot a time\n\n"
                      "3\n00:61:00,000 --> 00:62:00,000\nminutes past 59\n\n"
                      "4\n-->\n\n"
                      "5\n00:00:07,000 --> 00:00:08,000\n\n"
                      "6\n00:00:10,000 --> 00:00:11,000\nthe only good one\n";
  const QList<TSubtitleCue> cues = ParseSubtitleFile("srt", bad);
  ASSERT_EQ(cues.size(), 1);
  EXPECT_EQ(cues[0].Text, "the only good one");
  // Bytes that are no text at all give an empty list too, even around an arrow.
  EXPECT_TRUE(ParseSubtitleFile("srt", QString::fromLatin1("\x01\x02 --> \xff\xfe")).isEmpty());
  EXPECT_TRUE(ParseSubtitleFile("ass", "Dialogue: no events section\n").isEmpty());
}

TEST(SubtitleFile, TheTextDueAtATime) {
  // A is shown from 1 up to but not including 3, and B from 2 to 4. At 2.5 both are due and are
  // joined by a newline in list order; at 3.0 only B is left.
  const QList<TSubtitleCue> cues = {{1, 3, "A"}, {2, 4, "B"}, {5, 6, "C"}};
  EXPECT_EQ(CueTextAt(cues, 0.5), "");
  EXPECT_EQ(CueTextAt(cues, 1.0), "A");
  EXPECT_EQ(CueTextAt(cues, 2.5), "A\nB") << "overlapping cues show together";
  EXPECT_EQ(CueTextAt(cues, 3.0), "B") << "a cue ends at its end time";
  EXPECT_EQ(CueTextAt(cues, 4.5), "");
  EXPECT_EQ(CueTextAt(cues, 5.5), "C");
}

TEST(NowPlaying, TitleFromTagsRadioOrFileName) {
  struct Case {
    QStringList Metas;
    QString Icy, Headers, Path;
    QString Title;
  };
  // The title falls back step by step: the title tag, the stream's StreamTitle, its icy-name, then
  // the last part of the path without any query. StreamTitle ends at the quote followed by a
  // semicolon, not at the first quote, or "It's a song" would be cut to "It". With no closing
  // quote the rest of the text is taken.
  const Case cases[] = {
      {{"major_brand=isom", "title=Tagged"}, "", "", "/m/file.mp4", "Tagged"},
      {{}, "StreamTitle='Band - It's a song';StreamUrl='';", "icy-name: Radio X\n", "http://radio/live", "Band - It's a song"},
      {{}, "StreamTitle='';", "icy-name: Radio X\nicy-genre: Pop\n", "http://radio/live", "Radio X"},
      {{}, "StreamTitle='cut off", "", "http://radio/live", "cut off"},
      {{}, "", "", "/music/My Song.mp3", "My Song.mp3"},
      {{}, "", "", "http://host/path/clip.mp4?x=1", "clip.mp4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NowPlaying(c.Metas, c.Icy, c.Headers, c.Path).Title, c.Title) << c.Path.toStdString();
  const TNowPlaying n = NowPlaying({"title=T", "artist=Someone", "album=Record"}, "", "", "/a.mp3");
  EXPECT_EQ(n.Artists, QStringList{"Someone"});
  EXPECT_EQ(n.Album, "Record");
}

TEST(RememberedOptions, VolumeMuteAndOpenFolderOutliveTheRun) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  const QString file = start.Folders.DataFile("Options.cds");
  {
    // This store lives in a block of its own, so it is gone before the second one opens the file
    // and the values checked below can only come from the file.
    TOptionsStore store(file);
    ASSERT_FALSE(store.Load()) << "a new file holds no record";
    TOptionsRecord r;
    r.Style = "Dark.style";
    r.Volume = 0.35;
    r.Muted = true;
    r.OpenFolder = "/media/films";
    store.Save(r);
    r.Volume = 0.4; // a second save updates the same record
    store.Save(r);
  }
  TOptionsStore store(file);
  const std::optional<TOptionsRecord> r = store.Load();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Style, "Dark.style");
  // 0.4 is the value of the second save; 0.35 here would mean that the first one was still being
  // read.
  EXPECT_EQ(r->Volume, 0.4);
  EXPECT_EQ(r->Muted, true);
  EXPECT_EQ(r->OpenFolder, "/media/films");
}

TEST(RememberedOptions, AnOptionsFileOfTheEarlierShapeGainsTheColumnsAndKeepsItsValues) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  const QString file = start.Folders.DataFile("Options.cds");
  {
    // The older file is built with plain SQL on a named connection. The block ends the lives of db
    // and q before removeDatabase, which Qt wants called only when nothing uses the connection any
    // more.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "older");
    db.setDatabaseName(file);
    ASSERT_TRUE(db.open());
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("CREATE TABLE \"Options\" (\"ID\" INTEGER PRIMARY KEY AUTOINCREMENT, \"Style\" VARCHAR(25), "
                       "\"Left\" INTEGER, \"Top\" INTEGER, \"Height\" INTEGER, \"Width\" INTEGER, \"UserNameDisp\" "
                       "VARCHAR(50), \"DownLoadFldr\" VARCHAR(200), \"GridColor\" BIGINT, \"LastUpdate\" DATETIME)"));
    // Only three columns are filled, so the rest of the row is NULL and Load has to cope with that
    // as well as with the columns the table lacks.
    ASSERT_TRUE(q.exec("INSERT INTO Options (Style, Width, UserNameDisp) VALUES ('Jet.Style', 700, 'ann')"));
    db.close();
  }
  QSqlDatabase::removeDatabase("older");
  TOptionsStore store(file);
  std::optional<TOptionsRecord> r = store.Load();
  EXPECT_TRUE(store.SetAsideName().isEmpty()) << "not set aside";
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Style, "Jet.Style");
  EXPECT_EQ(r->UserNameDisp, "ann");
  // Settings the old table had no columns for come back unset instead of making Load fail.
  EXPECT_FALSE(r->Volume);
  EXPECT_FALSE(r->Muted);
  EXPECT_FALSE(r->ResumeMargin);
  EXPECT_TRUE(r->ScreenshotFormat.isEmpty() && r->ScreenshotFolder.isEmpty() && r->ScreenshotTemplate.isEmpty());
  // The loaded record is changed and saved back, which writes to a column the file did not have at
  // first. Width must still be 700 afterwards, so the save may not lose the old values.
  r->Volume = 0.8;
  store.Save(*r);
  r = store.Load();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Volume, 0.8);
  EXPECT_EQ(r->Width, 700);
}
