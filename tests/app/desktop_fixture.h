// A main window with a real player, for the desktop conventions' tests,
// and the media they play.
#pragma once

#include "app/window/help_window.h"
#include "app/window/main_window.h"
#include "widgets/av_view.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"
#include "tests/app/window_controls.h"
#include "tests/fixtures.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

// 20 s of a small picture and a 1 kHz tone, with a title tag.
inline std::string TwentySecondVideo() {
  return MakeFixture("desk_20s.mp4",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=20 -f lavfi -i sine=frequency=1000:duration=20 "
                     "-c:v libx264 -preset ultrafast -g 25 -pix_fmt yuv420p -c:a aac -shortest -metadata title=DeskFixture");
}

// 6 s with three titled chapters: 0-2 "Opening", 2-4 "Q & A", 4-6 "End".
inline std::string ChapteredVideo() {
  const std::string meta = FixtureDir() + "/nav_chapters.ffmeta";
  std::ofstream(meta) << ";FFMETADATA1\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Q & A\n"
                         "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=6000\ntitle=End\n";
  return MakeFixture("nav_chapters.mkv",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=6 -f lavfi -i sine=frequency=1000:duration=6 "
                     "-i " + meta + " -map 0 -map 1 -map_chapters 2 -c:v libx264 -preset ultrafast -g 25 "
                     "-pix_fmt yuv420p -c:a aac -shortest");
}

// Two audio tracks: 440 Hz in English, 1760 Hz in French titled
// "Commentary", 12 s each.
inline std::string TwoAudioTracks() {
  return MakeFixture("desk_two_tracks.mkv",
                     "-f lavfi -i sine=frequency=440:duration=12 -f lavfi -i sine=frequency=1760:duration=12 "
                     "-map 0 -map 1 -c:a flac -metadata:s:a:0 language=eng -metadata:s:a:1 language=fre "
                     "-metadata:s:a:1 title=Commentary");
}

// The player's output (left channel of signed 16-bit stereo), kept from
// the audio device's thread.
struct TOutputRecorder {
  explicit TOutputRecorder(TAVPlayer& Player) : FPlayer(Player) {
    Player.SetAudioTap([this](const uint8_t* Data, int Size, bool) {
      std::lock_guard guard(Lock);
      const auto* s = reinterpret_cast<const int16_t*>(Data);
      for (int i = 0; i + 1 < Size / 2; i += 2)
        Left.push_back(s[i]);
    });
  }
  // The pitch of what was played since the last call (sign changes / 2 /
  // seconds at 44.1 kHz); 0 for silence.
  double TakePitch() {
    std::lock_guard guard(Lock);
    int crossings = 0;
    bool loud = false;
    for (size_t i = 1; i < Left.size(); ++i) {
      loud = loud || std::abs(static_cast<int>(Left[i])) > 300;
      if ((Left[i - 1] < 0) != (Left[i] < 0))
        ++crossings;
    }
    const double seconds = static_cast<double>(Left.size()) / 44100.0;
    Left.clear();
    return loud && seconds > 0 ? crossings / 2.0 / seconds : 0;
  }
  // The player may play on after the recorder: the tap goes with it.
  ~TOutputRecorder() { FPlayer.SetAudioTap(nullptr); }
  TOutputRecorder(const TOutputRecorder&) = delete;
  TOutputRecorder& operator=(const TOutputRecorder&) = delete;
  TAVPlayer& FPlayer;
  std::mutex Lock;
  std::vector<int16_t> Left; // under Lock
};

// The window, its help window and a player, as the program builds them.
struct TDesktopWindow {
  TStartFolder Start;
  std::unique_ptr<TAVPlayer> Player = std::make_unique<TAVPlayer>();
  std::unique_ptr<TMain1> Main;
  std::unique_ptr<THelpWin1> Help;

  TDesktopWindow() { Make(); }
  ~TDesktopWindow() { Destroy(); }

  void Make() {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    Player->SetVolume(1.0);
    Main = std::make_unique<TMain1>(Start.Folders, Player.get(), QString());
    Help = std::make_unique<THelpWin1>(Main.get(), Main->TabControl1, QStringList());
    Main->SetHelpWindow(Help.get());
    Main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
  }
  void Destroy() {
    if (!Main)
      return;
    Main->close();
    Main->SetHelpWindow(nullptr);
    Help.reset();
    Main.reset();
    Player->CloseMovie();
  }
  // Closes the window (which writes the options) and makes a new one over
  // the same data folder, as a second run does.
  void Restart() {
    Destroy();
    Player = std::make_unique<TAVPlayer>();
    Make();
  }

  // Plays Path as a one-file selection and waits until the position moves.
  void Play(const std::string& Path) {
    Main->AppParts().Playback.OpenSelection({QString::fromStdString(Path)});
    ASSERT_TRUE(ProcessEventsUntil([&] { return Main->AppParts().Playback.CurrentPath.toStdString() == Path && Player->Playing(); }, 10000))
        << "opened";
    ASSERT_TRUE(ProcessEventsUntil([&] { return Player->Position() > 0.2; }, 10000)) << "playing";
  }
  double WaitPosition() {
    QTest::qWait(400);
    return Player->Position();
  }
  void Key(int K, Qt::KeyboardModifiers Mods = Qt::NoModifier, QWidget* To = nullptr) {
    QTest::keyClick(To ? To : Main.get(), static_cast<Qt::Key>(K), Mods);
  }
  void Key(char C, QWidget* To = nullptr) { QTest::keyClick(To ? To : Main.get(), C); }

  // An entry of the pop-up menu (or of its submenus) by object name or
  // text, after the menu was made ready as if shown.
  QAction* MenuAction(const QString& NameOrText) {
    emit Main->PopupMenu1->aboutToShow();
    for (QAction* a : Main->PopupMenu1->findChildren<QAction*>())
      if (a->objectName() == NameOrText || a->text() == NameOrText)
        return a;
    for (const char* menu : {"AudioTrackMenu", "SubtitleTrackMenu", "SubtitleDelayMenu"})
      for (QAction* a : Named<QMenu>(Main.get(), menu)->actions())
        if (a->objectName() == NameOrText || a->text() == NameOrText)
          return a;
    ADD_FAILURE() << "no menu entry " << NameOrText.toStdString();
    return nullptr;
  }
  QStringList MenuTexts(QMenu* Menu) {
    emit Main->PopupMenu1->aboutToShow();
    QStringList texts;
    for (QAction* a : Menu->actions())
      texts << a->text() + (a->isChecked() ? QStringLiteral(" *") : QString());
    return texts;
  }
};
