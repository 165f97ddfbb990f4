// The playback controller alone, over a real player and a History of its
// own in a start folder of the test's, and the clips it plays: media made
// by the ffmpeg tool.
#pragma once

#include "app/library/media_list_store.h"
#include "app/playback/playback_controller.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"
#include "tests/fixtures.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <string>

// A clip of Seconds: 64x48 at 10 pictures a second and a tone.
inline QString Clip(const std::string& Name, int Seconds) {
  const std::string d = std::to_string(Seconds);
  return QString::fromStdString(MakeFixture(Name, "-f lavfi -i testsrc=size=64x48:rate=10:duration=" + d +
                                                      " -f lavfi -i sine=frequency=440:duration=" + d +
                                                      " -c:v libx264 -preset ultrafast -g 10 -pix_fmt yuv420p"
                                                      " -c:a aac -shortest"));
}

// A start folder made ready and a player set up as the program sets it up,
// for the tests that build parts or windows of their own over them.
struct TStartAndPlayer {
  TStartFolder Start;
  TAVPlayer Player;

  TStartAndPlayer() {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    Player.SetLogLevel(llError);
    Player.SetClockType(clAudio);
  }
};

struct TControlled : TStartAndPlayer {
  TMediaListStore History{Start.Folders.DataFile(QStringLiteral("History.cds")), QStringLiteral("History")};
  std::unique_ptr<TPlaybackController> Playback;

  TControlled() {
    History.Open();
    Playback = std::make_unique<TPlaybackController>(&Player, History);
  }
  ~TControlled() {
    Player.CloseMovie();
    Playback.reset();
  }
  // Until the open under way has ended, one way or the other.
  bool Settled(QSignalSpy& Opened, QSignalSpy& Failed, int Count = 1) {
    return QTest::qWaitFor([&] { return Opened.count() + Failed.count() >= Count; }, 8000);
  }
  QStringList HistoryPaths() const {
    QStringList paths;
    for (const TMediaEntry& e : History.Entries(TMediaOrder::ByID))
      paths << e.Path;
    return paths;
  }
};
