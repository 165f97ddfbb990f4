// The main window's playback driven as a person would, with a real player
// and media made by the ffmpeg tool: the open dialog (one file and several),
// the address field, the speed buttons, the seek bar, the resume offer, the
// radio title, subtitles over the picture and the seek bar's pictures.
#include "app/playback/player_events.h"
#include "app/window/main_window.h"
#include "app/window/seek_thumbnail.h"
#include "app/window/subtitle_overlay.h"
#include "widgets/av_view.h"
#include "engine/av_player.h"
#include "preview/thumbnail_provider.h"
#include "tests/app/app_fixture.h"
#include "tests/app/window_controls.h"
#include "tests/fixtures.h"
#include "tests/net_servers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// A clip of Seconds at 64x48 and 10 pictures a second, a key frame every
// second, with a tone.
QString Clip(const std::string& Name, const std::string& Source, int Seconds) {
  const std::string d = std::to_string(Seconds);
  return Q(MakeFixture(Name, "-f lavfi -i " + Source + "=size=64x48:rate=10:duration=" + d +
                                 " -f lavfi -i sine=frequency=440:duration=" + d +
                                 " -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p -c:a aac -shortest"));
}

QString LongClip() { return Clip("long120.mp4", "testsrc", 120); }

// The main window over a real player; the player outlives the window.
struct TPlayingWindow {
  TStartFolder Start;
  TAVPlayer Player;
  std::unique_ptr<TMain1> Main;

  TPlayingWindow() {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    Player.SetLogLevel(llError);
    Player.SetClockType(clAudio);
    Player.SetVolume(1.0);
    Main = std::make_unique<TMain1>(Start.Folders, &Player, QString());
    Main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  }
  ~TPlayingWindow() {
    Player.CloseMovie();
    Main.reset();
  }

  void Click(QAbstractButton* Button) { QTest::mouseClick(Button, Qt::LeftButton); }

  // "Open", then the files' names typed into the dialog's name field
  // ("a" "b" "c" for several) and Enter.
  void ChooseFiles(const QStringList& Paths) {
    Click(Main->OpnBtn1);
    auto* dialog = Main->findChild<QFileDialog*>("OpenDialog1");
    ASSERT_TRUE(dialog && dialog->isVisible());
    dialog->setDirectory(QFileInfo(Paths.first()).absolutePath());
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(name);
    QStringList names;
    for (const QString& p : Paths)
      names << (Paths.size() == 1 ? QFileInfo(p).fileName() : '"' + QFileInfo(p).fileName() + '"');
    name->setText(names.join(' '));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_FALSE(dialog->isVisible());
  }

  // "Internet", the address typed, Enter.
  void EnterAddress(const QString& Address) {
    Click(Main->InternetBtn1);
    ASSERT_TRUE(Main->Edit1->isVisible());
    Main->Edit1->clear();
    QTest::keyClicks(Main->Edit1, Address);
    QTest::keyClick(Main->Edit1, Qt::Key_Return);
  }

  QList<TMediaEntry> History() const { return Main->AppParts().History.Entries(TMediaOrder::ByID); }

  QMessageBox* OpenError() const {
    for (auto* box : Main->findChildren<QMessageBox*>("OpenError"))
      if (box->isVisible())
        return box;
    return nullptr;
  }
};

// The style options a horizontal slider draws itself with (where its thumb
// is), filled from its public state as the slider fills them.
QStyleOptionSlider SliderOptions(const QSlider* Bar) {
  QStyleOptionSlider opt;
  opt.initFrom(Bar);
  opt.subControls = QStyle::SC_None;
  opt.activeSubControls = QStyle::SC_None;
  opt.orientation = Bar->orientation();
  opt.minimum = Bar->minimum();
  opt.maximum = Bar->maximum();
  opt.tickPosition = Bar->tickPosition();
  opt.tickInterval = Bar->tickInterval();
  opt.upsideDown = Bar->invertedAppearance() != (opt.direction == Qt::RightToLeft);
  opt.sliderPosition = Bar->sliderPosition();
  opt.sliderValue = Bar->value();
  opt.singleStep = Bar->singleStep();
  opt.pageStep = Bar->pageStep();
  if (Bar->orientation() == Qt::Horizontal)
    opt.state |= QStyle::State_Horizontal;
  return opt;
}

// The longest the main thread may stall while the seek bar is hovered; the
// sanitizers slow everything several times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr qint64 LongestStallMs = 1000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr qint64 LongestStallMs = 1000;
#else
constexpr qint64 LongestStallMs = 250;
#endif
#else
constexpr qint64 LongestStallMs = 250;
#endif

bool Near(double A, double B, double Tolerance) { return std::fabs(A - B) <= Tolerance; }

} // namespace

// Three files chosen together play one after another, each shown in the
// address field and added to History; after the third nothing more opens.
TEST(PlaybackWindow, ThreeChosenFilesPlayInOrder) {
  TPlayingWindow w;
  const QStringList clips = {Clip("sel_a.mp4", "testsrc", 1), Clip("sel_b.mp4", "smptebars", 1),
                             Clip("sel_c.mp4", "rgbtestsrc", 1)};
  w.ChooseFiles(clips);
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionLast, 2);
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.History().size() == 3 && !w.Main->AppParts().Playback.Opening(); }, 25000))
      << w.History().size() << " in History";
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionPlaying, 2);
  EXPECT_EQ(w.Main->Edit1->text(), clips[2]);
  EXPECT_TRUE(w.Main->Edit1->isVisible());
  EXPECT_EQ(w.Main->AppParts().Playback.CurrentPath, clips[2]);
  EXPECT_EQ(w.Main->windowTitle(), "Quillon Media Player - " + clips[0]) << "the caption names the dialog's open";
  const QList<TMediaEntry> history = w.History();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(history[i].Path, clips[i]);
  QTest::qWait(2600); // one more round of the selection's timer
  EXPECT_EQ(w.History().size(), 3);
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionPlaying, 2);
}

// A selection whose medium has no known duration (a raw H.264 stream) goes
// on to the next file when that medium ends, not before.
TEST(PlaybackWindow, SelectionGoesOnAtTheEndOfAMediumOfUnknownDuration) {
  TPlayingWindow w;
  const QString raw = Q(MakeFixture("unknown_duration.h264", "-f lavfi -i testsrc=size=64x48:rate=10:duration=6 "
                                                             "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
  const QString next = Clip("sel_b.mp4", "smptebars", 1);
  QElapsedTimer clock;
  clock.start();
  w.ChooseFiles({raw, next});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.History().size() == 2; }, 15000));
  EXPECT_GE(clock.elapsed(), 5500) << "went on before the end";
  EXPECT_EQ(w.History()[1].Path, next);
}

// A file of a selection that does not open is named and skipped; the
// files after it play.
TEST(PlaybackWindow, AFileOfASelectionThatDoesNotOpenIsSkipped) {
  TPlayingWindow w;
  const QString first = Clip("skip_a.mp4", "testsrc", 1);
  const QString broken = QFileInfo(first).absolutePath() + "/broken.mp4"; // the dialog takes one folder
  TStartFolder::Write(broken, "not a medium at all");
  const QString last = Clip("skip_c.mp4", "smptebars", 1);
  w.ChooseFiles({first, broken, last});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.OpenError() != nullptr; }, 15000));
  EXPECT_TRUE(w.OpenError()->text().contains("broken.mp4")) << w.OpenError()->text().toStdString();
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.History().size() == 2; }, 15000));
  EXPECT_EQ(w.History()[0].Path, first);
  EXPECT_EQ(w.History()[1].Path, last);
  w.OpenError()->accept();
}

// An address of the secure web scheme asks for radio titles only when the
// "Internet" button's second click opens it.
TEST(PlaybackWindow, TitlesAskedOfSecureAddressesOnlyByTheInternetButton) {
  TPlayingWindow w;
  const QString address = "https://127.0.0.1:9/radio";
  auto dismiss = [&] {
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.OpenError() != nullptr; }, 8000));
    w.OpenError()->accept();
  };
  w.EnterAddress(address);
  EXPECT_TRUE(w.Player.Options().isEmpty());
  dismiss();
  EXPECT_TRUE(w.Main->Edit1->isVisible());
  w.Click(w.Main->InternetBtn1); // shows the field and waits for the address
  EXPECT_TRUE(w.Player.Options().isEmpty());
  w.Click(w.Main->InternetBtn1); // opens it
  EXPECT_EQ(w.Player.Options(), QStringList{"icy=1"});
  EXPECT_FALSE(w.Main->Edit1->isVisible());
  dismiss();
  EXPECT_TRUE(w.History().isEmpty());
}

// More than 193 files: the first plays, the status bar says how many were
// left out.
TEST(PlaybackWindow, ASelectionOfMoreThan193KeepsTheFirst193) {
  TPlayingWindow w;
  QTemporaryDir dir;
  const QString clip = Clip("sel_a.mp4", "testsrc", 1);
  QStringList files;
  for (int i = 0; i < 195; ++i) {
    files << dir.filePath(QStringLiteral("f%1.mp4").arg(i, 3, 10, QLatin1Char('0')));
    ASSERT_TRUE(QFile::link(clip, files.last()));
  }
  w.ChooseFiles(files);
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionLast, 192);
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionFiles[192], files[192]);
  EXPECT_TRUE(w.Main->Label1->text().contains("2 files were left out")) << w.Main->Label1->text().toStdString();
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.History().size() == 1; }, 8000));
  EXPECT_EQ(w.History()[0].Path, files[0]);
}

// The seek bar follows the position without seeking; a release seeks to
// the nearest whole second; moving the thumb seeks nothing until release.
TEST(PlaybackWindow, SeekBarSeeksOnlyOnRelease) {
  TPlayingWindow w;
  // The seeks the window asks the playback controller for.
  QSignalSpy seeks(&w.Main->AppParts().Playback, &TPlaybackController::SeekedTo);
  const QString clip = LongClip();
  w.ChooseFiles({clip});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->TrackBar1->value() >= 1000; }, 10000))
      << "the timer moves the bar";
  EXPECT_EQ(w.Main->TrackBar1->maximum(), static_cast<int>(w.Player.Duration() * 1000));
  EXPECT_TRUE(w.Main->TrackBar1->isVisible());
  EXPECT_TRUE(w.Main->TrackBar2->isVisible());
  EXPECT_EQ(w.Main->TrackBar2->value(), 0) << "full volume at the top";
  EXPECT_EQ(seeks.count(), 0) << "the timer's moves never seek";
  EXPECT_EQ(Named<QLabel>(w.Main.get(), "ElapsedLabel")->text().left(5), "0:00:");
  EXPECT_EQ(Named<QLabel>(w.Main.get(), "TotalLabel")->text(), "0:02:00");

  // The thumb held at 83.6 s and let go.
  QSlider* bar = w.Main->TrackBar1;
  bar->setSliderDown(true);
  bar->setSliderPosition(83600);
  QTest::qWait(450); // two timer ticks while held
  EXPECT_EQ(seeks.count(), 0);
  EXPECT_EQ(bar->sliderPosition(), 83600) << "the timer leaves a held thumb alone";
  bar->setSliderDown(false);
  ASSERT_EQ(seeks.count(), 1);
  EXPECT_EQ(seeks.at(0).at(0).toDouble(), 84.0) << "to the nearest whole second";
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player.Position() >= 83.9; }, 5000)) << w.Player.Position();
  EXPECT_LT(w.Player.Position(), 86.0);

  // With the mouse: press on the thumb, drag to about 30 s, release.
  w.Click(w.Main->StopBtn); // the thumb stays where it is pressed
  QTest::qWait(300);
  const QStyleOptionSlider opt = SliderOptions(bar);
  const QRect handle = bar->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, bar);
  const qsizetype before = seeks.count();
  QTest::mousePress(bar, Qt::LeftButton, {}, handle.center());
  const QPoint target(bar->width() / 4, handle.center().y());
  for (int x = handle.center().x(); x > target.x(); x -= 20) {
    QTest::mouseMove(bar, QPoint(x, target.y()));
    QTest::qWait(20);
  }
  EXPECT_EQ(seeks.count(), before) << "dragging seeks nothing";
  QTest::mouseRelease(bar, Qt::LeftButton, {}, target);
  EXPECT_EQ(seeks.count(), before + 1);
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player.Position() < 60; }, 5000)) << w.Player.Position();
}

// "Slower" and "Faster" walk the speed steps and stretch the seek bar;
// "Play" returns to normal speed, and the master clock stays on video once
// the speed went above normal.
TEST(PlaybackWindow, SpeedButtons) {
  TPlayingWindow w;
  w.ChooseFiles({Clip("speed.mp4", "testsrc", 6)});
  ASSERT_TRUE(ProcessEventsUntil([&] { return !w.Main->AppParts().Playback.Opening() && w.Player.Duration() > 0; }, 8000));
  const int normal = static_cast<int>(w.Player.Duration() * 1000);
  struct {
    QToolButton* Button;
    const char *Video, *Audio;
    double Factor;
    TAVClock Clock;
  } steps[] = {{w.Main->SlowBtn, "setpts=PTS/0.75", "atempo=0.75", 1 / 0.75, clAudio},
               {w.Main->SlowBtn, "setpts=2.0*PTS", "atempo=0.5", 2.0, clAudio},
               {w.Main->FastBtn, "setpts=PTS/0.75", "atempo=0.75", 1 / 0.75, clAudio},
               {w.Main->FastBtn, "setpts=1.0*PTS", "atempo=1.0", 1.0, clAudio},
               {w.Main->FastBtn, "setpts=0.8*PTS", "atempo=1.25", 0.8, clVideo},
               {w.Main->PlayBtn, "setpts=1.0*PTS", "atempo=1.0", 1.0, clVideo}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Button->text().toStdString());
    w.Click(s.Button);
    EXPECT_EQ(w.Player.VideoFilters(), s.Video);
    EXPECT_EQ(w.Player.AudioFilters(), s.Audio);
    EXPECT_NEAR(w.Main->TrackBar1->maximum(), normal * s.Factor, 1);
    EXPECT_EQ(w.Player.ClockType(), s.Clock);
  }
  EXPECT_FALSE(w.Player.Paused());
  // "Stop" pauses and "Play" resumes; "Step Next" shows one picture, paused.
  w.Click(w.Main->StopBtn);
  EXPECT_TRUE(w.Player.Paused());
  w.Click(w.Main->PlayBtn);
  EXPECT_FALSE(w.Player.Paused());
  w.Click(w.Main->StepFrwdBtn);
  EXPECT_TRUE(ProcessEventsUntil([&] { return w.Player.Paused(); }, 3000));
  // The volume bar: upright, full at the top.
  w.Main->TrackBar2->setValue(250);
  EXPECT_DOUBLE_EQ(w.Player.Volume(), 0.75);
}

// What does not open is said in a dialog naming it; caption, History and
// bars stay as they were, and the window goes on working.
TEST(PlaybackWindow, OpenFailuresAreShownAndChangeNothing) {
  TPlayingWindow w;
  w.Player.SetTimeout(2);
  QTemporaryDir dir;
  const QString notMedia = dir.filePath("notes.mp4");
  TStartFolder::Write(notMedia, QByteArray("these are not pictures\n").repeated(100));
  TStallServer silent(Clip("sel_a.mp4", "testsrc", 1).toStdString(), 0);
  struct {
    const char* What;
    QString Path;
    bool Address;
  } cases[] = {
      {"not media", notMedia, false},
      {"a file that is gone", dir.filePath("gone.mp4"), true},
      {"an address nobody answers", "http://127.0.0.1:9/radio", true},
      {"an address that never sends", Q(silent.Url()), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Address)
      w.EnterAddress(c.Path);
    else
      w.ChooseFiles({c.Path});
    // The window answers while the open waits.
    QTabBar* tabs = w.Main->TabControl1->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(4).center());
    EXPECT_EQ(w.Main->TabControl1->currentIndex(), 4);
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.OpenError() != nullptr; }, 8000));
    QMessageBox* box = w.OpenError();
    EXPECT_TRUE(box->text().contains(c.Path)) << box->text().toStdString();
    EXPECT_EQ(w.Main->windowTitle(), "Quillon Media Player");
    EXPECT_TRUE(w.History().isEmpty());
    EXPECT_FALSE(w.Main->TrackBar1->isVisible());
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.OpenError() == nullptr; }, 2000));
  }
  // "Play" with nothing open does nothing.
  w.Click(w.Main->PlayBtn);
  EXPECT_EQ(w.Player.VideoFilters(), "");
  const QString clip = Clip("speed.mp4", "testsrc", 6);
  w.ChooseFiles({clip});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.History().size() == 1; }, 8000));
  EXPECT_EQ(w.Main->windowTitle(), "Quillon Media Player - " + clip);
}

// A file chosen while an address is still connecting replaces that open:
// the file plays and the cancelled address reports nothing.
TEST(PlaybackWindow, AnOpenUnderWayIsReplacedByTheNext) {
  TPlayingWindow w;
  TStallServer silent(Clip("sel_a.mp4", "testsrc", 1).toStdString(), 0);
  w.EnterAddress(Q(silent.Url()));
  ASSERT_TRUE(w.Main->AppParts().Playback.Opening());
  const QString clip = Clip("speed.mp4", "testsrc", 6);
  w.ChooseFiles({clip});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.History().size() == 1; }, 8000));
  EXPECT_EQ(w.History()[0].Path, clip);
  EXPECT_EQ(w.Player.Options(), QStringList{});
  QTest::qWait(300);
  EXPECT_EQ(w.OpenError(), nullptr);
}

// A radio typed into the address field: its title shows in the status bar
// and follows the stream when the song changes.
TEST(PlaybackWindow, RadioTitleInTheStatusBar) {
  TPlayingWindow w;
  const std::string mp3 =
      MakeFixture("radio_window.mp3", "-f lavfi -i sine=frequency=330:duration=6 -c:a libmp3lame -b:a 64k");
  TIcyServer server(mp3, 2048, "Quillon First Song", "Quillon Second Song");
  const QString url = Q(server.Url());
  w.EnterAddress(url);
  EXPECT_EQ(w.Player.Options(), QStringList{"icy=1"});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->Label1->text() == "Quillon First Song"; }, 8000))
      << w.Main->Label1->text().toStdString();
  server.Release();
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->Label1->text() == "Quillon Second Song"; }, 8000))
      << w.Main->Label1->text().toStdString();
  EXPECT_GE(server.MetadataRequests(), 1);
  ASSERT_EQ(w.History().size(), 1);
  EXPECT_EQ(w.History()[0].Path, url);
  EXPECT_EQ(w.Main->AppParts().Playback.CurrentPath, url);
}

// A medium left at 60 s of 120 s is offered from there when opened again,
// by a button in the status bar; one left near its start is not.
TEST(PlaybackWindow, ResumeWhereTheMediumWasLeft) {
  TPlayingWindow w;
  QPushButton* resume = Named<QPushButton>(w.Main.get(), "ResumeBtn");
  const QString clip = LongClip();
  w.ChooseFiles({clip});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player.Playing() && !w.Main->AppParts().Playback.Opening(); }, 8000));
  EXPECT_FALSE(resume->isVisible()) << "never left before";
  w.Player.SetPosition(60);
  // Past the seek: right after it the sound may start a few milliseconds
  // before 60 s (its packet), and that is where the medium would be left.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player.Position() >= 60.5; }, 5000));
  w.Click(w.Main->StopBtn);
  const double left = w.Player.Position();
  ASSERT_TRUE(w.Main->AppParts().History.Position(clip).has_value());
  const double stored = *w.Main->AppParts().History.Position(clip);
  EXPECT_TRUE(Near(stored, left, 0.5)) << left;

  w.ChooseFiles({clip});
  ASSERT_TRUE(ProcessEventsUntil([&] { return resume->isVisible(); }, 8000));
  EXPECT_EQ(resume->text(), "Resume at 0:01:00");
  EXPECT_EQ(w.History().size(), 2);
  EXPECT_LT(w.Player.Position(), 5);
  w.Click(resume);
  EXPECT_FALSE(resume->isVisible());
  // Past the target: the seek has been served (while it waits, the
  // position is its target), so the next one is not dropped as a repeat.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player.Position() >= stored + 0.3; }, 5000)) << w.Player.Position();
  EXPECT_LT(w.Player.Position(), stored + 3);

  // Left near its start this time: no offer.
  w.Player.SetPosition(10);
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player.Position() >= 10 && w.Player.Position() < 20; }, 5000));
  w.ChooseFiles({clip});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.History().size() == 3 && w.Player.Position() > 0.3; }, 8000));
  EXPECT_FALSE(resume->isVisible());
}

namespace {

// Pixels of the overlay's picture that are near white and near black.
std::pair<int, int> WhiteAndDark(const QImage& Image) {
  int white = 0, dark = 0;
  for (int y = 0; y < Image.height(); ++y)
    for (int x = 0; x < Image.width(); ++x) {
      const QColor c = Image.pixelColor(x, y);
      if (c.alpha() > 200 && c.red() > 240 && c.green() > 240 && c.blue() > 240)
        ++white;
      else if (c.alpha() > 150 && c.red() < 40 && c.green() < 40 && c.blue() < 40)
        ++dark;
    }
  return {white, dark};
}

} // namespace

// A text subtitle of the medium is drawn over the picture while it is due,
// white outlined in black near the bottom, and is gone after.
TEST(PlaybackWindow, SubtitleCueDrawnWhileDue) {
  TPlayingWindow w;
  const std::string srt = FixtureDir() + "/window_cue.srt";
  TStartFolder::Write(Q(srt), "1\n00:00:01,000 --> 00:00:02,500\nQuillon cue\n");
  const QString movie = Q(MakeFixture(
      "subbed.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=5 -i '" + srt +
                        "' -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:s srt"));
  w.ChooseFiles({movie});
  TSubtitleOverlay* overlay = Named<TSubtitleOverlay>(w.Main.get(), "SubtitleOverlay");
  ASSERT_TRUE(ProcessEventsUntil([&] { return overlay->Text() == "Quillon cue"; }, 8000));
  const double shownAt = w.Player.Position();
  EXPECT_GE(shownAt, 0.9);
  EXPECT_TRUE(overlay->isVisible());
  EXPECT_EQ(overlay->geometry(), w.Main->AVView1->rect());
  EXPECT_GE(overlay->TextPixelSize(), 12);
  const QImage picture = overlay->grab().toImage();
  const auto [white, dark] = WhiteAndDark(picture);
  EXPECT_GT(white, 30);
  EXPECT_GT(dark, 30);
  // Drawn in the lower part, centred.
  const auto [topWhite, topDark] = WhiteAndDark(picture.copy(0, 0, picture.width(), picture.height() / 2));
  EXPECT_EQ(topWhite, 0);
  ASSERT_TRUE(ProcessEventsUntil([&] { return overlay->Text().isEmpty(); }, 5000));
  EXPECT_GT(w.Main->AppParts().Playback.Events()->SubtitleEvents(), 3) << "raised again while due";
  EXPECT_GE(w.Player.Position(), 2.4);
  EXPECT_FALSE(overlay->isVisible());
}

// A subtitle file beside the medium, with its base name, is shown as the
// medium plays.
TEST(PlaybackWindow, SubtitleFileBesideTheMedium) {
  TPlayingWindow w;
  QTemporaryDir dir;
  const QString movie = dir.filePath("film.mp4");
  ASSERT_TRUE(QFile::copy(Clip("speed.mp4", "testsrc", 6), movie));
  TStartFolder::Write(dir.filePath("film.vtt"), "WEBVTT\n\n00:01.000 --> 00:02.500\n<i>Beside</i> the film\n");
  w.ChooseFiles({movie});
  TSubtitleOverlay* overlay = Named<TSubtitleOverlay>(w.Main.get(), "SubtitleOverlay");
  ASSERT_TRUE(ProcessEventsUntil([&] { return overlay->Text() == "Beside the film"; }, 8000));
  EXPECT_GE(w.Player.Position(), 0.8);
  ASSERT_TRUE(ProcessEventsUntil([&] { return overlay->Text().isEmpty(); }, 5000));
  EXPECT_GE(w.Player.Position(), 2.3);
}

// Hovering over the seek bar shows the picture at that time above the
// pointer, 160 wide with the time under it, and never stalls the window.
TEST(PlaybackWindow, SeekBarThumbnails) {
  TPlayingWindow w;
  TThumbnailProvider* thumbnails = Named<TThumbnailProvider>(w.Main.get(), "Thumbnails");
  const QString movie = Q(MakeFixture("thumbs.mp4", "-f lavfi -i testsrc2=size=640x360:rate=25:duration=40 "
                                                    "-c:v libx264 -preset ultrafast -g 50 -pix_fmt yuv420p"));
  w.ChooseFiles({movie});
  ASSERT_TRUE(ProcessEventsUntil([&] { return thumbnails->available(); }, 8000));
  QSlider* bar = w.Main->TrackBar1;
  TSeekThumbnail* popup = Named<TSeekThumbnail>(w.Main.get(), "SeekThumbnail");
  const int y = bar->height() / 2;
  QTest::mouseMove(bar, QPoint(bar->width() / 2, y));
  ASSERT_TRUE(ProcessEventsUntil([&] { return popup->isVisible(); }, 5000));
  EXPECT_EQ(popup->Image().width(), TThumbnailProvider::ThumbnailWidth);
  EXPECT_EQ(popup->Image().height(), 90);
  EXPECT_NEAR(popup->Seconds(), 20.0, 2.1);
  const QPoint barTop = bar->mapTo(w.Main.get(), QPoint(bar->width() / 2, 0));
  EXPECT_LE(popup->geometry().bottom(), barTop.y());
  EXPECT_NEAR(popup->geometry().center().x(), barTop.x(), 2);
  EXPECT_EQ(popup->findChild<QLabel*>("SeekThumbnailTime")->text(), popup->accessibleDescription());

  // A sweep over the bar, 20 moves a second for 3 s, while the main
  // thread's longest stall is measured.
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  clock.start();
  probe.start(5);
  for (int i = 0; i < 60; ++i) {
    QTest::mouseMove(bar, QPoint((i * 37) % bar->width(), y));
    QTest::qWait(50);
    last = clock.elapsed();
  }
  probe.stop();
  std::printf("[ metric ] seek-bar hover sweep: longest UI stall %lld ms, %d requests dropped\n",
              static_cast<long long>(longest), thumbnails->droppedRequests());
  EXPECT_LT(longest, LongestStallMs);
  // Leaving the bar hides the picture.
  QTest::mouseMove(w.Main->AVView1, w.Main->AVView1->rect().center());
  EXPECT_TRUE(ProcessEventsUntil([&] { return !popup->isVisible(); }, 2000));
}
