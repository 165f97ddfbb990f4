// TMain1: the main window. It owns the player's view, the controls of the
// toolbar and of the five tabs, the status bar, the pop-up menu, the two
// timers and the dialogs, and it keeps the options and the two lists.
//
// The window neither creates nor closes the player: the program's entry
// does, around the window's life.
#pragma once

#include "app/app_parts.h"
#include "app/library/media_list_store.h"
#include "app/playback/subtitle_text.h"
#include "app/settings/app_folders.h"
#include "app/settings/options_store.h"
#include "app/sharing/share_thread.h"
#include "app/sharing/transfer_book.h"
#include "app/window/seek_bar.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

#include <array>
#include <map>
#include <cstdint>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGridLayout;
class QLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QSlider;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QPushButton;
class QProgressBar;
class TAVPlayer;
class TAVView;
class THelpWin1;
class TMediaListModel;
class TSeekThumbnail;

class TSubtitleOverlay;
class TThumbnailProvider;
class TLibraryController;
class TCaptureController;
class TScreenshotController;
enum class TListKind;
class TDesktopController;
class QDialog;
enum class TShortcutAction;

class TMain1 : public QMainWindow {
  Q_OBJECT
  // The parts the window shows and drives (first: the names below refer
  // into them). FOwnParts: the parts of a window built alone.
  std::unique_ptr<TAppParts> FOwnParts;
  TAppParts& Parts;

public:
  // A window over Parts, which outlive it. ParmFile: the medium named on
  // the command line (empty for none), opened once the window is shown.
  TMain1(TAppParts& Parts, const QString& ParmFile, QWidget* Parent = nullptr);
  // A window alone with parts of its own (the tests' windows): opens the
  // data sets and loads the options; throws EDataSetError when a data set
  // can be neither opened nor made.
  TMain1(const TAppFolders& Folders, TAVPlayer* Player, const QString& ParmFile, QWidget* Parent = nullptr);
  ~TMain1() override;

private:
  TMain1(std::unique_ptr<TAppParts>&& Own, const QString& ParmFile, QWidget* Parent);
  TMain1(std::unique_ptr<TAppParts>&& Own, TAppParts& Parts, const QString& ParmFile, QWidget* Parent);

public:
  void SetHelpWindow(THelpWin1* Help) { FHelpWin = Help; }
  // The controllers the window forwards to, and the settings it shows.
  TAppParts& AppParts() const { return Parts; }

  // A paired user with an open link has been listed.
  bool CONNECTED_FLG = false;

  // --- components ---------------------------------------------------------
  // The tethering service runs on a thread of its own; the window talks to
  // it through queued calls and hears it through its signals.
  TShareThread* TethMangr1 = nullptr;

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
  TSeekBar* TrackBar1 = nullptr; // the seek bar
  QSlider* TrackBar2 = nullptr;  // the volume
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

public slots:
  // --- start-up, tabs and options (main_window.cpp) -------------------------
  void HelpBtnClick();
  void MenuBtn2Click();
  void CloseBtnClick();
  void TabControl1Change(int Index);
  void SaveBtnClick();
  void ListBox1ItemClick(QListWidgetItem* Item);
  void ListBox1DblClick(QListWidgetItem* Item);
  void CMBGRIDCLRChange(int Index);
  void Edit2DblClick();
  // --- playback (main_window_playback.cpp) --------------------------------
  void OpnBtn1DblClick();
  void InternetBtn1Click();
  void Edit1KeyDown(int Key);
  void Edit1DblClick();
  void PlayBtnClick();
  void StopBtnClick();
  void StepFrwdBtnClick();
  void SlowBtnClick();
  void FastBtnClick();
  void TrackBar1Change(int Value);
  void TrackBar2Change(int Value);
  void Timer1Timer();
  void Timer2Timer();
  // --- Favorites and History grids; the snapshot -------------------------
  // (main_window_lists.cpp, main_window_capture.cpp)
  void StringGrid1DblClick(const QModelIndex& Index);
  void StringGrid2DblClick(const QModelIndex& Index);
  void mnuEditDescClick();
  void MnuDeleteClick();
  void mnuDelAllClick();
  void MenuItem2Click();
  void MenuItem3Click();
  void CaptureClick();
  void Save2BtnClick();
  void ToggleBtnClick();
  // --- device sharing (main_window_sharing.cpp) ----------------------------
  // Sends the medium named as playing, or the picture, to the chosen user.
  void SendBtnClick();
  void SendBtn2Click();
  // What the tethering service reports.
  void TethMangr1EndManagersDiscovery(const QList<TRemoteManager>& Managers);
  void TethMangr1EndProfilesDiscovery(const QList<TRemoteProfile>& Profiles);
  void TethMangr1RemoteManagerShutdown(const QByteArray& ManagerId, const QList<TRemoteProfile>& Profiles);
  void TethMangr1PairingFailed(const QByteArray& ManagerId, const QString& ManagerText, int Reason, qint64 RetryAfterMs);
  void TetheringAppProfile1PictureReceived(const QString& Description, const QImage& Picture);
  void TetheringAppProfile1PictureFailed(const QString& Description);
  // Files is how many an offer holds; with Folder, FileName is the folder they are under.
  void TetheringAppProfile1FileOffered(uint32_t Transfer, const QString& Description, const QString& FileName, qint64 Size,
                                       int Files = 1, bool Folder = false);
  void TetheringAppProfile1FileRefused(const QString& Description, const QString& FileName, qint64 Size, int Files = 1,
                                       bool Folder = false);
  void TetheringAppProfile1Progress(uint32_t Transfer, qint64 Done, qint64 Total);
  void TetheringAppProfile1Finished(uint32_t Transfer, int Reason, const QString& Detail, const QString& SavedPath);

signals:
  // The window's start is done (sharing started): once it is shown, or after
  // the first picture of a medium opening as it shows. The program finishes
  // its own start then.
  void StartFinished();

protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

  // Everything below is the window's own: the controls added beside the
  // ones above are reached by their object names.
private:
  // --- the window's fields, read from the settings and the playback
  // controller (the window changes them through those) -------------------
  const QString& STYLE_NAME;
  const QString& CURRENT_PATH; // the medium named as playing
  QString PARM_FILE;           // the medium named on the command line
  QString SENDPICTFILENAME;    // the name the picture sent goes by
  TOptionsStore& ClientDataSet3; // options

  // --- options and styles (main_window.cpp) --------------------------------
  // The settings shown on the tabs and the window's bounds; and the
  // settings taken from them and saved.
  void LoadOptions();
  void SaveOptions();
  void ColorGrids();
  void SetGridColumnWidths();
  void RefreshUsers();
  // Applies the style file Name from the styles folder when it is there and
  // parses; true when applied.
  bool ApplyStyle(const QString& Name);
  void RefreshStyleList();
  QString FAppliedStyle;     // the style whose sheet is applied
  bool FGridChosen = false;  // the grids take the settings' colour
  // The playback options: "Resume after" (seconds), "Screenshot format".
  QSpinBox* ResumeMarginBox = nullptr;
  QComboBox* ScreenshotFormatBox = nullptr;

  // --- Favorites and History grids; the snapshot -------------------------
  TMediaListModel* FavoritesModel = nullptr; // StringGrid1's
  TMediaListModel* HistoryModel = nullptr;   // StringGrid2's
  // Adds CURRENT_PATH to Favorites unless it is there already.
  void AddToFavorites();
  // The picture on screen saved as a file of its own, at the video's size,
  // as the screenshot options say (the status line tells where).
  void SaveScreenshot();
  void ConnectLists();
  void ConnectCapture();
  // The grid and model of the active tab (none on other tabs).
  QTableView* ActiveGrid() const;
  TMediaListModel* ActiveListModel() const;
  TListKind ActiveList() const; // of the active grid
  TLibraryController& Library() const;
  TCaptureController& CaptureControl() const;
  TScreenshotController& Screenshots() const;
  void SortActiveList(TMediaOrder Order);
  void DeleteCurrent(QTableView* Grid);
  // Asks a Yes/No question with a warning; true for Yes.
  bool AskToDelete(const QString& Question);
  QMetaObject::Connection FSaveSnapshotChosen;

  // --- desktop conventions: shortcuts, fullscreen, drops, tracks ----------
  // What a shortcut does; keys reach it unless an edit field or a grid's
  // cell editor has the focus.
  void RunShortcut(TShortcutAction Action);
  // Fullscreen: the video alone; the controls come back while the mouse
  // moves and go, with the pointer, 2 s after it stopped.
  void ToggleFullscreen();
  void LeaveFullscreen();
  // Files or addresses played one after another, as chosen together in the
  // open dialog (also a drop and a second start's arguments): starts the
  // open and returns; the medium plays once it has opened.
  void PlaySelection(const QStringList& Paths);
  void ShowShortcutsDialog();
  void LoadSubtitleBtnClick();
  TDesktopController& Desktop() const;
  QMenu *AudioTrackMenu = nullptr, *SubtitleTrackMenu = nullptr, *SubtitleDelayMenu = nullptr;
  // "Save selection as playlist…" in the pop-up menu, enabled while there
  // is a selection or a medium named as playing (main_window_playlist.cpp).
  QAction* SavePlaylistAct = nullptr;
  void SavePlaylistClick();
  QDialog* ShortcutsDialog1 = nullptr;
  struct TDesktopState;
  struct TDesktopStateDeleter {
    void operator()(TDesktopState* State) const;
  };
  std::unique_ptr<TDesktopState, TDesktopStateDeleter> FDesktop;
  void BuildDesktop();
  void LoadDesktopOptions();
  void SaveDesktopOptions();
  void WatchOpenDialog(QFileDialog* Dialog);
  bool DesktopEvent(QObject* Watched, QEvent* Event);
  void ShowFullscreenControls(bool Show);
  void FillTrackMenus();
  void ShowVolumeBar(double Effective);
  QFileDialog* FSubtitleDialog = nullptr;
  void BuildPlaylistMenu();
  QFileDialog* FPlaylistDialog = nullptr;

  // --- playback --------------------------------------------------------
  // The seek bar counts milliseconds.
  static constexpr int SeekBarScale = 1000;
  QLabel* AudioPicture1 = nullptr;                        // a medium without video: cover or name
  QLabel *ElapsedLabel = nullptr, *TotalLabel = nullptr; // beside the seek bar
  QPushButton* ResumeBtn = nullptr;                       // in the status bar
  TSubtitleOverlay* SubtitleOverlay = nullptr;            // over the picture
  TSeekThumbnail* SeekThumbnail = nullptr;                // above the seek bar
  TThumbnailProvider* Thumbnails = nullptr;
  TPlaybackController& Playback() const;
  // Plays a medium of a list (no History record, caption unchanged).
  // A Favorite's path is also shown in the status bar once it plays.
  void PlayMedia(const QString& Path, bool Favorite = false);
  void BuildPlayback();
  // Follows the address field, the seek bar and the view for the playback
  // handlers; deleted first in the destructor, since the controls still send
  // it events while the window's base class deletes them.
  QObject* FPlaybackFilter = nullptr;
  // What the playback controller reports, rendered.
  void OpenBegins();
  void Opened(TOpenKind Kind, const QString& Path);
  void OpenFailed(const QString& Path, const QString& Message);
  void OfferResume(double Seconds);
  void ShowPlaybackControls();
  void SetSeekBarMaximum();
  void ResumeBtnClick();
  void PlaceTimeLabels();
  void SeekBarHover(int X);
  void SeekBarLeft();
  void Status(const QString& Text);
  void ShowAudioPicture();

  // --- speed, frames, the A-B loop and chapters (main_window_navigation.cpp) ---
  QLabel* SpeedLabel = nullptr;   // in the status bar, while not at normal speed
  QLabel* LoopLabel = nullptr;    // in the status bar, while A is set
  QMenu* ChapterMenu = nullptr;   // "Chapters" in the pop-up menu
  void BuildNavigation();
  void ShowSpeed();
  void ShowLoop();
  void ShowChapters();
  void FillChapterMenu();
  QString ChapterTitleAt(double Seconds) const;
  bool FCoverShown = false; // AudioPicture1 shows the medium's cover
  int FHoverX = -1;         // the pointer over the seek bar, -1 when away
  friend class TPlaybackFilter;

  void BuildToolBar();
  void BuildMainArea();
  QWidget* BuildOpenTab();
  QWidget* BuildListTab(QTableView*& Grid, const QString& Name, const QString& Caption);
  QWidget* BuildCaptureTab();
  QWidget* BuildOptionsTab();
  QLayout* BuildPlaybackOptions(QWidget* Tab);
  void BuildMenu();
  void FormCreate();
  void FormShow();
  void FinishStart();
  void FinishStartAfterTheFirstPicture();
  void FinishDeferredStart();
  void FormResize();
  void FormClose();
  void ShowSetAsideNotes();
  void PlayParmFile();

  // --- device sharing (main_window_sharing.cpp, main_window_trust.cpp) -----
  QLabel* Label15 = nullptr;  // "Pairing Password"
  QLineEdit* Edit7 = nullptr; // the four-digit pairing password
  QLabel* Label16 = nullptr;  // why pairing is off
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* ProgressLabel = nullptr;
  QPushButton* CancelBtn = nullptr;
  QAction* SendFilesAct = nullptr;
  QAction* SendFolderAct = nullptr;
  // "Open" beside the status line once a file has been received: plays it
  // as a file chosen in the open dialog plays.
  QPushButton* OpenReceivedBtn = nullptr;
  // "Open Received Files" on the "Options" tab: received files play at
  // once, without "Open" (off by default; stored in the options record as
  // soon as it changes).
  QCheckBox* OpenReceivedChk = nullptr;
  // Trust, on the "Options" tab: this device's fingerprint to compare with
  // what the other device shows, the devices paired before (chosen one
  // forgotten with "Forget"), and, only while it is so, the identities
  // blocked after failed attempts and pairing paused after too many. Read
  // from the service on its thread at start and at each TrustChanged.
  QLabel* FingerprintLabel = nullptr; // "This device: 3F2A 91C0 ..."
  QLabel* DevicesLabel = nullptr;     // "Paired Devices"
  QTreeWidget* DevicesList = nullptr; // name, paired, last seen, fingerprint
  QPushButton* ForgetBtn = nullptr;
  QLabel* PausedLabel = nullptr;
  QPushButton* ResumePairingBtn = nullptr;
  QComboBox* BlockedBox = nullptr; // the blocked identities' fingerprints
  QPushButton* UnblockBtn = nullptr;
  void CancelBtnClick();
  void OpenReceivedBtnClick();
  void OpenReceivedChkClick(bool Checked);
  void Edit7Change();
  void ForgetBtnClick();
  void UnblockBtnClick();
  void ResumePairingBtnClick();
  void ListRemoteUsers(const QList<TRemoteProfile>& Profiles);
  void SendPicture();
  void BuildSharingControls();
  void BuildTrustControls(QGridLayout* Grid);
  // Asks the service for the trust state; TakeTrust shows what it read.
  void RefreshTrust();
  Q_INVOKABLE void TakeTrust();
  void ShowDevices(const QList<TRememberedDevice>& Devices);
  void ShowBlocked(const QList<QByteArray>& Blocked);
  void ShowDevicesSelection();
  struct TTrustMailbox;
  std::shared_ptr<TTrustMailbox> FTrust; // handed from the service's thread
  void StartSharing();
  void StopSharing();
  void ShowPairingNote();
  void ShowTransferBar(uint32_t Transfer);
  void ShareEvent(const TShareEvent& E);
  void SendFilesClick();
  void SendFolderClick();
  void ChooseToSend(bool Folder);
  void SendPaths(const QStringList& Paths, bool Folder);
  void Share(std::function<void(TShareService&)> Work);
  void TransferFailed(const QString& What);
  QString FReceivedPath; // what OpenReceivedBtn opens
  QString FSharePassword;
  TTransferBook FTransfers;
  std::map<uint32_t, QPointer<QMessageBox>> FOfferQuestions; // received offers the user has not answered
  uint32_t FBarTransfer = 0; // the transfer the status bar shows

  THelpWin1* FHelpWin = nullptr;
  QFileDialog* FOpenDialog = nullptr;
  QFileDialog* FSaveDialog = nullptr;
  QStringList FSetAsideNotes;
  bool FShown = false;
  bool FClosed = false;
  bool FStartDeferred = false; // the end of the start waits for the first picture
};
