// The playback controller alone, without a window: a real player on media
// made by the ffmpeg tool, and what the controller reports checked with
// signal spies.
#include "app/app_parts.h"
#include "app/library/media_list_store.h"
#include "app/playback/playback_controller.h"
#include "app/window/main_window.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"
#include "tests/app/controller_fixture.h"
#include "tests/app/window_controls.h"
#include "tests/fixtures.h"
#include "widgets/av_view.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Each kind of open of a file: whether it records a History entry and
// whether it names the medium as the current one. (The "Internet" button's
// kind, for radio addresses, is driven through the window's tests.)
TEST(PlaybackController, EachKindOfOpenRecordsAndNamesAsItShould) {
  const QString clip = Clip("controller_kinds.mp4", 3);
  struct TCase {
    TOpenKind Kind;
    bool Recorded, Named;
  } cases[] = {
      {TOpenKind::Dialog, true, true},      {TOpenKind::Selection, true, true}, {TOpenKind::CommandLine, true, true},
      {TOpenKind::Received, true, true},    {TOpenKind::Address, true, true},   {TOpenKind::List, false, true},
      {TOpenKind::Favorite, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    TControlled t;
    QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
    QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
    QSignalSpy appended(t.Playback.get(), &TPlaybackController::HistoryAppended);
    if (c.Kind == TOpenKind::Address)
      t.Playback->OpenAddress(clip, false);
    else
      t.Playback->Open(clip, c.Kind);
    EXPECT_TRUE(t.Playback->Opening()) << "the open runs on and the call has returned";
    ASSERT_TRUE(t.Settled(opened, failed));
    ASSERT_EQ(opened.count(), 1) << (failed.isEmpty() ? "" : failed[0][1].toString().toStdString());
    EXPECT_EQ(opened[0][0].value<TOpenKind>(), c.Kind);
    EXPECT_EQ(opened[0][1].toString(), clip);
    EXPECT_EQ(t.Playback->PlayingPath(), clip);
    EXPECT_EQ(t.Playback->MediumId(), 1u);
    EXPECT_EQ(appended.count(), c.Recorded ? 1 : 0);
    EXPECT_EQ(t.History.Count(), c.Recorded ? 1 : 0);
    EXPECT_EQ(t.Playback->CurrentPath == clip, c.Named) << t.Playback->CurrentPath.toStdString();
  }
}

// A medium left part-way is offered from there when opened again by any
// kind of open; one left near its start or its end is not. Where it was
// left comes from History, so every kind that records gets the offer.
TEST(PlaybackController, ResumeIsOfferedFromWhereHistorySaysTheMediumWasLeft) {
  const QString clip = Clip("controller_resume.mp4", 120);
  struct TCase {
    double Left;
    TOpenKind Kind;
    bool Offered;
  } cases[] = {
      {60, TOpenKind::CommandLine, true}, {60, TOpenKind::Received, true}, {60, TOpenKind::List, true},
      {10, TOpenKind::Dialog, false},     {110, TOpenKind::Dialog, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Left);
    TControlled t;
    t.History.Append(TMediaListStore::EntryFor(clip, QDateTime::currentDateTime()));
    ASSERT_TRUE(t.History.SetPosition(clip, c.Left));
    QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
    QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
    QSignalSpy offered(t.Playback.get(), &TPlaybackController::ResumeOffered);
    t.Playback->Open(clip, c.Kind);
    ASSERT_TRUE(t.Settled(opened, failed));
    ASSERT_EQ(opened.count(), 1);
    ASSERT_EQ(offered.count(), c.Offered ? 1 : 0);
    if (!c.Offered)
      continue;
    EXPECT_DOUBLE_EQ(offered[0][0].toDouble(), c.Left);
    t.Playback->Resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.Player.Position() >= c.Left; }, 5000)) << t.Player.Position();
    EXPECT_FALSE(t.Playback->ResumeAt().has_value()) << "offered once";
  }
}

// Where a medium was left goes into its own History entry, also when the
// next open is a received file, and never into the entry of the medium that
// replaced it.
TEST(PlaybackController, EachMediumKeepsItsPositionInItsOwnEntry) {
  const QString first = Clip("controller_own_a.mp4", 120);
  const QString received = Clip("controller_own_b.mp4", 120);
  TControlled t;
  QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
  QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
  t.Playback->Open(first, TOpenKind::Dialog);
  ASSERT_TRUE(t.Settled(opened, failed));
  t.Playback->SeekTo(40);
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.Player.Position() >= 40; }, 5000));
  t.Playback->OpenReceived(received);
  ASSERT_TRUE(t.Settled(opened, failed, 2));
  ASSERT_EQ(opened.count(), 2);
  EXPECT_EQ(t.HistoryPaths(), (QStringList{first, received}));
  t.Playback->SeekTo(70);
  ASSERT_TRUE(QTest::qWaitFor([&] { return t.Player.Position() >= 70; }, 5000));
  t.Playback->Pause();
  ASSERT_TRUE(t.History.Position(first).has_value());
  EXPECT_NEAR(*t.History.Position(first), 40, 1.5);
  ASSERT_TRUE(t.History.Position(received).has_value());
  EXPECT_NEAR(*t.History.Position(received), 70, 1.5);
}

// A failed open reports the path and the reason and changes nothing else.
TEST(PlaybackController, AFailedOpenChangesNothing) {
  const QString clip = Clip("controller_fail.mp4", 3);
  TControlled t;
  QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
  QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
  t.Playback->Open(clip, TOpenKind::Dialog);
  ASSERT_TRUE(t.Settled(opened, failed));
  const QString missing = t.Start.Path(QStringLiteral("nothing-here.mp4"));
  t.Playback->Open(missing, TOpenKind::Dialog);
  ASSERT_TRUE(t.Settled(opened, failed, 2));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed[0][0].toString(), missing);
  EXPECT_FALSE(failed[0][1].toString().isEmpty());
  EXPECT_EQ(t.Playback->CurrentPath, clip);
  EXPECT_EQ(t.Playback->MediumId(), 1u);
  EXPECT_EQ(t.HistoryPaths(), QStringList{clip});
}

// History entries held back are written on release in the order their media
// opened, and by the controller's end when nobody released them.
TEST(PlaybackController, HeldHistoryEntriesAreWrittenOnReleaseOrAtTheEnd) {
  const QString a = Clip("controller_held_a.mp4", 3);
  const QString b = Clip("controller_held_b.mp4", 3);
  TControlled t;
  QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
  QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
  QSignalSpy appended(t.Playback.get(), &TPlaybackController::HistoryAppended);
  t.Playback->HoldHistoryWrites();
  t.Playback->Open(a, TOpenKind::Dialog);
  ASSERT_TRUE(t.Settled(opened, failed));
  t.Playback->Open(b, TOpenKind::Dialog);
  ASSERT_TRUE(t.Settled(opened, failed, 2));
  EXPECT_TRUE(t.HistoryPaths().isEmpty());
  t.Playback->ReleaseHistoryWrites();
  EXPECT_EQ(t.HistoryPaths(), (QStringList{a, b}));
  EXPECT_EQ(appended.count(), 2);
  t.Playback->HoldHistoryWrites();
  t.Playback->Open(a, TOpenKind::Dialog);
  ASSERT_TRUE(t.Settled(opened, failed, 3));
  t.Player.CloseMovie();
  t.Playback.reset();
  EXPECT_EQ(t.HistoryPaths(), (QStringList{a, b, a}));
}

// The speed is a value: the rate and the seek bar's stretch follow the
// button pressed, and the player gets the matching filters.
TEST(PlaybackController, SpeedIsKeptAsAValue) {
  const QString clip = Clip("controller_speed.mp4", 3);
  TControlled t;
  QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
  QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
  t.Playback->Open(clip, TOpenKind::Dialog);
  ASSERT_TRUE(t.Settled(opened, failed));
  QSignalSpy changed(t.Playback.get(), &TPlaybackController::SpeedChanged);
  // "Slower" and "Faster" walk the steps; "Play" is normal speed again.
  struct TCase {
    int Steps; // 0: "Play"
    double Rate;
    const char* AudioFilter;
    TAVClock Clock;
  } cases[] = {
      {-1, 0.75, "atempo=0.75", clAudio}, {-2, 0.25, "atempo=0.5,atempo=0.5", clAudio},
      {-1, 0.25, "atempo=0.5,atempo=0.5", clAudio}, {0, 1, "atempo=1.0", clAudio},
      {1, 1.25, "atempo=1.25", clVideo}, {4, 3, "atempo=3.0", clVideo}, {0, 1, "atempo=1.0", clVideo},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rate);
    changed.clear();
    if (c.Steps == 0)
      t.Playback->Play();
    else
      t.Playback->StepSpeed(c.Steps);
    EXPECT_DOUBLE_EQ(t.Playback->Rate(), c.Rate);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_DOUBLE_EQ(changed[0][0].toDouble(), 1 / c.Rate);
    EXPECT_EQ(t.Player.AudioFilters(), c.AudioFilter);
    EXPECT_EQ(t.Player.ClockType(), c.Clock) << "faster than normal stays on the video clock";
  }
  // A rate from outside goes to the nearest step.
  t.Playback->SetRate(1.6);
  EXPECT_DOUBLE_EQ(t.Playback->Rate(), 1.5);
}

// The selection: kept in order, and its next entry opened once the one
// playing has ended (Timer2's rule); a missing entry is skipped.
TEST(PlaybackController, ASelectionPlaysOnAndSkipsWhatDoesNotOpen) {
  const QString a = Clip("controller_sel_a.mp4", 1);
  const QString b = Clip("controller_sel_b.mp4", 1);
  TControlled t;
  const QString missing = t.Start.Path(QStringLiteral("missing.mp4"));
  QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
  QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
  t.Playback->OpenSelection({a, missing, b});
  EXPECT_EQ(t.Playback->SelectionLast, 2);
  ASSERT_TRUE(t.Settled(opened, failed));
  EXPECT_EQ(t.Playback->SelectionPlaying, 0);
  // Timer2, by hand, until the last entry plays.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        t.Playback->SelectionTick();
        return t.Playback->PlayingPath() == b;
      },
      10000));
  EXPECT_EQ(failed.count(), 1);
  EXPECT_EQ(t.Playback->SelectionPlaying, 2);
  EXPECT_EQ(t.HistoryPaths(), (QStringList{a, b}));
}

// From outside: the medium named on the command line, left part-way when
// the program closed, is offered "Resume at" when the next start names it.
TEST(PlaybackController, ACommandLineFileIsOfferedResumeOnItsNextStart) {
  const QString clip = Clip("controller_parm.mp4", 120);
  TStartAndPlayer t;
  TStartFolder& start = t.Start;
  TAVPlayer& player = t.Player;
  {
    TAppParts parts(start.Folders, &player);
    TMain1 window(parts, clip);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Playing() && !parts.Playback.Opening(); }, 8000));
    EXPECT_FALSE(Named<QPushButton>(&window, "ResumeBtn")->isVisible());
    player.SetPosition(60);
    // Past the seek: right after it the sound may start a few milliseconds
    // before 60 s (its packet), and that is where the medium would be left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.Position() >= 60.5; }, 5000));
    window.close();
  }
  player.CloseMovie();
  // The next start as the program makes it: the open starts before the
  // window is built, and what it reports still reaches the window.
  TAppParts parts(start.Folders, &player);
  const QString leftForWindow = parts.StartCommandLineOpen(clip);
  EXPECT_EQ(leftForWindow, QString());
  TMain1 window(parts, leftForWindow);
  window.show();
  QPushButton* resume = Named<QPushButton>(&window, "ResumeBtn");
  ASSERT_TRUE(QTest::qWaitFor([&] { return resume->isVisible(); }, 8000));
  EXPECT_EQ(resume->text(), "Resume at 0:01:00");
  EXPECT_EQ(window.windowTitle(), "Quillon Media Player - " + clip);
  window.close();
  player.CloseMovie();
}

// The command line's open started before the window exists: a medium that
// does not open still shows its error in the window, and a playlist waits
// for the window and plays as a selection.
TEST(PlaybackController, ACommandLineOpenStartedBeforeTheWindowReportsToIt) {
  const QString clip = Clip("controller_early.mp4", 3);
  TStartAndPlayer t;
  TStartFolder& start = t.Start;
  TAVPlayer& player = t.Player;
  const QString missing = start.Path(QStringLiteral("no such file.mp4"));
  const QString list = start.Path(QStringLiteral("list.m3u8"));
  TStartFolder::Write(list, "#EXTM3U\n" + clip.toUtf8() + "\n");
  {
    TAppParts parts(start.Folders, &player);
    TMain1 window(parts, parts.StartCommandLineOpen(missing));
    window.show();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          for (auto* b : window.findChildren<QMessageBox*>("OpenError"))
            box = b->isVisible() ? b : box;
          return box != nullptr;
        },
        8000));
    EXPECT_TRUE(box->text().contains(missing)) << box->text().toStdString();
    window.close();
  }
  player.CloseMovie();
  TAppParts parts(start.Folders, &player);
  const QString leftForWindow = parts.StartCommandLineOpen(list);
  EXPECT_EQ(leftForWindow, list);
  EXPECT_FALSE(parts.Playback.Opening());
  TMain1 window(parts, leftForWindow);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player.Playing() && parts.Playback.CurrentPath == clip; }, 8000));
  window.close();
  player.CloseMovie();
}

// The window's start (sharing, whose start takes longer than the rest of
// the window's, and the medium's History entry) ends after the first
// picture of a medium named on the command line is painted, once that open
// has failed, or at once when none is named.
TEST(PlaybackController, TheStartEndsAfterTheCommandLineMediumsFirstPicture) {
  const QString clip = Clip("controller_early.mp4", 3);
  TStartAndPlayer t;
  TStartFolder& start = t.Start;
  TAVPlayer& player = t.Player;
  const struct TCase {
    QString Medium;
    bool Picture;
  } cases[] = {{clip, true}, {start.Path(QStringLiteral("no such file.mp4")), false}, {QString(), false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Medium.toStdString());
    TAppParts parts(start.Folders, &player);
    TMain1 window(parts, parts.StartCommandLineOpen(c.Medium));
    bool painted = false;
    QObject::connect(window.AVView1, &TAVView::PicturePainted, &window, [&] { painted = true; });
    window.show();
    const auto history = [&] { return parts.History.Entries(TMediaOrder::ByID).size(); };
    const qsizetype before = history();
    qsizetype atOpened = -1;
    QObject::connect(&parts.Playback, &TPlaybackController::Opened, &window, [&] { atOpened = history(); });
    if (c.Medium.isEmpty()) {
      EXPECT_NE(window.TethMangr1, nullptr);
    } else {
      EXPECT_EQ(window.TethMangr1, nullptr);
      ASSERT_TRUE(QTest::qWaitFor([&] { return window.TethMangr1 != nullptr; }, 5000));
      EXPECT_EQ(painted, c.Picture);
    }
    if (c.Picture) {
      EXPECT_EQ(atOpened, before) << "held until the picture";
    }
    EXPECT_EQ(history(), before + (c.Picture ? 1 : 0));
    window.close();
    player.CloseMovie();
  }
}

// The margin is the controller's setting: a medium left 20 s in is offered
// with a margin of 10 s, not with the default 30 s, and 0 offers anywhere.
TEST(PlaybackController, TheResumeMarginIsASetting) {
  const QString clip = Clip("controller_resume.mp4", 120);
  struct TCase {
    int Margin;
    double Left;
    bool Offered;
  } cases[] = {{DefaultResumeMargin, 20, false}, {10, 20, true}, {10, 105, true}, {0, 2, true}, {50, 60, true},
               {60, 60, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Margin << " " << c.Left);
    TControlled t;
    t.Playback->SetResumeMargin(c.Margin);
    t.History.Append(TMediaListStore::EntryFor(clip, QDateTime::currentDateTime()));
    ASSERT_TRUE(t.History.SetPosition(clip, c.Left));
    QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
    QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
    QSignalSpy offered(t.Playback.get(), &TPlaybackController::ResumeOffered);
    t.Playback->Open(clip, TOpenKind::Dialog);
    ASSERT_TRUE(t.Settled(opened, failed));
    EXPECT_EQ(offered.count(), c.Offered ? 1 : 0);
  }
}

// Audiobooks: one without a picture, and one with a cover listened to at
// "Faster" (a tempo filter, and the video clock, which a cover picture does
// not keep). Played to 1:12:00 and left when the program closed, each is
// offered "Resume at 1:12:00" in the next run, and resuming goes on from
// there; at "Faster" too.
TEST(PlaybackController, AnAudioFileLeftPartWayResumesWhereItWasLeft) {
  // 75 minutes of silence: tens of kilobytes, made in a second or two.
  const std::string silence = "-f lavfi -i anullsrc=r=8000:cl=mono ";
  const std::string flac = "-t 4500 -c:a flac -frame_size 2048";
  struct TCase {
    QString Book;
    bool Faster;
  } cases[] = {
      {QString::fromStdString(MakeFixture("controller_audiobook.flac", silence + flac)), false},
      {QString::fromStdString(MakeFixture("controller_audiobook_cover.flac",
                     silence + "-f lavfi -i color=c=red:s=64x64:d=1 -map 0:a -map 1:v -c:v png -frames:v 1 "
                               "-disposition:v attached_pic " + flac)),
       true},
  };
  constexpr double Left = 72 * 60;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Book.toStdString());
    TStartFolder start;
    ASSERT_EQ(start.Folders.Prepare(), QString());
    for (int run = 0; run < 2; ++run) {
      TAVPlayer player;
      player.SetLogLevel(llError);
      player.SetClockType(clAudio);
      TAppParts parts(start.Folders, &player);
      TMain1 window(parts, QString());
      QPushButton* resume = Named<QPushButton>(&window, "ResumeBtn");
      window.show();
      if (c.Faster)
        window.FastBtn->click();
      parts.Playback.OpenSelection({c.Book});
      if (run == 0) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.Playing() && parts.Playback.PlayingPath() == c.Book; }, 8000));
        EXPECT_NEAR(parts.Playback.Duration(), 4500, 1);
        // Listened up to just past 1:12:00.
        ASSERT_TRUE(parts.Playback.SeekTo(Left));
        ASSERT_TRUE(QTest::qWaitFor([&] { return player.Position() >= Left + 0.5; }, 5000)) << player.Position();
        EXPECT_FALSE(resume->isVisible());
        window.close();
        ASSERT_TRUE(parts.History.Position(c.Book).has_value()) << "left where it played";
        EXPECT_NEAR(*parts.History.Position(c.Book), Left + 0.5, 0.4);
      } else {
        ASSERT_TRUE(QTest::qWaitFor([&] { return resume->isVisible(); }, 8000));
        EXPECT_EQ(resume->text(), "Resume at 1:12:00");
        QTest::mouseClick(resume, Qt::LeftButton);
        // A seek lands at the start of the sound's block (a quarter second).
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(player.Position() - Left) < 2; }, 3000)) << player.Position();
        QTest::qWait(500);
        EXPECT_NEAR(player.Position(), Left, 2) << "plays on from there";
        window.close();
      }
      player.CloseMovie();
    }
  }
}
