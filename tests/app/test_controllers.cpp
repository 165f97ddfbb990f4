// The desktop, library and capture controllers alone, without a window:
// what they report checked with signal spies, over a real player where one
// is needed.
#include "app/capture/capture_controller.h"
#include "app/desktop/desktop_controller.h"
#include "app/library/library_controller.h"
#include "app/library/media_list_model.h"
#include "app/playback/playback_controller.h"
#include "app/settings/settings.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

struct TDesktopRig {
  TStartFolder Start;
  TAVPlayer Player;
  TMediaListStore History{Start.Folders.DataFile(QStringLiteral("History.cds")), QStringLiteral("History")};
  TPlaybackController Playback{&Player, History};
  TDesktopController Desktop{&Player, Playback};

  TDesktopRig() {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    History.Open();
    Player.SetLogLevel(llError);
  }
  ~TDesktopRig() { Player.CloseMovie(); }

  bool Open(const QString& Path) {
    QSignalSpy opened(&Playback, &TPlaybackController::Opened);
    Playback.Open(Path, TOpenKind::Dialog);
    return opened.wait(8000) || opened.count() == 1;
  }
};

QString SubtitledClip() {
  return QString::fromStdString(MakeFixture(
      "controllers_clip.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=4 -f lavfi -i sine=duration=4 "
                              "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest"));
}

void WriteText(const QString& File, const QByteArray& Text) {
  QFile f(File);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(Text);
}

} // namespace

// Volume: each way of changing it, the level and muting it leaves, what the
// player plays at, and what is told.
TEST(DesktopController, VolumeLevelAndMuting) {
  TDesktopRig r;
  struct TStep {
    const char* What;
    std::function<void(TDesktopController&)> Do;
    double Level;
    bool Muted;
    double Played;
    const char* Told; // nullptr: nothing
  } steps[] = {
      {"level", [](TDesktopController& d) { d.SetLevel(0.5); }, 0.5, false, 0.5, "Volume 50 %"},
      {"up", [](TDesktopController& d) { d.StepLevel(1); }, 0.55, false, 0.55, "Volume 55 %"},
      {"mute", [](TDesktopController& d) { d.SetMuted(true); }, 0.55, true, 0.0, "Volume 55 % (muted)"},
      {"clamped", [](TDesktopController& d) { d.SetLevel(3); }, 1.0, true, 0.0, "Volume 100 % (muted)"},
      {"bus", [](TDesktopController& d) { d.MprisSetVolume(0.25); }, 0.25, false, 0.25, "Volume 25 %"},
      {"bar", [](TDesktopController& d) { d.SetMuted(true), d.TakeBarLevel(0.75); }, 0.75, false, 0.0, "Volume 100 % (muted)"},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.What);
    QSignalSpy told(&r.Desktop, &TDesktopController::Status);
    s.Do(r.Desktop);
    EXPECT_NEAR(r.Desktop.Level(), s.Level, 1e-9);
    EXPECT_EQ(r.Desktop.Muted(), s.Muted);
    EXPECT_NEAR(r.Player.Volume(), s.Played, 1e-9);
    ASSERT_FALSE(told.isEmpty());
    if (std::string(s.What) != "bar") {
      EXPECT_EQ(told.last()[0].toString(), s.Told);
    }
  }
  // Remembered between runs.
  TSettings settings;
  r.Desktop.Save(settings);
  EXPECT_NEAR(settings.Volume, 0.75, 1e-9);
  EXPECT_FALSE(settings.Muted);
  TDesktopController again(&r.Player, r.Playback);
  settings.Muted = true;
  again.Load(settings);
  EXPECT_TRUE(again.Muted());
  EXPECT_NEAR(r.Player.Volume(), 0.0, 1e-9);
}

// Subtitle files: a file is read and shown, its cues due at the position
// less the delay; one with no cues is refused; another medium forgets them.
TEST(DesktopController, SubtitleFilesBelongToTheirMedium) {
  TDesktopRig r;
  const QString clip = SubtitledClip();
  ASSERT_TRUE(r.Open(clip));
  const QString srt = r.Start.Path(QStringLiteral("cues.srt"));
  WriteText(srt, "1\n00:00:00,000 --> 00:00:30,000\nFirst cue\n");
  const QString empty = r.Start.Path(QStringLiteral("empty.srt"));
  WriteText(empty, "nothing here\n");

  QSignalSpy told(&r.Desktop, &TDesktopController::Status);
  struct TCase {
    QString File;
    bool Taken;
    QString Told;
  } cases[] = {
      {empty, false, "empty.srt holds no subtitles."},
      {r.Start.Path(QStringLiteral("missing.srt")), false, "missing.srt cannot be read: No such file or directory"},
      {srt, true, "Subtitles: cues.srt"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(r.Desktop.LoadSubtitleFile(c.File), c.Taken) << c.File.toStdString();
    EXPECT_EQ(told.last()[0].toString(), c.Told);
  }
  EXPECT_TRUE(r.Desktop.SubtitleFileShown());
  EXPECT_EQ(r.Desktop.SubtitleTracks().back().Label, "File: cues.srt");
  EXPECT_TRUE(QTest::qWaitFor([&] { return r.Desktop.ExternalSubtitleText() == "First cue"; }, 3000));
  r.Desktop.ShiftSubtitleDelay(-100);
  EXPECT_EQ(r.Desktop.SubtitleDelayMs(), -100);
  EXPECT_EQ(told.last()[0].toString(), "Subtitle delay -100 ms");

  // The same file opened again is another medium: the file is forgotten.
  ASSERT_TRUE(r.Open(clip));
  EXPECT_FALSE(r.Desktop.SubtitleFileShown());
  for (const TTrackEntry& e : r.Desktop.SubtitleTracks())
    EXPECT_FALSE(e.Label.startsWith("File: ")) << e.Label.toStdString();
}

// Fullscreen: the controls go when it starts and 2 s after the pointer
// last moved, and come back with the pointer and when it ends.
TEST(DesktopController, FullscreenControlsFollowThePointer) {
  TDesktopRig r;
  QSignalSpy shown(&r.Desktop, &TDesktopController::ControlsShown);
  r.Desktop.PointerMoved();
  EXPECT_TRUE(shown.isEmpty()) << "not in fullscreen";
  r.Desktop.FullscreenStarted();
  ASSERT_EQ(shown.count(), 1);
  EXPECT_FALSE(shown.last()[0].toBool());
  r.Desktop.PointerMoved();
  ASSERT_EQ(shown.count(), 2);
  EXPECT_TRUE(shown.last()[0].toBool());
  ASSERT_TRUE(shown.wait(3000));
  EXPECT_FALSE(shown.last()[0].toBool());
  EXPECT_TRUE(r.Desktop.ControlsHidden());
  r.Desktop.FullscreenEnded();
  EXPECT_TRUE(shown.last()[0].toBool());
  EXPECT_FALSE(r.Desktop.ControlsHidden());
}

// The bus: its state follows the controllers (the rate is the speed kept as
// a value; a new medium is a new track), and its requests reach them.
TEST(DesktopController, TheBusSeesTheControllersState) {
  TDesktopRig r;
  EXPECT_EQ(r.Desktop.MprisState().PlaybackStatus, "Stopped");
  const QString clip = SubtitledClip();
  ASSERT_TRUE(r.Open(clip));
  TMprisState s = r.Desktop.MprisState();
  EXPECT_EQ(s.PlaybackStatus, "Playing");
  EXPECT_EQ(s.TrackNumber, 1);
  EXPECT_DOUBLE_EQ(s.Rate, 1.0);
  r.Playback.StepSpeed(-2);
  EXPECT_DOUBLE_EQ(r.Desktop.MprisState().Rate, 0.5);
  r.Desktop.MprisSetRate(2.9);
  EXPECT_DOUBLE_EQ(r.Desktop.MprisState().Rate, 3);
  r.Desktop.MprisPause();
  EXPECT_EQ(r.Desktop.MprisState().PlaybackStatus, "Paused");
  QSignalSpy raise(&r.Desktop, &TDesktopController::RaiseRequested);
  QSignalSpy quit(&r.Desktop, &TDesktopController::QuitRequested);
  r.Desktop.MprisRaise();
  r.Desktop.MprisQuit();
  EXPECT_EQ(raise.count(), 1);
  EXPECT_EQ(quit.count(), 1);
  // Opened again through the bus: a new track, kept in History.
  QSignalSpy opened(&r.Playback, &TPlaybackController::Opened);
  r.Desktop.MprisOpenUri(QUrl::fromLocalFile(clip).toString());
  ASSERT_TRUE(opened.wait(8000));
  EXPECT_EQ(r.Desktop.MprisState().TrackNumber, 2);
  EXPECT_EQ(r.History.Count(), 2);

  // A playlist through the bus plays as a selection of its entries: the
  // first opens, and the bus can go on to the next.
  const QString second = QString::fromStdString(
      MakeFixture("controllers_second.mp4", "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 "
                                            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
  const QString list = r.Start.Path(QStringLiteral("bus.m3u8"));
  TStartFolder::Write(list, "#EXTM3U\n" + second.toUtf8() + "\n" + clip.toUtf8() + "\n");
  opened.clear();
  r.Desktop.MprisOpenUri(QUrl::fromLocalFile(list).toString());
  EXPECT_EQ(r.Playback.SelectionLast, 1);
  EXPECT_EQ(r.Playback.SelectionFiles[0], second);
  EXPECT_EQ(r.Playback.SelectionFiles[1], clip);
  ASSERT_TRUE(opened.wait(8000));
  EXPECT_EQ(opened[0][1].toString(), second);
  s = r.Desktop.MprisState();
  EXPECT_EQ(s.TrackNumber, 3);
  EXPECT_TRUE(s.CanGoNext);
  EXPECT_FALSE(s.CanGoPrevious);
  EXPECT_EQ(r.History.Count(), 3);
}

// The lists, step by step: adding to Favorites once per path (an empty
// one not at all), sorting, deleting, a row that is not there, and a list
// file that refuses a change told, with nothing dropped or added.
TEST(LibraryController, EditsTheListsAndTellsWhatFails) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  TMediaListStore favorites(start.Folders.DataFile(QStringLiteral("Favorites.cds")), QStringLiteral("Favorites"));
  TMediaListStore history(start.Folders.DataFile(QStringLiteral("History.cds")), QStringLiteral("History"));
  favorites.Open();
  history.Open();
  TLibraryController library(favorites, history);
  TMediaListModel* model = library.Model(TListKind::Favorites);
  auto loaded = [&] { return QTest::qWaitFor([&] { return !model->Loading(); }, 5000); };
  ASSERT_TRUE(loaded());
  QSignalSpy told(&library, &TLibraryController::Status);
  using F = TListKind;
  auto add = [&](const char* Path) {
    return [&library, Path] {
      library.AddToFavorites(QString::fromLatin1(Path));
      return true;
    };
  };
  // The list's file closed under it: the controller's write fails.
  auto refused = [&] {
    favorites.Close();
    library.AddToFavorites(QStringLiteral("/m/c.mp4"));
    favorites.Open();
    return true;
  };
  const QString a = QStringLiteral("/m/a.mp4"), b = QStringLiteral("/m/b.mp4");
  struct TStep {
    const char* What;
    std::function<bool()> Do;
    bool Done;        // what Do returned
    QStringList Rows; // the Favorites grid's paths, in its order
    int Stored;       // the entries in the file
    int Told;         // the failures reported so far
  } steps[] = {
      {"add", add("/m/b.mp4"), true, {b}, 1, 0},
      {"a second, listed by path", add("/m/a.mp4"), true, {a, b}, 2, 0},
      {"a duplicate is not added", add("/m/b.mp4"), true, {a, b}, 2, 0},
      {"an empty name is not added", add(""), true, {a, b}, 2, 0},
      {"sorted by ID", [&] { library.Sort(F::Favorites, TMediaOrder::ByID); return true; }, true, {b, a}, 2, 0},
      {"remove the first row", [&] { return library.Remove(F::Favorites, 0); }, true, {a}, 1, 0},
      {"a row that is not there", [&] { return library.Remove(F::Favorites, 5); }, false, {a}, 1, 0},
      {"a file that refuses the change", refused, true, {a}, 1, 1},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.What);
    EXPECT_EQ(s.Do(), s.Done);
    ASSERT_TRUE(loaded());
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row) {
      const std::optional<TMediaEntry> e = library.EntryAt(F::Favorites, row);
      rows << (e ? e->Path : QStringLiteral("<unread>"));
    }
    EXPECT_EQ(rows, s.Rows);
    EXPECT_EQ(favorites.Count(), s.Stored);
    EXPECT_EQ(told.count(), s.Told);
  }
  ASSERT_FALSE(told.isEmpty());
  EXPECT_TRUE(told.last()[0].toString().contains("Favorites.cds")) << told.last()[0].toString().toStdString();
}

// The snapshot: written and read back; nothing to capture, or a folder that
// cannot be written, is told.
TEST(CaptureController, TakesAndSavesPictures) {
  TStartFolder start;
  ASSERT_EQ(start.Folders.Prepare(), QString());
  TCaptureController capture(start.Folders.DataFile(QStringLiteral("a.bmp")));
  QSignalSpy taken(&capture, &TCaptureController::Taken);
  QSignalSpy told(&capture, &TCaptureController::Status);
  QImage picture(32, 24, QImage::Format_RGB32);
  picture.fill(Qt::red);
  struct TCase {
    QImage Picture;
    bool Taken;
  } cases[] = {{QImage(), false}, {picture, true}};
  for (const TCase& c : cases) {
    EXPECT_EQ(capture.Take(c.Picture), c.Taken);
    EXPECT_EQ(taken.count(), c.Taken ? 1 : 0);
  }
  EXPECT_EQ(told.count(), 1);
  EXPECT_EQ(capture.Snapshot().pixelColor(3, 3), QColor(Qt::red));
  EXPECT_TRUE(capture.Save(capture.Snapshot(), start.Path(QStringLiteral("shot"))));
  EXPECT_TRUE(QFile::exists(start.Path(QStringLiteral("shot.jpg"))));
  EXPECT_FALSE(capture.Save(capture.Snapshot(), start.Path(QStringLiteral("no/such/folder/shot.bmp"))));
  EXPECT_FALSE(told.last()[0].toString().startsWith("Picture saved"));
}
