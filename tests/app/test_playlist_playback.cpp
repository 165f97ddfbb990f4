// Playlists played by the playback controller with a real player on media
// made by the ffmpeg tool, and the pop-up menu's "Save selection as
// playlist…" driven in the window.
#include "app/library/media_list_store.h"
#include "app/playback/playback_controller.h"
#include "app/window/main_window.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"
#include "tests/app/controller_fixture.h"
#include "tests/app/window_controls.h"
#include "tests/fixtures.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <memory>

// A list named on the command line plays as a selection: its entries in
// order (absolute, and relative to the list's folder), each recorded; the
// entry that is missing is named and skipped. Its titles go with the
// selection.
TEST(PlaylistPlayback, AListPlaysAsASelectionAndSkipsAMissingEntry) {
  const QString a = Clip("playlist_a.mp4", 1);
  const QString b = Clip("playlist_b.mp4", 1);
  TControlled t;
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("sub")));
  ASSERT_TRUE(QFile::link(b, dir.filePath("sub/b.mp4")));
  const QString list = dir.filePath("list.m3u8");
  TStartFolder::Write(list, "#EXTM3U\n#EXTINF:-1,First clip\n" + a.toUtf8() + "\nmissing.mp4\nsub/b.mp4\n");
  QSignalSpy opened(t.Playback.get(), &TPlaybackController::Opened);
  QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
  QSignalSpy status(t.Playback.get(), &TPlaybackController::Status);
  t.Playback->Open(list, TOpenKind::CommandLine);
  ASSERT_EQ(t.Playback->SelectionLast, 2);
  EXPECT_EQ(t.Playback->SelectionFiles[1], dir.filePath("missing.mp4"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        t.Playback->SelectionTick(); // Timer2, by hand
        return t.Playback->PlayingPath() == dir.filePath("sub/b.mp4");
      },
      15000));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed[0][0].toString(), dir.filePath("missing.mp4"));
  ASSERT_EQ(opened.count(), 2);
  EXPECT_EQ(opened[0][1].toString(), a);
  EXPECT_EQ(t.HistoryPaths(), (QStringList{a, dir.filePath("sub/b.mp4")}));
  EXPECT_TRUE(status.isEmpty()) << status[0][0].toString().toStdString();
  const QList<TPlaylistEntry> entries = t.Playback->SelectionEntries();
  ASSERT_EQ(entries.size(), 3);
  EXPECT_EQ(entries[0].Path, a);
  EXPECT_EQ(entries[0].Title, "First clip");
  EXPECT_EQ(entries[2].Path, dir.filePath("sub/b.mp4"));
  EXPECT_EQ(entries[2].Title, "");
}

// A list that is empty, cannot be read, or none of whose entries plays says
// so in one message in the status line, and nothing else changes.
TEST(PlaylistPlayback, AListThatPlaysNothingSaysSoOnce) {
  QTemporaryDir dir;
  TStartFolder::Write(dir.filePath("broken.mp4"), "not a medium at all");
  struct TCase {
    const char* Name;
    const char* Text; // null: no such file
    const char* Said;
    int Failures; // entries that were tried and failed
  } cases[] = {
      {"empty.m3u", "#EXTM3U\n", "is empty", 0},
      {"missing.pls", nullptr, "could not be read: the file does not exist", 0},
      {"bad.xspf", "<playlist><trackList>", "could not be read: not an XSPF playlist", 0},
      {"dead.pls", "[playlist]\nFile1=gone.mp4\nFile2=broken.mp4\nNumberOfEntries=2\n", "Nothing in the playlist", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TControlled t;
    const QString list = dir.filePath(QString::fromUtf8(c.Name));
    if (c.Text)
      TStartFolder::Write(list, c.Text);
    QSignalSpy begins(t.Playback.get(), &TPlaybackController::OpenBegins);
    QSignalSpy failed(t.Playback.get(), &TPlaybackController::OpenFailed);
    QSignalSpy status(t.Playback.get(), &TPlaybackController::Status);
    t.Playback->OpenSelection({list});
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() >= c.Failures && !status.isEmpty(); }, 10000));
    QTest::qWait(200); // nothing more comes
    EXPECT_EQ(failed.count(), c.Failures);
    EXPECT_EQ(begins.count(), c.Failures);
    ASSERT_EQ(status.count(), 1);
    const QString said = status[0][0].toString();
    EXPECT_TRUE(said.contains(QLatin1String(c.Said)) && said.contains(list)) << said.toStdString();
    EXPECT_TRUE(t.Playback->CurrentPath.isEmpty());
    EXPECT_TRUE(t.HistoryPaths().isEmpty());
  }
}

// "Save selection as playlist…": disabled until something was chosen; then
// it asks for a name without blocking, writes M3U8 there, and the file
// opened from the open dialog plays the same selection again.
TEST(PlaylistPlayback, SaveSelectionAsPlaylistWritesAListThatOpensAgain) {
  const QString a = Clip("playlist_save_a.mp4", 1);
  const QString b = Clip("playlist_save_b.mp4", 1);
  TStartAndPlayer t;
  TStartFolder& start = t.Start;
  TAVPlayer& player = t.Player;
  auto main = std::make_unique<TMain1>(start.Folders, &player, QString());
  main->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
  QMenu* menu = main->PopupMenu1;
  QAction* save = Named<QAction>(main.get(), "mnuSavePlaylist");
  auto showMenu = [&] {
    QTest::mouseClick(main->MenuBtn, Qt::LeftButton);
    return QTest::qWaitFor([&] { return menu->isVisible(); }, 2000);
  };
  ASSERT_TRUE(showMenu());
  EXPECT_EQ(save->text(), "Save selection as playlist…");
  EXPECT_FALSE(save->isEnabled());
  menu->hide();

  main->AppParts().Playback.OpenSelection({a, b});
  ASSERT_TRUE(ProcessEventsUntil([&] { return main->AppParts().Playback.PlayingPath() == a; }, 10000));
  ASSERT_TRUE(showMenu());
  ASSERT_TRUE(save->isEnabled());
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
  auto* dialog = main->findChild<QFileDialog*>("PlaylistDialog1");
  ASSERT_TRUE(dialog && dialog->isVisible());
  QTemporaryDir dir;
  dialog->setDirectory(dir.path());
  auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(name);
  name->setText("saved");
  QTest::keyClick(name, Qt::Key_Return);
  ASSERT_FALSE(dialog->isVisible());
  const QString saved = dir.filePath("saved.m3u8");
  EXPECT_EQ(TStartFolder::Read(saved), "#EXTM3U\n" + a.toUtf8() + "\n" + b.toUtf8() + "\n");
  EXPECT_EQ(main->Label1->text(), "Playlist saved: " + saved);

  const uint64_t before = main->AppParts().Playback.MediumId();
  QTest::mouseClick(main->OpnBtn1, Qt::LeftButton);
  auto* open = main->findChild<QFileDialog*>("OpenDialog1");
  ASSERT_TRUE(open && open->isVisible());
  open->setDirectory(dir.path());
  auto* openName = open->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(openName);
  openName->setText("saved.m3u8");
  QTest::keyClick(openName, Qt::Key_Return);
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return main->AppParts().Playback.MediumId() > before && main->AppParts().Playback.PlayingPath() == a; }, 10000));
  EXPECT_EQ(main->AppParts().Playback.SelectionLast, 1);
  EXPECT_EQ(main->AppParts().Playback.SelectionFiles[1], b);
  main->close();
  main.reset();
  player.CloseMovie();
}
