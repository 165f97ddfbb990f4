// TMain1: the main window. It owns the player's view, the controls of the
// toolbar and of the five tabs, the status bar, the pop-up menu, the two
// timers and the dialogs, and it keeps the options and the two lists.
//
// The window neither creates nor closes the player: the program's entry
// does, around the window's life.
#pragma once

#include "app/library/media_list_store.h"
#include "app/settings/app_folders.h"
#include "app/settings/options_store.h"

#include <QMainWindow>
#include <QStringList>

#include <array>
#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QSlider;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class QPushButton;
class TAVPlayer;
class TAVView;
class THelpWin1;
class IMprisHost;
class QDialog;
enum class TShortcutAction;

class TMain1 : public QMainWindow {
  Q_OBJECT
public:
  // Opens the data sets and loads the options; throws EDataSetError when a
  // data set can be neither opened nor made. ParmFile: the medium named on
  // the command line (empty for none), played once the window is shown.
  TMain1(const TAppFolders& Folders, TAVPlayer* Player, const QString& ParmFile, QWidget* Parent = nullptr);
  ~TMain1() override;

  void SetHelpWindow(THelpWin1* Help) { FHelpWin = Help; }

  // --- window fields ----------------------------------------------------
  const TAppFolders FOLDERS;
  QString HELPPATH, ROOTPATH, SENDFILE_PAth, STYLE_PATH;
  QString STYLE_NAME;
  QString CURRENT_PATH;
  QString PARM_FILE;
  QString SENDPICTFILENAME;
  QString LOCAL_USER;
  std::array<QString, 193> MEDIA_ARR;
  int MEDIA_CTN = 0;
  int MPLAY_CTN = 0;
  int64_t GRIDGRAD_COLOR = 0;
  int WINLEFT = 0, WINTOP = 0, WINHEIGHT = 0, WINWIDTH = 0;
  bool CONNECTED_FLG = false;

  // --- components ---------------------------------------------------------
  TAVPlayer* Player = nullptr; // not owned
  TMediaListStore ClientDataSet1; // Favorites
  TMediaListStore ClientDataSet2; // History
  TOptionsStore ClientDataSet3;   // options

  // --- controls (object names as given) ----------------------------------
  QToolBar* ToolBar1 = nullptr;
  QToolButton *OpnBtn1 = nullptr, *InternetBtn1 = nullptr, *PlayBtn = nullptr, *StopBtn = nullptr,
              *StepFrwdBtn = nullptr, *SlowBtn = nullptr, *FastBtn = nullptr, *SaveBtn = nullptr,
              *SendBtn = nullptr, *MenuBtn = nullptr, *HelpBtn = nullptr;
  QSplitter* Splitter1 = nullptr;
  QWidget* Layout1 = nullptr;
  TAVView* AVView1 = nullptr;
  QLabel* Image2 = nullptr;
  QTabWidget* TabControl1 = nullptr;
  QWidget *TabItem1 = nullptr, *TabItem2 = nullptr, *TabItem3 = nullptr, *TabItem4 = nullptr, *TabItem5 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QSlider *TrackBar1 = nullptr, *TrackBar2 = nullptr;
  QPushButton* CloseBtn = nullptr;
  QTableView *StringGrid1 = nullptr, *StringGrid2 = nullptr;
  QLabel* Image1 = nullptr;
  QPushButton *Capture = nullptr, *Save2Btn = nullptr, *SendBtn2 = nullptr, *ToggleBtn = nullptr,
              *CaptBtn = nullptr, *SaveCapBtn = nullptr;
  QListWidget* ListBox2 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QWidget* Panel1 = nullptr;
  QLabel *Label2 = nullptr, *Label9 = nullptr, *Label4 = nullptr, *Label14 = nullptr;
  QComboBox* CMBUSERS = nullptr;
  QPushButton* ConnectBtn = nullptr;
  QLineEdit *Edit6 = nullptr, *Edit2 = nullptr;
  QCheckBox* CHKRMTSAVE = nullptr;
  QComboBox* CMBGRIDCLR = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  QLabel* Label1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QTimer *Timer1 = nullptr, *Timer2 = nullptr;

  // The dialogs are made when first used.
  QFileDialog* OpenDialog1();
  QFileDialog* SaveDialog1();

  // --- operations used by the handlers -----------------------------------
  void LoadOptions();
  void SaveOptions();
  void ColorGrids();
  void SetGridColumnWidths();
  void RefreshUsers();
  // Applies the style file Name from the styles folder when it is there and
  // parses; true when applied.
  bool ApplyStyle(const QString& Name);

public slots:
  void HelpBtnClick();
  void MenuBtn2Click();
  void CloseBtnClick();
  void TabControl1Change(int Index);
  void SaveBtnClick();
  void ListBox1ItemClick(QListWidgetItem* Item);
  void ListBox1DblClick(QListWidgetItem* Item);
  void CMBGRIDCLRChange(int Index);
  void Edit2DblClick();
  // Filled by the playback, lists, capture and sharing handlers.
  void OpnBtn1DblClick() {}
  void InternetBtn1Click() {}
  void PlayBtnClick() {}
  void StopBtnClick() {}
  void StepFrwdBtnClick() {}
  void SlowBtnClick() {}
  void FastBtnClick() {}
  void SendBtnClick() {}
  void Timer1Timer() {}
  void Timer2Timer() {}

  // --- desktop conventions: shortcuts, fullscreen, drops, tracks, the bus -
public:
  // What a shortcut does; keys reach it unless an edit field or a grid's
  // cell editor has the focus.
  void RunShortcut(TShortcutAction Action);
  void TogglePause();
  void SeekBy(double Seconds, bool Exact);
  // The volume level (0..1, kept while muted) and muting; the player plays
  // at the level, or silent while muted.
  void SetVolumeLevel(double Level);
  void SetMuted(bool Muted);
  double VolumeLevel() const;
  bool Muted() const;
  // Fullscreen: the video alone; the controls come back while the mouse
  // moves and go, with the pointer, 2 s after it stopped.
  void ToggleFullscreen();
  void LeaveFullscreen();
  bool ControlsHiddenInFullscreen() const;
  // Files or addresses played one after another, as chosen together in the
  // open dialog; entry Index of that selection.
  void PlaySelection(const QStringList& Paths);
  bool PlaySelectionEntry(int Index);
  void ShowShortcutsDialog();
  // Tracks: a stream position of the player's lists, -1 for none.
  void SelectAudioTrack(int Position);
  void SelectSubtitleTrack(int Position);
  // An external subtitle file: read and made the subtitle track; false
  // (with the reason in the status line) when it holds no subtitles.
  bool LoadSubtitleFile(const QString& Path);
  void LoadSubtitleBtnClick();
  void ShiftSubtitleDelay(int Milliseconds);
  int SubtitleDelayMs() const;
  // The text of the external subtitle track now due (empty for none).
  QString ExternalSubtitleText() const;
  IMprisHost* MprisHost();

  QMenu *AudioTrackMenu = nullptr, *SubtitleTrackMenu = nullptr, *SubtitleDelayMenu = nullptr;
  QLabel* SubtitleLabel1 = nullptr;
  QDialog* ShortcutsDialog1 = nullptr;

private:
  struct TDesktopState;
  struct TDesktopStateDeleter {
    void operator()(TDesktopState* State) const;
  };
  std::unique_ptr<TDesktopState, TDesktopStateDeleter> FDesktop;
  void BuildDesktop();
  void LoadDesktopOptions(const TOptionsRecord& Options);
  void SaveDesktopOptions(TOptionsRecord& Options) const;
  void WatchOpenDialog(QFileDialog* Dialog);
  bool DesktopEvent(QObject* Watched, QEvent* Event);
  void ShowFullscreenControls(bool Show);
  void FillTrackMenus();
  void ShowExternalSubtitle();
  void ForgetOtherMediumsSubtitles();
  void ApplyVolume();
  void ShowVolume();

protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void BuildToolBar();
  void BuildMainArea();
  QWidget* BuildOpenTab();
  QWidget* BuildListTab(QTableView*& Grid, const QString& Name, const QString& Caption);
  QWidget* BuildCaptureTab();
  QWidget* BuildOptionsTab();
  void BuildMenu();
  void FormCreate();
  void FormShow();
  void FormResize();
  void FormClose();
  void OpenList(TMediaListStore& Store);
  void NoteSetAside(const QString& Name);
  void ShowSetAsideNotes();
  void PlayParmFile();

  THelpWin1* FHelpWin = nullptr;
  QFileDialog* FOpenDialog = nullptr;
  QFileDialog* FSaveDialog = nullptr;
  QStringList FSetAsideNotes;
  bool FShown = false;
  bool FClosed = false;
};
