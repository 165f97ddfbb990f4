// The main window as a desktop media player: keys, drops, track menus,
// subtitle files and delay, remembered volume and folder; driven with real
// keys, drops and menu entries over a real player (offscreen).
#include "app/desktop/shortcut_table.h"
#include "app/window/subtitle_overlay.h"
#include "tests/app/desktop_fixture.h"
#include "tests/app/window_controls.h"

#include <QDialog>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace {

// The stream is a temporary, so it is flushed and closed at the end of its statement and the file
// is complete when the path is returned. An older file of the same name is overwritten.
std::string WriteFixtureText(const std::string& Name, const std::string& Text) {
  const std::string path = FixtureDir() + "/" + Name;
  std::ofstream(path) << Text;
  return path;
}

// Sends the enter event and then the drop straight to the window, as a file manager's drag would
// end. sendEvent() returns after the handlers have run and takes no ownership, so the data and
// both events can live on the stack. A failed ASSERT_TRUE leaves just this helper, and the calling
// test goes on.
void Drop(TMain1* Main, const QList<QUrl>& Urls) {
  QMimeData data;
  data.setUrls(Urls);
  const QPoint at = Main->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Main, &enter);
  ASSERT_TRUE(enter.isAccepted()) << "the window takes files and addresses";
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(Main, &drop);
  EXPECT_TRUE(drop.isAccepted());
}

} // namespace

TEST(DesktopKeys, SeekKeysMoveThePositionByTheirStepInsideTheMedium) {
  TDesktopWindow w;
  w.Play(TwentySecondVideo());
  // Paused, the picture a seek shows is where it landed.
  double shown = -1;
  // The player's position alone would not prove that a picture was shown there, so the steps are
  // judged by the time of the picture displayed.
  w.Player->OnVideoDisplay = [&](TAVPlayer* P, AVFrame*) { shown = P->CurrentPicturePts(); };
  w.Player->SetPositionExact(10);
  ASSERT_TRUE(ProcessEventsUntil([&] { return std::abs(shown - 10) < 0.1; }, 5000));
  w.Key(Qt::Key_Space);
  ASSERT_TRUE(w.Player->Paused());
  struct Step {
    int Key;
    Qt::KeyboardModifiers Mods;
    double Delta;     // from the position before the key, within the medium
    double Tolerance; // plain arrows land on a key frame (one a second in the fixture)
  };
  // Starting at 10 s, the targets are about 15, 10, 11, 10 and 11 s; then Down is held at 0 and Up
  // at 19.96 s. The Shift steps are exact and so get a tolerance of 0.1 s instead of about a key
  // frame's distance.
  const Step steps[] = {
      {Qt::Key_Right, Qt::NoModifier, 5, 1.05},     {Qt::Key_Left, Qt::NoModifier, -5, 1.05},
      {Qt::Key_Right, Qt::ShiftModifier, 1, 0.1},   {Qt::Key_Left, Qt::ShiftModifier, -1, 0.1},
      {Qt::Key_Right, Qt::ShiftModifier, 1, 0.1},   {Qt::Key_Down, Qt::NoModifier, -60, 0.05},
      {Qt::Key_Up, Qt::NoModifier, 60, 1.05},
  };
  for (const Step& s : steps) {
    // Measured anew for each key, so a plain arrow that lands up to a second off does not shift
    // the targets of the steps after it.
    const double from = w.Player->Position();
    const double want = std::clamp(from + s.Delta, 0.0, 19.96); // the last picture is at 19.96 s
    SCOPED_TRACE(testing::Message() << "key " << s.Key << " from " << from << " to " << want);
    // Forgets the picture of the step before. The value -1 is out of tolerance for each target
    // here, even for 0 s with its 0.05 s, so a new picture has to arrive.
    shown = -1;
    w.Key(s.Key, s.Mods);
    EXPECT_TRUE(ProcessEventsUntil([&] { return std::abs(shown - want) < s.Tolerance; }, 5000)) << "shown " << shown;
    // The next step starts from Position(), which holds still once the player is paused again.
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.Player->Paused(); }, 2000)) << "still paused after the step";
    QTest::qWait(100);
  }
}

TEST(DesktopKeys, SpacePausesAndResumesKeepingTheSpeed) {
  TDesktopWindow w;
  w.Play(TwentySecondVideo());
  // The tempo lives in the audio filter string, so a pause that rebuilt the player's settings
  // would show up as a changed string below.
  w.Player->SetAudioFilters("atempo=2.0");
  w.Key(Qt::Key_Space);
  EXPECT_TRUE(w.Player->Paused());
  const double at = w.WaitPosition();
  EXPECT_NEAR(w.WaitPosition(), at, 0.05) << "paused";
  // Space on a focused toolbar button pauses too, and does not click it.
  QSignalSpy play(w.Main->PlayBtn, &QToolButton::clicked);
  w.Main->PlayBtn->setFocus();
  // A focused QToolButton normally takes Space as a click. The spy staying at 0 shows that the key
  // was handled before it reached the button, while the player still left its pause.
  w.Key(Qt::Key_Space, Qt::NoModifier, w.Main->PlayBtn);
  EXPECT_FALSE(w.Player->Paused());
  EXPECT_EQ(play.count(), 0);
  EXPECT_EQ(w.Player->AudioFilters(), "atempo=2.0");
  EXPECT_GT(w.WaitPosition(), at + 0.2) << "playing again";
}

TEST(DesktopKeys, VolumeAndMuteKeysSetThePlayerAndTheBar) {
  TDesktopWindow w;
  w.Play(TwentySecondVideo());
  struct Step {
    char Key;
    double Level;
    bool Muted;
  };
  // Each key moves the level by 0.05, starting from 1.00. The second "0" comes at full level and
  // must stay at 1.00, and the first one raises the level from 0.90 to 0.95 without ending the
  // muting.
  const Step steps[] = {{'9', 0.95, false}, {'-', 0.90, false}, {'m', 0.90, true}, {'0', 0.95, true},
                        {'m', 0.95, false}, {'+', 1.00, false}, {'0', 1.00, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << s.Key);
    w.Key(s.Key);
    EXPECT_NEAR(w.Main->AppParts().Desktop.Level(), s.Level, 1e-9);
    EXPECT_EQ(w.Main->AppParts().Desktop.Muted(), s.Muted);
    // Muting sets the player's volume to 0 but leaves the level alone, which is how the second "m"
    // can bring 0.95 back.
    const double effective = s.Muted ? 0 : s.Level;
    EXPECT_NEAR(w.Player->Volume(), effective, 1e-9);
    // The bar runs upside down: 0 is loudest and 1000 is silent. A level of 0.90 gives 100 and
    // muting gives 1000. Rounding matters, since 1 - 0.90 can come out just under 0.1 and would be
    // cut to 99.
    EXPECT_EQ(w.Main->TrackBar2->value(), static_cast<int>(std::lround((1 - effective) * 1000)));
  }
  // The bar moved by hand sets the level and ends muting.
  w.Key('m');
  ASSERT_TRUE(w.Main->AppParts().Desktop.Muted());
  w.Main->TrackBar2->setSliderPosition(600);
  // SliderMove is the action a drag causes, and it emits actionTriggered, which a plain setValue()
  // does not. Position 600 means a level of 1 - 600 / 1000 = 0.4.
  w.Main->TrackBar2->triggerAction(QAbstractSlider::SliderMove);
  EXPECT_FALSE(w.Main->AppParts().Desktop.Muted());
  EXPECT_NEAR(w.Main->AppParts().Desktop.Level(), 0.4, 1e-9);
}

TEST(DesktopKeys, KeysOfButtonsPressThemAndFullscreenToggles) {
  TDesktopWindow w;
  struct Case {
    int Key;
    Qt::KeyboardModifiers Mods;
    QToolButton* Button;
  };
  // Ctrl+L comes last because it moves the focus into the address field, where plain keys count as
  // typing.
  const Case cases[] = {{Qt::Key_Period, Qt::NoModifier, w.Main->StepFrwdBtn},
                        {Qt::Key_BracketLeft, Qt::NoModifier, w.Main->SlowBtn},
                        {Qt::Key_BracketRight, Qt::NoModifier, w.Main->FastBtn},
                        {Qt::Key_O, Qt::ControlModifier, w.Main->OpnBtn1},
                        {Qt::Key_L, Qt::ControlModifier, w.Main->InternetBtn1}};
  for (const Case& c : cases) {
    // A new spy for each case starts counting at 0, so a click caused by an earlier key cannot be
    // mistaken for this one.
    QSignalSpy clicked(c.Button, &QToolButton::clicked);
    QTest::keyClick(w.Main.get(), static_cast<Qt::Key>(c.Key), c.Mods);
    EXPECT_EQ(clicked.count(), 1) << c.Button->objectName().toStdString();
  }
  // Ctrl+L left the typing in the address field; the picture takes it back.
  EXPECT_TRUE(w.Main->Edit1->hasFocus() || QApplication::focusWidget() == w.Main->Edit1);
  w.Main->AVView1->setFocus();
  // Fullscreen is entered by key and left by Escape, then entered by double click and left by key,
  // so both ways in and both ways out are covered.
  w.Key('f');
  EXPECT_TRUE(w.Main->isFullScreen());
  EXPECT_FALSE(w.Main->ToolBar1->isVisible());
  w.Key(Qt::Key_Escape);
  EXPECT_FALSE(w.Main->isFullScreen());
  EXPECT_TRUE(w.Main->ToolBar1->isVisible());
  EXPECT_TRUE(w.Main->TabControl1->isVisible());
  QTest::mouseDClick(w.Main->AVView1, Qt::LeftButton);
  EXPECT_TRUE(w.Main->isFullScreen()) << "double click on the picture";
  w.Key('f');
  EXPECT_FALSE(w.Main->isFullScreen());
  // Kept for the end, as the window is closed afterwards.
  w.Key(Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(w.Main->isVisible()) << "Ctrl+Q closes the window";
}

TEST(DesktopKeys, EditFieldsAndCellEditorsKeepTheirKeys) {
  TDesktopWindow w;
  w.Play(TwentySecondVideo());
  // The address field.
  w.Main->Edit1->show();
  w.Main->Edit1->clear();
  w.Main->Edit1->setFocus();
  // Each of these characters is a shortcut elsewhere in the window: "f" for fullscreen, Space for
  // pause, "m" for mute, "0" for volume and "." for a frame step. The checks below look for their
  // effects.
  QTest::keyClicks(w.Main->Edit1, "f m 0.");
  const double before = w.Player->Position();
  for (int key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Down}) // the field leaves Up and Down to its parents
    QTest::keyClick(w.Main->Edit1, static_cast<Qt::Key>(key));
  QTest::keyClick(w.Main->Edit1, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(w.Main->Edit1->text(), "f m 0.") << "typed, not run";
  // Playback goes on while the keys are sent, so the position may drift a little and cannot be
  // compared exactly.
  EXPECT_NEAR(w.Player->Position(), before, 2.0) << "no seek";
  EXPECT_FALSE(w.Player->Paused());
  EXPECT_FALSE(w.Main->AppParts().Desktop.Muted());
  EXPECT_FALSE(w.Main->isFullScreen());
  EXPECT_DOUBLE_EQ(w.Main->AppParts().Desktop.Level(), 1.0);
  // A cell editor of a grid.
  QTableWidget grid(2, 2, w.Main->Layout1);
  grid.show();
  grid.setItem(0, 0, new QTableWidgetItem);
  grid.setItem(1, 0, new QTableWidgetItem);
  grid.setFocus();
  grid.editItem(grid.item(0, 0));
  // The default delegate opens a QLineEdit inside the grid's viewport, and findChild() searches
  // all levels below the grid.
  auto* editor = grid.findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  QTest::keyClicks(editor, " m");
  EXPECT_EQ(editor->text(), " m");
  EXPECT_FALSE(w.Player->Paused());
  EXPECT_FALSE(w.Main->AppParts().Desktop.Muted());
  // The grid itself keeps its arrows but takes the other keys.
  grid.setFocus();
  const double at = w.Player->Position();
  QTest::keyClick(&grid, Qt::Key_Down);
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_NEAR(w.Player->Position(), at, 2.0);
  grid.setEditTriggers(QAbstractItemView::AnyKeyPressed);
  QTest::keyClick(&grid, 'm');
  EXPECT_FALSE(w.Main->AppParts().Desktop.Muted()) << "a grid that edits on any key starts an edit";
  // With this trigger a letter no longer opens an editor, so "m" is free for the window. Taking
  // the focus back closes the editor that the previous "m" may have opened.
  grid.setEditTriggers(QAbstractItemView::DoubleClicked);
  grid.setFocus();
  QTest::keyClick(&grid, 'm');
  EXPECT_TRUE(w.Main->AppParts().Desktop.Muted());
}

TEST(DesktopDrop, ThreeDroppedFilesPlayInOrderAsASelection) {
  TDesktopWindow w;
  std::vector<std::string> files;
  for (int i = 0; i < 3; ++i)
    files.push_back(MakeFixture("drop" + std::to_string(i) + ".mp4",
                                "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p"));
  Drop(w.Main.get(), {QUrl::fromLocalFile(QString::fromStdString(files[0])), QUrl::fromLocalFile(QString::fromStdString(files[1])),
                      QUrl::fromLocalFile(QString::fromStdString(files[2]))});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->AppParts().Playback.CurrentPath.toStdString() == files[0]; }, 5000));
  // This is the index of the last file, not a count: three files give 2.
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionLast, 2);
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionPlaying, 0);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(w.Main->AppParts().Playback.SelectionFiles[i].toStdString(), files[i]);
  EXPECT_EQ(w.Main->AppParts().Playback.CurrentPath.toStdString(), files[0]);
  EXPECT_EQ(w.Main->windowTitle().toStdString(), "Quillon Media Player - " + files[0]);
  // Each plays to its end and the next follows, in the order dropped.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->AppParts().Playback.CurrentPath.toStdString() == files[2]; }, 15000))
      << "playing " << w.Main->AppParts().Playback.CurrentPath.toStdString();
  // The third entry may be recorded slightly after its path becomes current, so the count is
  // awaited before the rows are read.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->AppParts().History.Count() == 3; }, 5000));
  const QList<TMediaEntry> played = w.Main->AppParts().History.Entries(TMediaOrder::ByID);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(played[i].Path.toStdString(), files[i]) << "History row " << i;
  EXPECT_FALSE(w.Main->AppParts().Playback.OpenSelectionEntry(3)) << "past the selection";

  // A dropped playlist plays as the selection of its entries, in its order,
  // the first one recorded in History.
  const QString list = w.Start.Path(QStringLiteral("dropped.m3u"));
  // The list names the third file before the first, the reverse of the earlier drop, so a
  // selection left over from it or sorted by name would fail the checks.
  TStartFolder::Write(list, "#EXTM3U\n" + QByteArray::fromStdString(files[2]) + "\n" +
                                QByteArray::fromStdString(files[0]) + "\n");
  Drop(w.Main.get(), {QUrl::fromLocalFile(list)});
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Main->AppParts().Playback.SelectionLast == 1; }, 5000));
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionFiles[0].toStdString(), files[2]);
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionFiles[1].toStdString(), files[0]);
  // The count goes from 3 to 4 although this file is already in History, so playing a file again
  // adds a row. The clips last one second, so the condition has to be met before the next entry is
  // recorded.
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return w.Main->AppParts().Playback.PlayingPath().toStdString() == files[2] && w.Main->AppParts().History.Count() == 4; },
      5000))
      << "playing " << w.Main->AppParts().Playback.PlayingPath().toStdString();
  EXPECT_EQ(w.Main->AppParts().Playback.SelectionPlaying, 0);
}

TEST(DesktopDrop, AnUnplayableDropSaysWhyAndTheWindowStaysAsItWas) {
  TDesktopWindow w;
  // The name ends like a video, so it is the content that makes opening fail.
  const std::string junk = WriteFixtureText("not_media.mp4", "this is no medium");
  Drop(w.Main.get(), {QUrl::fromLocalFile(QString::fromStdString(junk))});
  QMessageBox* error = nullptr;
  // The failure is reported some turns of the event loop after the drop. The assignment inside the
  // condition keeps the box that was found for the checks below.
  ASSERT_TRUE(ProcessEventsUntil([&] { return (error = w.Main->findChild<QMessageBox*>("OpenError")) != nullptr; }, 5000));
  EXPECT_TRUE(error->text().contains("not_media.mp4")) << error->text().toStdString();
  error->accept();
  EXPECT_EQ(w.Main->windowTitle(), "Quillon Media Player");
  EXPECT_TRUE(w.Main->AppParts().Playback.CurrentPath.isEmpty());
  EXPECT_EQ(w.Main->AppParts().History.Count(), 0);
  // Something that is no file or address is not taken.
  QMimeData text;
  text.setText("just words");
  // Built here rather than through Drop(), which demands that the enter event is accepted.
  QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w.Main.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST(DesktopTracks, TheAudioMenuListsBothTracksAndSwitchesWhatIsHeard) {
  TDesktopWindow w;
  // Attached before playing starts. Each TakePitch() below whose result is ignored throws away the
  // sound gathered so far, so the next one measures just the 800 ms in between.
  TOutputRecorder out(*w.Player);
  w.Play(TwoAudioTracks());
  EXPECT_EQ(w.MenuTexts(Named<QMenu>(w.Main.get(), "AudioTrackMenu")),
            QStringList({"Track 1: English (flac) *", "Track 2: French - Commentary (flac)"}));
  QTest::qWait(600);
  out.TakePitch();
  QTest::qWait(800);
  EXPECT_NEAR(out.TakePitch(), 440, 25);
  w.MenuAction("Track 2: French - Commentary (flac)")->trigger();
  // The stream index counts from 0 and the menu from 1, so "Track 2" is index 1.
  ASSERT_TRUE(ProcessEventsUntil([&] { return w.Player->AudioStreamIndex() == 1; }, 3000));
  QTest::qWait(800);
  out.TakePitch(); // the switch itself
  QTest::qWait(800);
  // The two tracks are two octaves apart, 440 and 1760 Hz, so neither tolerance can let the wrong
  // one pass.
  EXPECT_NEAR(out.TakePitch(), 1760, 60);
  EXPECT_EQ(w.MenuTexts(Named<QMenu>(w.Main.get(), "AudioTrackMenu")),
            QStringList({"Track 1: English (flac)", "Track 2: French - Commentary (flac) *"}));
}

TEST(DesktopTracks, ASubtitleFileIsATrackAndTheDelayMovesItsCues) {
  TDesktopWindow w;
  w.Play(TwentySecondVideo());
  const std::string srt = WriteFixtureText("desk_cues.srt", "1\n00:00:05,000 --> 00:00:06,000\nFive seconds in\n");
  // Through the menu entry and its dialog.
  w.MenuAction("mnuLoadSubtitle")->trigger();
  auto* dialog = w.Main->findChild<QFileDialog*>("SubtitleDialog1");
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(ProcessEventsUntil([&] { return dialog->isVisible(); }, 3000));
  dialog->selectFile(QString::fromStdString(srt));
  // accept() is protected in QFileDialog but public in QDialog. The cast makes the call allowed,
  // and as the method is virtual, the file dialog's own version still runs.
  static_cast<QDialog*>(dialog)->accept();
  QMenu* subtitleTracks = Named<QMenu>(w.Main.get(), "SubtitleTrackMenu");
  EXPECT_EQ(w.MenuTexts(subtitleTracks), QStringList({"None", "File: desk_cues.srt *"}));

  w.Player->SetPositionExact(5.5);
  ASSERT_TRUE(ProcessEventsUntil([&] { return std::abs(w.Player->Position() - 5.5) < 0.3; }, 5000));
  // Pausing inside the cue, which lasts from 5 to 6 s, holds the position still, so from here on
  // the delay and the chosen track decide whether the text is visible.
  w.Key(Qt::Key_Space);
  TSubtitleOverlay* overlay = Named<TSubtitleOverlay>(w.Main.get(), "SubtitleOverlay");
  ASSERT_TRUE(ProcessEventsUntil([&] { return overlay->isVisible(); }, 2000));
  EXPECT_EQ(overlay->Text(), "Five seconds in");
  // Later by 700 ms: at 5.5 s the cue (now 5.7 to 6.7) is not due yet.
  for (int i = 0; i < 7; ++i)
    w.MenuAction("mnuSubtitleLater")->trigger();
  // Seven steps of 100 ms each. The window counts in milliseconds and the player in seconds, hence
  // 700 here and 0.7 below.
  EXPECT_EQ(w.Main->AppParts().Desktop.SubtitleDelayMs(), 700);
  EXPECT_DOUBLE_EQ(w.Player->SubtitleDelay(), 0.7) << "the player's own tracks move too";
  EXPECT_FALSE(overlay->isVisible());
  for (int i = 0; i < 3; ++i)
    w.MenuAction("mnuSubtitleEarlier")->trigger();
  // Three steps back from 700 leave 400 ms, so the cue lasts from 5.4 to 6.4 s and covers 5.5 s
  // again.
  EXPECT_EQ(w.Main->AppParts().Desktop.SubtitleDelayMs(), 400);
  EXPECT_TRUE(overlay->isVisible()) << "due from 5.4 s";
  w.MenuAction("mnuSubtitleNoDelay")->trigger();
  EXPECT_EQ(w.Main->AppParts().Desktop.SubtitleDelayMs(), 0);
  // "None" hides it.
  w.MenuAction("None")->trigger();
  EXPECT_FALSE(overlay->isVisible());
  // Another medium starts without the file.
  w.MenuAction("File: desk_cues.srt")->trigger();
  // The file was chosen again just before, so its absence from the menu comes from the new medium
  // and not from the earlier "None".
  w.Play(SmallVideoFixture());
  EXPECT_EQ(w.MenuTexts(subtitleTracks), QStringList({"None *"}));
  // A file without subtitles is refused with the reason.
  const std::string empty = WriteFixtureText("empty.srt", "nothing here\n");
  EXPECT_FALSE(w.Main->AppParts().Desktop.LoadSubtitleFile(QString::fromStdString(empty)));
  EXPECT_EQ(w.Main->Label1->text(), "empty.srt holds no subtitles.");
}

TEST(DesktopRemember, VolumeMuteAndTheOpenFolderComeBackNextRun) {
  TDesktopWindow w;
  w.Key('9');
  w.Key('9');
  w.Key('m');
  const QString folder = w.Start.Path("films");
  QDir().mkpath(folder);
  TStartFolder::Write(folder + "/a.mp4", "x");
  QFileDialog* dialog = w.Main->OpenDialog1();
  // Stands in for the user accepting the dialog. The file holds a single letter and cannot play,
  // but its folder is what has to be remembered.
  emit dialog->filesSelected({folder + "/a.mp4"});
  w.Restart();
  // After the restart everything is fetched through the fixture again and the old dialog pointer
  // is left alone. Two steps of 0.05 from 1.00 give 0.9, kept apart from the muting.
  EXPECT_NEAR(w.Main->AppParts().Desktop.Level(), 0.9, 1e-9);
  EXPECT_TRUE(w.Main->AppParts().Desktop.Muted());
  EXPECT_EQ(w.Player->Volume(), 0.0) << "muted from the start";
  EXPECT_EQ(w.Main->TrackBar2->value(), 1000);
  EXPECT_EQ(QDir(w.Main->OpenDialog1()->directory()).absolutePath(), QDir(folder).absolutePath());
}

TEST(DesktopMenu, KeyboardShortcutsEntryShowsThemAll) {
  TDesktopWindow w;
  w.MenuAction("Keyboard shortcuts")->trigger();
  auto* dialog = Named<QDialog>(w.Main.get(), "ShortcutsDialog1");
  EXPECT_TRUE(dialog->isVisible());
  auto* grid = dialog->findChild<QTableWidget*>("ShortcutGrid");
  ASSERT_NE(grid, nullptr);
  // Compared with the table itself, so a shortcut added there must also get a row in the dialog.
  // The texts below pin the first and last entries.
  EXPECT_EQ(grid->rowCount(), static_cast<int>(ShortcutTable().size()));
  EXPECT_EQ(grid->item(grid->rowCount() - 1, 1)->text(), "Quit");
  EXPECT_EQ(grid->item(0, 0)->text(), "Space");
  EXPECT_EQ(grid->item(0, 1)->text(), "Play / pause");
  // Keys typed while the dialog is up are not the window's.
  QTest::keyClick(grid, 'm');
  EXPECT_FALSE(w.Main->AppParts().Desktop.Muted());
}
