// TMain1 as a desktop expects a media player to behave: keyboard
// shortcuts, fullscreen, files and addresses dropped on the window, the
// audio and subtitle track menus, external subtitle files with a delay,
// volume and mute kept between runs, and the state the session bus is
// told (MPRIS).
#include "app/desktop/mpris_service.h"
#include "app/desktop/now_playing.h"
#include "app/desktop/shortcut_table.h"
#include "app/playback/subtitle_file.h"
#include "app/playback/track_list.h"
#include "app/support/latest_request_worker.h"
#include "app/window/main_window.h"
#include "app/window/subtitle_overlay.h"
#include "widgets/av_view.h"
#include "medialib/stream_properties.h"
#include "engine/av_player.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>

namespace {

// Hands the application's events to the window first.
class TDesktopEventFilter : public QObject {
public:
  explicit TDesktopEventFilter(std::function<bool(QObject*, QEvent*)> Filter) : FFilter(std::move(Filter)) {}

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override { return FFilter(Watched, Event); }

private:
  std::function<bool(QObject*, QEvent*)> FFilter;
};

// An edit field or a cell editor: keys there are typing, never shortcuts.
bool IsTextInput(const QWidget* W) {
  return qobject_cast<const QLineEdit*>(W) || qobject_cast<const QTextEdit*>(W) ||
         qobject_cast<const QPlainTextEdit*>(W) || qobject_cast<const QAbstractSpinBox*>(W) ||
         (qobject_cast<const QComboBox*>(W) && static_cast<const QComboBox*>(W)->isEditable());
}

bool InsideItemView(const QWidget* W) {
  for (const QWidget* p = W->parentWidget(); p; p = p->parentWidget())
    if (qobject_cast<const QAbstractItemView*>(p))
      return true;
  return false;
}

// Keys a list, grid or combo box moves by itself.
bool IsNavigationKey(int Key) {
  return Key == Qt::Key_Left || Key == Qt::Key_Right || Key == Qt::Key_Up || Key == Qt::Key_Down || Key == Qt::Key_Space;
}

// The medium's address as the bus gives it: a file:// address for a file.
QString MediumUrl(const QString& Path) {
  if (Path.isEmpty())
    return {};
  const QUrl url(Path);
  if (url.isValid() && url.scheme().size() > 1)
    return Path;
  return QUrl::fromLocalFile(QFileInfo(Path).absoluteFilePath()).toString();
}

double RateOfFilter(const QString& AudioFilters) {
  const qsizetype at = AudioFilters.indexOf(QLatin1String("atempo="));
  if (at < 0)
    return 1;
  bool ok = false;
  const double rate = AudioFilters.mid(at + 7).section(QLatin1Char(','), 0, 0).toDouble(&ok);
  return ok && rate > 0 ? rate : 1;
}

} // namespace

// The window's bus host: answers for the player and carries out requests.
class TMainMprisHost : public IMprisHost {
public:
  explicit TMainMprisHost(TMain1* Main) : FMain(Main) {}
  TMprisState MprisState() override;
  void MprisRaise() override {
    FMain->show();
    FMain->raise();
    FMain->activateWindow();
  }
  void MprisQuit() override { FMain->close(); }
  void MprisPlay() override {
    if (FMain->Player && FMain->Player->Playing() && FMain->Player->Paused())
      FMain->TogglePause();
  }
  void MprisPause() override {
    if (FMain->Player && FMain->Player->Playing() && !FMain->Player->Paused())
      FMain->TogglePause();
  }
  void MprisPlayPause() override { FMain->TogglePause(); }
  void MprisStop() override { MprisPause(); }
  void MprisNext() override { FMain->PlaySelectionEntry(FMain->MPLAY_CTN + 1); }
  void MprisPrevious() override { FMain->PlaySelectionEntry(FMain->MPLAY_CTN - 1); }
  void MprisSetPosition(double Seconds) override {
    if (FMain->Player && FMain->Player->Playing())
      FMain->Player->SetPositionExact(Seconds);
  }
  void MprisSetVolume(double Volume) override {
    FMain->SetMuted(false);
    FMain->SetVolumeLevel(Volume);
  }
  void MprisOpenUri(const QString& Uri) override {
    const QUrl url(Uri);
    FMain->PlaySelection({url.isLocalFile() ? url.toLocalFile() : Uri});
  }

private:
  TMain1* FMain;
  // The medium the track number stands for.
  const void* FInput = nullptr;
  QString FPath;
  int FTrack = 0;
  QTemporaryDir FCoverDir;
  QString FCoverFile; // the cover written for FTrack, empty for none
};

// A subtitle file beside a medium, looked for and read off the UI thread.
struct TBesideSearch {
  uint64_t Ticket = 0; // the open it is for
  QString MediaPath;
};
struct TBesideFound {
  uint64_t Ticket = 0;
  QString Path;
  QList<TSubtitleCue> Cues;
};

struct TMain1::TDesktopState {
  explicit TDesktopState(TMain1* Main)
      : Mpris(Main),
        Beside(
            [](const TBesideSearch& Search) {
              TBesideFound found{Search.Ticket, SubtitleFileBeside(Search.MediaPath), {}};
              if (!found.Path.isEmpty())
                found.Cues = ::LoadSubtitleFile(found.Path);
              return found;
            },
            [Main] { QMetaObject::invokeMethod(Main, "TakeSubtitlesBeside", Qt::QueuedConnection); }) {}
  std::unique_ptr<TDesktopEventFilter> Filter;
  double Volume = 1;
  bool Muted = false;
  QString OpenFolder;
  // Fullscreen.
  QByteArray NormalGeometry;
  bool WasMaximized = false;
  QList<int> SplitterSizes;
  bool ControlsHidden = false;
  QTimer HideControls;
  // Subtitles from a file: the files loaded for this medium, the one shown
  // (-1 for none), the delay of every subtitle track.
  struct TExternalTrack {
    QString Path;
    QList<TSubtitleCue> Cues;
  };
  std::vector<TExternalTrack> External;
  const void* ExternalInput = nullptr; // the medium they were loaded for
  QString ExternalMedium;
  int ExternalShown = -1;
  QTimer ExternalTimer;
  int SubtitleDelayMs = 0;
  QFileDialog* SubtitleDialog = nullptr;
  uint64_t BesideTicket = 0; // the open whose search counts
  TMainMprisHost Mpris;
  // Last: joined first when the state goes, while everything else stands.
  TLatestRequestWorker<TBesideSearch, TBesideFound> Beside;
};

void TMain1::TDesktopStateDeleter::operator()(TDesktopState* State) const {
  delete State;
}

IMprisHost* TMain1::MprisHost() {
  return &FDesktop->Mpris;
}

TMprisState TMainMprisHost::MprisState() {
  TMprisState s;
  TAVPlayer* player = FMain->Player;
  if (!player)
    return s;
  s.Volume = player->Volume();
  const bool playing = player->Playing();
  s.PlaybackStatus = !playing ? QStringLiteral("Stopped") : player->Paused() ? QStringLiteral("Paused") : QStringLiteral("Playing");
  s.CanGoNext = FMain->MEDIA_CTN > 0 && FMain->MPLAY_CTN < FMain->MEDIA_CTN;
  s.CanGoPrevious = FMain->MEDIA_CTN > 0 && FMain->MPLAY_CTN > 0;
  s.CanPlay = s.CanPause = playing;
  if (!playing)
    return s;
  const double position = player->Position();
  s.Position = std::isfinite(position) ? std::max(0.0, position) : 0;
  s.Length = player->Duration();
  s.CanSeek = s.Length > 0;
  s.Rate = RateOfFilter(player->AudioFilters());
  // A new input (or path) is a new track.
  const void* input = player->FormatContext();
  if (input != FInput || FMain->CURRENT_PATH != FPath || FTrack == 0) {
    FInput = input;
    FPath = FMain->CURRENT_PATH;
    ++FTrack;
    FCoverFile.clear();
  }
  // The cover picture may come a moment after the start.
  if (FCoverFile.isEmpty() && FCoverDir.isValid()) {
    const QImage cover = player->CoverImage();
    const QString file = FCoverDir.filePath(QStringLiteral("cover-%1.png").arg(FTrack));
    if (!cover.isNull() && cover.save(file, "PNG"))
      FCoverFile = file;
  }
  s.TrackNumber = FTrack;
  s.Url = MediumUrl(FMain->CURRENT_PATH);
  const TNowPlaying now =
      NowPlaying(player->Metadatas(), player->GetShoutcastMeta(), player->GetShoutcastMetaHeader(), FMain->CURRENT_PATH);
  s.Title = now.Title;
  s.Artists = now.Artists;
  s.Album = now.Album;
  if (!FCoverFile.isEmpty())
    s.ArtUrl = QUrl::fromLocalFile(FCoverFile).toString();
  return s;
}

// --- building ----------------------------------------------------------------

void TMain1::BuildDesktop() {
  FDesktop.reset(new TDesktopState(this));
  FDesktop->Filter = std::make_unique<TDesktopEventFilter>(
      [this](QObject* Watched, QEvent* Event) { return DesktopEvent(Watched, Event); });
  qApp->installEventFilter(FDesktop->Filter.get());
  setAcceptDrops(true);
  AVView1->setMouseTracking(true);
  Layout1->setMouseTracking(true);
  AVView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(AVView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { PopupMenu1->popup(AVView1->mapToGlobal(At)); });

  FDesktop->HideControls.setSingleShot(true);
  FDesktop->HideControls.setInterval(2000);
  connect(&FDesktop->HideControls, &QTimer::timeout, this, [this] {
    if (isFullScreen())
      ShowFullscreenControls(false);
  });

  // The volume bar moved by hand sets the level and ends muting.
  connect(TrackBar2, &QSlider::actionTriggered, this, [this] {
    FDesktop->Volume = std::clamp(1.0 - TrackBar2->sliderPosition() / 1000.0, 0.0, 1.0);
    FDesktop->Muted = false;
  });

  FDesktop->ExternalTimer.setInterval(100);
  connect(&FDesktop->ExternalTimer, &QTimer::timeout, this, &TMain1::ShowExternalSubtitle);

  // The pop-up menu's desktop entries.
  PopupMenu1->addSeparator();
  auto submenu = [this](const char* Name, const char* ItemName, const QString& Caption) {
    QMenu* m = PopupMenu1->addMenu(Caption);
    m->setObjectName(QLatin1String(Name));
    m->setAccessibleName(Caption);
    m->menuAction()->setObjectName(QLatin1String(ItemName));
    return m;
  };
  AudioTrackMenu = submenu("AudioTrackMenu", "mnuAudioTrack", QStringLiteral("Audio track"));
  SubtitleTrackMenu = submenu("SubtitleTrackMenu", "mnuSubtitleTrack", QStringLiteral("Subtitle track"));
  QAction* load = PopupMenu1->addAction(QStringLiteral("Load subtitle file…"));
  load->setObjectName(QStringLiteral("mnuLoadSubtitle"));
  connect(load, &QAction::triggered, this, &TMain1::LoadSubtitleBtnClick);
  SubtitleDelayMenu = submenu("SubtitleDelayMenu", "mnuSubtitleDelay", QStringLiteral("Subtitle delay"));
  auto delayItem = [this](const char* Name, const QString& Caption, int Step) {
    QAction* a = SubtitleDelayMenu->addAction(Caption);
    a->setObjectName(QLatin1String(Name));
    connect(a, &QAction::triggered, this, [this, Step] { ShiftSubtitleDelay(Step == 0 ? -SubtitleDelayMs() : Step); });
  };
  delayItem("mnuSubtitleLater", QStringLiteral("Later by 100 ms"), 100);
  delayItem("mnuSubtitleEarlier", QStringLiteral("Earlier by 100 ms"), -100);
  delayItem("mnuSubtitleNoDelay", QStringLiteral("No delay"), 0);
  PopupMenu1->addSeparator();
  QAction* keys = PopupMenu1->addAction(QStringLiteral("Keyboard shortcuts"));
  keys->setObjectName(QStringLiteral("mnuShortcuts"));
  connect(keys, &QAction::triggered, this, &TMain1::ShowShortcutsDialog);
  connect(PopupMenu1, &QMenu::aboutToShow, this, &TMain1::FillTrackMenus);
}

// --- options -----------------------------------------------------------------

void TMain1::LoadDesktopOptions(const TOptionsRecord& Options) {
  if (Options.Volume)
    FDesktop->Volume = *Options.Volume;
  if (Options.Muted)
    FDesktop->Muted = *Options.Muted;
  FDesktop->OpenFolder = Options.OpenFolder;
  if (FOpenDialog && QFileInfo(FDesktop->OpenFolder).isDir())
    FOpenDialog->setDirectory(FDesktop->OpenFolder);
  ApplyVolume();
}

void TMain1::SaveDesktopOptions(TOptionsRecord& Options) const {
  Options.Volume = FDesktop->Volume;
  Options.Muted = FDesktop->Muted;
  Options.OpenFolder = FDesktop->OpenFolder;
}

void TMain1::WatchOpenDialog(QFileDialog* Dialog) {
  if (QFileInfo(FDesktop->OpenFolder).isDir())
    Dialog->setDirectory(FDesktop->OpenFolder);
  connect(Dialog, &QFileDialog::filesSelected, this, [this](const QStringList& Files) {
    if (!Files.isEmpty())
      FDesktop->OpenFolder = QFileInfo(Files.first()).absolutePath();
  });
}

// --- events --------------------------------------------------------------------

bool TMain1::DesktopEvent(QObject* Watched, QEvent* Event) {
  switch (Event->type()) {
  case QEvent::KeyPress: {
    auto* receiver = qobject_cast<QWidget*>(Watched);
    if (!receiver || receiver->window() != this)
      return false;
    // A key the focused control did not use climbs to its parents: judge
    // it by the control it was typed into.
    QWidget* w = focusWidget();
    if (!w || !(w == receiver || receiver->isAncestorOf(w)))
      w = receiver;
    if (IsTextInput(w) || InsideItemView(w))
      return false;
    auto* key = static_cast<QKeyEvent*>(Event);
    if (IsNavigationKey(key->key()) &&
        (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w)))
      return false;
    // A grid that starts editing on any key takes typed characters as the
    // start of an edit.
    if (auto* view = qobject_cast<QAbstractItemView*>(w);
        view && (view->editTriggers() & QAbstractItemView::AnyKeyPressed) && !key->text().isEmpty() &&
        key->text()[0].isPrint() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
      return false;
    const std::optional<TShortcutAction> action = ShortcutFor(key->key(), key->modifiers(), key->text());
    if (!action || (*action == TShortcutAction::LeaveFullscreen && !isFullScreen()))
      return false;
    RunShortcut(*action);
    return true;
  }
  case QEvent::MouseMove:
    if (isFullScreen() && qobject_cast<QWidget*>(Watched) && static_cast<QWidget*>(Watched)->window() == this) {
      if (FDesktop->ControlsHidden)
        ShowFullscreenControls(true);
      FDesktop->HideControls.start();
    }
    return false;
  case QEvent::MouseButtonDblClick:
    if (Watched == AVView1 && static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
      ToggleFullscreen();
      return true;
    }
    return false;
  case QEvent::DragEnter:
  case QEvent::DragMove:
    if (Watched == this) {
      auto* drag = static_cast<QDropEvent*>(Event);
      if (drag->mimeData()->hasUrls()) {
        drag->acceptProposedAction();
        return true;
      }
    }
    return false;
  case QEvent::Drop:
    if (Watched == this) {
      auto* drop = static_cast<QDropEvent*>(Event);
      QStringList paths;
      for (const QUrl& url : drop->mimeData()->urls())
        if (url.isValid())
          paths << (url.isLocalFile() ? url.toLocalFile() : url.toString());
      if (paths.isEmpty())
        return false;
      drop->acceptProposedAction();
      // Played once the drop has ended, not inside the drag's own loop.
      QTimer::singleShot(0, this, [this, paths] { PlaySelection(paths); });
      return true;
    }
    return false;
  default:
    return false;
  }
}

// --- shortcuts -----------------------------------------------------------------

void TMain1::RunShortcut(TShortcutAction Action) {
  switch (Action) {
  case TShortcutAction::PlayPause: TogglePause(); break;
  case TShortcutAction::SeekBack5:
  case TShortcutAction::SeekForward5:
  case TShortcutAction::SeekBack60:
  case TShortcutAction::SeekForward60:
  case TShortcutAction::SeekBack1Exact:
  case TShortcutAction::SeekForward1Exact: SeekBy(SeekSeconds(Action), IsExactSeek(Action)); break;
  case TShortcutAction::FrameStep: StepFrwdBtn->click(); break;
  case TShortcutAction::Slower: SlowBtn->click(); break;
  case TShortcutAction::Faster: FastBtn->click(); break;
  case TShortcutAction::VolumeDown: SetVolumeLevel(SteppedVolume(FDesktop->Volume, -1)); break;
  case TShortcutAction::VolumeUp: SetVolumeLevel(SteppedVolume(FDesktop->Volume, 1)); break;
  case TShortcutAction::Mute: SetMuted(!FDesktop->Muted); break;
  case TShortcutAction::Fullscreen: ToggleFullscreen(); break;
  case TShortcutAction::LeaveFullscreen: LeaveFullscreen(); break;
  case TShortcutAction::Open: OpnBtn1->click(); break;
  case TShortcutAction::Address: InternetBtn1->click(); break;
  case TShortcutAction::Quit: CloseBtnClick(); break;
  }
}

// Pausing and resuming keep the speed (the "Play" button resets it).
void TMain1::TogglePause() {
  if (!Player || !Player->Playing())
    return;
  try {
    if (Player->Paused())
      Player->Play();
    else
      Player->Pause();
  } catch (const std::exception& e) {
    Label1->setText(QString::fromUtf8(e.what()));
  }
}

void TMain1::SeekBy(double Seconds, bool Exact) {
  if (!Player || !Player->Playing() || Player->Duration() <= 0)
    return;
  const double position = Player->Position();
  const double target = SeekTarget(std::isfinite(position) ? position : 0, Seconds, Player->Duration());
  if (Exact)
    Player->SetPositionExact(target);
  else
    Player->SetPosition(target);
}

double TMain1::VolumeLevel() const {
  return FDesktop->Volume;
}

bool TMain1::Muted() const {
  return FDesktop->Muted;
}

void TMain1::SetVolumeLevel(double Level) {
  FDesktop->Volume = std::clamp(Level, 0.0, 1.0);
  ApplyVolume();
  ShowVolume();
}

void TMain1::SetMuted(bool Muted) {
  FDesktop->Muted = Muted;
  ApplyVolume();
  ShowVolume();
}

// The player and the volume bar follow the level and muting; the bar's own
// handler is not run, so that it does not take the change for the user's.
void TMain1::ApplyVolume() {
  const double effective = FDesktop->Muted ? 0.0 : FDesktop->Volume;
  if (Player)
    Player->SetVolume(effective);
  const QSignalBlocker quiet(TrackBar2);
  TrackBar2->setValue(static_cast<int>(std::lround((1.0 - effective) * 1000)));
}

void TMain1::ShowVolume() {
  QString text = QStringLiteral("Volume %1 %").arg(std::lround(FDesktop->Volume * 100));
  if (FDesktop->Muted)
    text += QStringLiteral(" (muted)");
  Label1->setText(text);
}

// --- fullscreen ----------------------------------------------------------------

void TMain1::ToggleFullscreen() {
  if (isFullScreen()) {
    LeaveFullscreen();
    return;
  }
  FDesktop->NormalGeometry = saveGeometry();
  FDesktop->WasMaximized = isMaximized();
  FDesktop->SplitterSizes = Splitter1->sizes();
  ShowFullscreenControls(false);
  showFullScreen();
}

void TMain1::LeaveFullscreen() {
  if (!isFullScreen())
    return;
  FDesktop->HideControls.stop();
  ShowFullscreenControls(true);
  unsetCursor();
  AVView1->unsetCursor();
  if (FDesktop->WasMaximized)
    showMaximized();
  else
    showNormal();
  restoreGeometry(FDesktop->NormalGeometry);
  Splitter1->setSizes(FDesktop->SplitterSizes);
}

bool TMain1::ControlsHiddenInFullscreen() const {
  return FDesktop->ControlsHidden;
}

// In fullscreen the toolbar, the tabs and the status bar are the controls;
// hidden, the pointer goes with them.
void TMain1::ShowFullscreenControls(bool Show) {
  FDesktop->ControlsHidden = !Show;
  ToolBar1->setVisible(Show);
  TabControl1->setVisible(Show);
  StatusBar1->setVisible(Show);
  // The splitter's handle goes and comes with the tabs.
  if (QSplitterHandle* handle = Splitter1->handle(Splitter1->indexOf(TabControl1)))
    handle->setVisible(Show);
  if (Show) {
    AVView1->unsetCursor();
    Layout1->unsetCursor();
  } else {
    AVView1->setCursor(Qt::BlankCursor);
    Layout1->setCursor(Qt::BlankCursor);
  }
}

// --- the shortcuts dialog --------------------------------------------------------

void TMain1::ShowShortcutsDialog() {
  if (!ShortcutsDialog1) {
    ShortcutsDialog1 = new QDialog(this);
    ShortcutsDialog1->setObjectName(QStringLiteral("ShortcutsDialog1"));
    ShortcutsDialog1->setWindowTitle(QStringLiteral("Keyboard shortcuts"));
    ShortcutsDialog1->setAccessibleName(QStringLiteral("Keyboard shortcuts"));
    auto* box = new QVBoxLayout(ShortcutsDialog1);
    const std::vector<TShortcut>& table = ShortcutTable();
    auto* grid = new QTableWidget(static_cast<int>(table.size()), 2, ShortcutsDialog1);
    grid->setObjectName(QStringLiteral("ShortcutGrid"));
    grid->setAccessibleName(QStringLiteral("Keyboard shortcuts"));
    grid->setHorizontalHeaderLabels({QStringLiteral("Keys"), QStringLiteral("Action")});
    grid->verticalHeader()->hide();
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setFocusPolicy(Qt::NoFocus);
    for (int r = 0; r < static_cast<int>(table.size()); ++r) {
      grid->setItem(r, 0, new QTableWidgetItem(table[static_cast<size_t>(r)].Keys));
      grid->setItem(r, 1, new QTableWidgetItem(table[static_cast<size_t>(r)].Description));
    }
    grid->resizeColumnsToContents();
    grid->horizontalHeader()->setStretchLastSection(true);
    box->addWidget(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, ShortcutsDialog1);
    buttons->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
    connect(buttons, &QDialogButtonBox::rejected, ShortcutsDialog1, &QDialog::reject);
    box->addWidget(buttons);
    ShortcutsDialog1->resize(440, 660);
  }
  ShortcutsDialog1->show();
  ShortcutsDialog1->raise();
}

// --- tracks -------------------------------------------------------------------

// Subtitle files belong to the medium they were loaded for; another medium,
// however it was opened, starts without them.
void TMain1::ForgetOtherMediumsSubtitles() {
  if (FDesktop->External.empty())
    return;
  const void* input = Player ? Player->FormatContext() : nullptr;
  if (input != FDesktop->ExternalInput || CURRENT_PATH != FDesktop->ExternalMedium)
    ForgetSubtitleFiles();
}

void TMain1::ForgetSubtitleFiles() {
  ++FDesktop->BesideTicket; // and the one beside the medium, if still being read
  FDesktop->External.clear();
  FDesktop->ExternalShown = -1;
  FDesktop->ExternalTimer.stop();
}

bool TMain1::SubtitleFileShown() const {
  return FDesktop->ExternalShown >= 0;
}

void TMain1::FillTrackMenus() {
  ForgetOtherMediumsSubtitles();
  AudioTrackMenu->clear();
  SubtitleTrackMenu->clear();
  auto streams = [](const TAVPlayer::TStreamPropList& List) {
    std::vector<TStreamInfo> out;
    for (const auto& p : List)
      out.push_back({p->Metas(), p->CodecName()});
    return out;
  };
  const bool open = Player && Player->Playing();
  auto addEntries = [this](QMenu* Menu, const std::vector<TTrackEntry>& Entries, const std::function<void(int)>& Select) {
    auto* group = new QActionGroup(Menu);
    for (const TTrackEntry& e : Entries) {
      QAction* a = Menu->addAction(e.Label);
      a->setCheckable(true);
      a->setChecked(e.Current);
      a->setActionGroup(group);
      const int position = e.Position;
      connect(a, &QAction::triggered, this, [Select, position] { Select(position); });
    }
  };
  if (open)
    addEntries(AudioTrackMenu, TrackEntries(streams(Player->AudioStreamProperties()), Player->AudioStreamIndex(), false),
               [this](int Position) { SelectAudioTrack(Position); });
  const int embedded = open ? Player->SubtitleStreamCount() : 0;
  std::vector<TTrackEntry> subtitles =
      TrackEntries(open ? streams(Player->SubtitleStreamProperties()) : std::vector<TStreamInfo>{},
                   FDesktop->ExternalShown >= 0 ? -2 : (open ? Player->SubtitleStreamIndex() : -1), true);
  for (int i = 0; i < static_cast<int>(FDesktop->External.size()); ++i)
    subtitles.push_back({embedded + i, QStringLiteral("File: ") + QFileInfo(FDesktop->External[static_cast<size_t>(i)].Path).fileName(),
                         i == FDesktop->ExternalShown});
  addEntries(SubtitleTrackMenu, subtitles, [this](int Position) { SelectSubtitleTrack(Position); });
  AudioTrackMenu->setEnabled(!AudioTrackMenu->isEmpty());
  const QString delay = QStringLiteral("Subtitle delay (%1%2 ms)").arg(SubtitleDelayMs() > 0 ? QStringLiteral("+") : QString()).arg(SubtitleDelayMs());
  SubtitleDelayMenu->setTitle(delay);
}

void TMain1::SelectAudioTrack(int Position) {
  if (!Player || !Player->Playing() || Position < 0 || Position >= Player->AudioStreamCount())
    return;
  try {
    Player->SetAudioStreamIndex(Position);
    Label1->setText(TrackLabel(Position, {Player->AudioStreamProperties()[static_cast<size_t>(Position)]->Metas(),
                                          Player->AudioStreamProperties()[static_cast<size_t>(Position)]->CodecName()}));
  } catch (const std::exception& e) {
    Label1->setText(QString::fromUtf8(e.what()));
  }
}

// Positions past the player's own subtitle streams are the files loaded,
// in the order they were loaded.
void TMain1::SelectSubtitleTrack(int Position) {
  const int embedded = Player && Player->Playing() ? Player->SubtitleStreamCount() : 0;
  const int file = Position - embedded;
  if (Position >= 0 && file >= 0 && file < static_cast<int>(FDesktop->External.size())) {
    FDesktop->ExternalShown = file;
    if (Player && Player->Playing())
      Player->SetSubtitleStreamIndex(-1);
    FDesktop->ExternalTimer.start();
  } else {
    if (FDesktop->ExternalShown >= 0)
      SubtitleOverlay->ShowText(QString(), false);
    FDesktop->ExternalShown = -1;
    FDesktop->ExternalTimer.stop();
    if (Player && Player->Playing() && Position < embedded)
      Player->SetSubtitleStreamIndex(Position < 0 ? -1 : Position);
  }
  ShowExternalSubtitle();
}

void TMain1::LoadSubtitleBtnClick() {
  if (!FDesktop->SubtitleDialog) {
    FDesktop->SubtitleDialog = new QFileDialog(this, QStringLiteral("Load subtitle file"));
    FDesktop->SubtitleDialog->setObjectName(QStringLiteral("SubtitleDialog1"));
    FDesktop->SubtitleDialog->setFileMode(QFileDialog::ExistingFile);
    FDesktop->SubtitleDialog->setNameFilters(
        {QStringLiteral("Subtitles (*.srt *.vtt *.ass *.ssa)"), QStringLiteral("All files (*)")});
    connect(FDesktop->SubtitleDialog, &QFileDialog::fileSelected, this, [this](const QString& File) { LoadSubtitleFile(File); });
  }
  if (!CURRENT_PATH.isEmpty() && QFileInfo(CURRENT_PATH).isFile())
    FDesktop->SubtitleDialog->setDirectory(QFileInfo(CURRENT_PATH).absolutePath());
  FDesktop->SubtitleDialog->open();
}

bool TMain1::LoadSubtitleFile(const QString& Path) {
  QFile file(Path);
  const QString name = QFileInfo(Path).fileName();
  if (file.size() > MaxSubtitleFileBytes) {
    Label1->setText(QStringLiteral("%1 is too large for a subtitle file.").arg(name));
    return false;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    Label1->setText(QStringLiteral("%1 cannot be read: %2").arg(name, file.errorString()));
    return false;
  }
  file.close();
  if (!AddSubtitleFile(Path, ::LoadSubtitleFile(Path))) {
    Label1->setText(QStringLiteral("%1 holds no subtitles.").arg(name));
    return false;
  }
  Label1->setText(QStringLiteral("Subtitles: %1").arg(name));
  return true;
}

// The subtitle file beside MediaPath, if there is one, becomes a track once
// it has been read. An open started meanwhile, or the medium's subtitle
// files forgotten, drops the result.
void TMain1::FindSubtitlesBeside(const QString& MediaPath) {
  FDesktop->Beside.Post({++FDesktop->BesideTicket, MediaPath});
}

void TMain1::TakeSubtitlesBeside() {
  std::optional<TBesideFound> found = FDesktop->Beside.Take();
  if (found && found->Ticket == FDesktop->BesideTicket && !FPlayingPath.isEmpty())
    AddSubtitleFile(found->Path, std::move(found->Cues));
}

// The cues of the file at Path become the medium's last subtitle track, and
// the one shown.
bool TMain1::AddSubtitleFile(const QString& Path, QList<TSubtitleCue> Cues) {
  if (Cues.isEmpty())
    return false;
  ForgetOtherMediumsSubtitles();
  FDesktop->ExternalInput = Player ? Player->FormatContext() : nullptr;
  FDesktop->ExternalMedium = CURRENT_PATH;
  FDesktop->External.push_back({Path, std::move(Cues)});
  const int embedded = Player && Player->Playing() ? Player->SubtitleStreamCount() : 0;
  SelectSubtitleTrack(embedded + static_cast<int>(FDesktop->External.size()) - 1);
  return true;
}

void TMain1::ShiftSubtitleDelay(int Milliseconds) {
  FDesktop->SubtitleDelayMs += Milliseconds;
  if (Player)
    Player->SetSubtitleDelay(FDesktop->SubtitleDelayMs / 1000.0);
  Label1->setText(QStringLiteral("Subtitle delay %1%2 ms").arg(FDesktop->SubtitleDelayMs > 0 ? QStringLiteral("+") : QString()).arg(FDesktop->SubtitleDelayMs));
  ShowExternalSubtitle();
}

int TMain1::SubtitleDelayMs() const {
  return FDesktop->SubtitleDelayMs;
}

QString TMain1::ExternalSubtitleText() const {
  if (FDesktop->ExternalShown < 0 || !Player || !Player->Playing())
    return {};
  const double position = Player->Position();
  if (!std::isfinite(position))
    return {};
  return CueTextAt(FDesktop->External[static_cast<size_t>(FDesktop->ExternalShown)].Cues,
                        position - FDesktop->SubtitleDelayMs / 1000.0);
}

void TMain1::ShowExternalSubtitle() {
  ForgetOtherMediumsSubtitles();
  if (FDesktop->ExternalShown >= 0)
    SubtitleOverlay->ShowText(ExternalSubtitleText(), false);
}
