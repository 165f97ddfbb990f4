// TMain1 as a desktop expects a media player to behave: keyboard
// shortcuts, fullscreen, files and addresses dropped on the window, and the
// volume. What they change is the desktop controller's (volume, tracks,
// subtitle files); the window draws it.
#include "app/desktop/desktop_controller.h"
#include "app/desktop/shortcut_table.h"
#include "app/window/main_window.h"
#include "app/window/subtitle_overlay.h"
#include "widgets/av_view.h"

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
  // Returning true ends the event here, so the watched object never sees it; returning false lets
  // it go on as usual.
  bool eventFilter(QObject* Watched, QEvent* Event) override { return FFilter(Watched, Event); }

private:
  std::function<bool(QObject*, QEvent*)> FFilter;
};

// An edit field or a cell editor: keys there are typing, never shortcuts.
bool IsTextInput(const QWidget* W) {
  // A combo box counts only when it is editable; one that merely offers a list returns false here
  // and is dealt with through IsNavigationKey instead. The static_cast is reached only after the
  // qobject_cast has proved the type.
  return qobject_cast<const QLineEdit*>(W) || qobject_cast<const QTextEdit*>(W) ||
         qobject_cast<const QPlainTextEdit*>(W) || qobject_cast<const QAbstractSpinBox*>(W) ||
         (qobject_cast<const QComboBox*>(W) && static_cast<const QComboBox*>(W)->isEditable());
}

// The walk starts at the parent, so an item view is not inside itself: a cell editor or a button
// placed in a grid gives true, the grid gives false. DesktopEvent relies on that difference, since
// a focused grid still lets some shortcuts through.
bool InsideItemView(const QWidget* W) {
  for (const QWidget* p = W->parentWidget(); p; p = p->parentWidget())
    if (qobject_cast<const QAbstractItemView*>(p))
      return true;
  return false;
}

// Keys a list, grid or combo box moves by itself.
bool IsNavigationKey(int Key) {
  return Key == Qt::Key_Left || Key == Qt::Key_Right || Key == Qt::Key_Up || Key == Qt::Key_Down || Key == Qt::Key_Space ||
         Key == Qt::Key_PageUp || Key == Qt::Key_PageDown;
}

} // namespace

// Its members are known in this file alone, which is why the pointer to it carries a deleter of
// its own, defined below where the type is complete.
struct TMain1::TDesktopState {
  std::unique_ptr<TDesktopEventFilter> Filter;
  // Fullscreen.
  QByteArray NormalGeometry;
  // ToggleFullscreen records this together with the geometry and the splitter sizes, and
  // LeaveFullscreen reads all three, so they mean something only between those two calls.
  bool WasMaximized = false;
  QList<int> SplitterSizes;
};

void TMain1::TDesktopStateDeleter::operator()(TDesktopState* State) const {
  delete State;
}

TDesktopController& TMain1::Desktop() const {
  return Parts.Desktop;
}

// --- building ----------------------------------------------------------------

void TMain1::BuildDesktop() {
  // Needs the toolbar, main area and menu to be built already: AVView1, Layout1, TrackBar2 and
  // PopupMenu1 are all used below without a check. The state comes first because it owns the event
  // filter.
  FDesktop.reset(new TDesktopState);
  FDesktop->Filter = std::make_unique<TDesktopEventFilter>(
      [this](QObject* Watched, QEvent* Event) { return DesktopEvent(Watched, Event); });
  // Installed on the application, the filter sees the events of every object in it, dialogs
  // included. DesktopEvent therefore has to check for itself whether an event belongs to this
  // window.
  qApp->installEventFilter(FDesktop->Filter.get());
  setAcceptDrops(true);
  // Without tracking, Qt reports pointer moves only while a mouse button is held, and DesktopEvent
  // could not tell the controller that the pointer stirred in fullscreen.
  AVView1->setMouseTracking(true);
  Layout1->setMouseTracking(true);
  AVView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(AVView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& At) { PopupMenu1->popup(AVView1->mapToGlobal(At)); });

  TDesktopController& desktop = Desktop();
  // A request to hide counts only in fullscreen, so one that arrives after leaving cannot strip
  // the normal window of its toolbar and tabs. A request to show is obeyed in either state.
  connect(&desktop, &TDesktopController::ControlsShown, this, [this](bool Shown) {
    if (Shown || isFullScreen())
      ShowFullscreenControls(Shown);
  });
  connect(&desktop, &TDesktopController::VolumeChanged, this, &TMain1::ShowVolumeBar);
  connect(&desktop, &TDesktopController::RaiseRequested, this, [this] {
    show();
    raise();
    activateWindow();
  });
  connect(&desktop, &TDesktopController::QuitRequested, this, &QWidget::close);
  connect(&desktop, &TDesktopController::Status, this, &TMain1::Status);
  connect(&desktop, &TDesktopController::ExternalSubtitle, this,
          [this](const QString& Text) { SubtitleOverlay->ShowText(Text, false); });
  connect(&desktop, &TDesktopController::ExternalSubtitleHidden, this,
          [this] { SubtitleOverlay->ShowText(QString(), false); });
  // The volume bar moved by hand sets the level and ends muting.
  connect(TrackBar2, &QSlider::actionTriggered, this,
          [this] { Desktop().TakeBarLevel(1.0 - TrackBar2->sliderPosition() / 1000.0); });

  // The pop-up menu's desktop entries.
  PopupMenu1->addSeparator();
  // Menu and menu entry are two objects in Qt: the QMenu gets Name, while the action that stands
  // for it in PopupMenu1 gets ItemName.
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
  // A Step of 0 stands for a reset: it shifts by the negated current delay, so a delay of 300 ms
  // is shifted by -300. The delay is read when the entry is chosen, not when the menu is built.
  auto delayItem = [this](const char* Name, const QString& Caption, int Step) {
    QAction* a = SubtitleDelayMenu->addAction(Caption);
    a->setObjectName(QLatin1String(Name));
    connect(a, &QAction::triggered, this, [this, Step] {
      TDesktopController& desktop = Desktop();
      desktop.ShiftSubtitleDelay(Step == 0 ? -desktop.SubtitleDelayMs() : Step);
    });
  };
  delayItem("mnuSubtitleLater", QStringLiteral("Later by 100 ms"), 100);
  delayItem("mnuSubtitleEarlier", QStringLiteral("Earlier by 100 ms"), -100);
  delayItem("mnuSubtitleNoDelay", QStringLiteral("No delay"), 0);
  PopupMenu1->addSeparator();
  QAction* keys = PopupMenu1->addAction(QStringLiteral("Keyboard shortcuts"));
  keys->setObjectName(QStringLiteral("mnuShortcuts"));
  connect(keys, &QAction::triggered, this, &TMain1::ShowShortcutsDialog);
  // The track menus are filled anew each time the menu opens, because the tracks depend on what is
  // playing at that moment.
  connect(PopupMenu1, &QMenu::aboutToShow, this, &TMain1::FillTrackMenus);
}

// --- options -----------------------------------------------------------------

void TMain1::LoadDesktopOptions() {
  // The options have to be loaded before OpenFolder is read on the next line. An open dialog that
  // exists already gets the folder here; one handed to WatchOpenDialog gets it there. A folder
  // that no longer exists is passed over and the dialog keeps its own.
  Desktop().Load(Parts.Settings);
  if (FOpenDialog && QFileInfo(Desktop().OpenFolder).isDir())
    FOpenDialog->setDirectory(Desktop().OpenFolder);
}

void TMain1::SaveDesktopOptions() {
  Desktop().Save(Parts.Settings);
}

void TMain1::WatchOpenDialog(QFileDialog* Dialog) {
  if (QFileInfo(Desktop().OpenFolder).isDir())
    Dialog->setDirectory(Desktop().OpenFolder);
  // Remembers the folder of the first file chosen, so the next SaveDesktopOptions has it to write.
  // Cancelling the dialog emits no filesSelected and leaves the folder as it was.
  connect(Dialog, &QFileDialog::filesSelected, this, [this](const QStringList& Files) {
    if (!Files.isEmpty())
      Desktop().OpenFolder = QFileInfo(Files.first()).absolutePath();
  });
}

// --- events --------------------------------------------------------------------

bool TMain1::DesktopEvent(QObject* Watched, QEvent* Event) {
  // True means the event is used up and its receiver does not get it; false hands it on untouched.
  // Each case returns for itself, so none falls through into the next.
  switch (Event->type()) {
  case QEvent::KeyPress: {
    // Dialogs and pop-ups are windows of their own, so their keys fail this test and stay theirs.
    // So do deliveries to objects that are not widgets.
    auto* receiver = qobject_cast<QWidget*>(Watched);
    if (!receiver || receiver->window() != this)
      return false;
    // A key the focused control did not use climbs to its parents: judge
    // it by the control it was typed into.
    QWidget* w = focusWidget();
    // The focused control is used only if it is the receiver or lies inside it; otherwise the
    // receiver itself is judged.
    if (!w || !(w == receiver || receiver->isAncestorOf(w)))
      w = receiver;
    if (IsTextInput(w) || InsideItemView(w))
      return false;
    auto* key = static_cast<QKeyEvent*>(Event);
    // With the position slider focused, for instance, Right moves the slider instead of seeking,
    // and Space in a list stays with the list.
    if (IsNavigationKey(key->key()) &&
        (qobject_cast<QAbstractItemView*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSlider*>(w)))
      return false;
    // A grid that starts editing on any key takes typed characters as the
    // start of an edit.
    if (auto* view = qobject_cast<QAbstractItemView*>(w);
        view && (view->editTriggers() & QAbstractItemView::AnyKeyPressed) && !key->text().isEmpty() &&
        key->text()[0].isPrint() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
      return false;
    // Outside fullscreen the key for leaving it is not taken, so it keeps whatever meaning the
    // focused control or the window gives it.
    const std::optional<TShortcutAction> action = ShortcutFor(key->key(), key->modifiers(), key->text());
    if (!action || (*action == TShortcutAction::LeaveFullscreen && !isFullScreen()))
      return false;
    RunShortcut(*action);
    return true;
  }
  case QEvent::MouseMove:
    // The move is only noted, and false is returned below, so the widget under the pointer still
    // receives it.
    if (isFullScreen() && qobject_cast<QWidget*>(Watched) && static_cast<QWidget*>(Watched)->window() == this) {
      Desktop().PointerMoved();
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
      // The drag enter and drag move events both derive from QDropEvent, so this one cast serves
      // the two cases.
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
      // Local files become plain paths and other addresses keep their full text, so PlaySelection
      // receives both kinds in one list. Invalid addresses are dropped, and if none is left the
      // drop is not accepted.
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
  case TShortcutAction::PlayPause: Playback().TogglePause(); break;
  // The six seeks share one call: SeekSeconds gives the distance for the action and IsExactSeek
  // whether it must be exact.
  case TShortcutAction::SeekBack5:
  case TShortcutAction::SeekForward5:
  case TShortcutAction::SeekBack60:
  case TShortcutAction::SeekForward60:
  case TShortcutAction::SeekBack1Exact:
  case TShortcutAction::SeekForward1Exact: Playback().SeekBy(SeekSeconds(Action), IsExactSeek(Action)); break;
  // Going through the button runs the same handler as the mouse does, and click() does nothing
  // while the button is disabled, so the key is refused along with it. Slower, Faster, Open and
  // Address work the same way.
  case TShortcutAction::FrameStep: StepFrwdBtn->click(); break;
  case TShortcutAction::FrameStepBack: Playback().StepBackward(); break;
  case TShortcutAction::Slower: SlowBtn->click(); break;
  case TShortcutAction::Faster: FastBtn->click(); break;
  case TShortcutAction::NormalSpeed: Playback().SetRate(1); break;
  case TShortcutAction::LoopAB: Playback().MarkLoop(); break;
  case TShortcutAction::PreviousChapter: Playback().PreviousChapter(); break;
  case TShortcutAction::NextChapter: Playback().NextChapter(); break;
  case TShortcutAction::VolumeDown: Desktop().StepLevel(-1); break;
  case TShortcutAction::VolumeUp: Desktop().StepLevel(1); break;
  case TShortcutAction::Mute: Desktop().SetMuted(!Desktop().Muted()); break;
  case TShortcutAction::Screenshot: SaveScreenshot(); break;
  case TShortcutAction::Fullscreen: ToggleFullscreen(); break;
  case TShortcutAction::LeaveFullscreen: LeaveFullscreen(); break;
  case TShortcutAction::Open: OpnBtn1->click(); break;
  case TShortcutAction::Address: InternetBtn1->click(); break;
  case TShortcutAction::Quit: CloseBtnClick(); break;
  }
}

// --- volume --------------------------------------------------------------------

void TMain1::TrackBar2Change(int Value) {
  // The bar counts downwards from full volume: 0 gives 1.0, 250 gives 0.75 and 1000 gives silence.
  // ShowVolumeBar does the reverse sum.
  Desktop().SetPlayerVolume(1.0 - static_cast<double>(Value) / 1000.0);
}

// The volume bar follows the level and muting; its own handler is not run,
// so that it does not take the change for the user's.
void TMain1::ShowVolumeBar(double Effective) {
  const QSignalBlocker quiet(TrackBar2);
  // Rounds to the nearest step, as a plain cast would cut a product just below a whole number down
  // by one. A level of 0.75 puts the bar at 250.
  TrackBar2->setValue(static_cast<int>(std::lround((1.0 - Effective) * 1000)));
}

// --- fullscreen ----------------------------------------------------------------

void TMain1::ToggleFullscreen() {
  if (isFullScreen()) {
    LeaveFullscreen();
    return;
  }
  // Taken before showFullScreen, since afterwards the window and the splitter would report their
  // fullscreen sizes and there would be nothing to return to.
  FDesktop->NormalGeometry = saveGeometry();
  FDesktop->WasMaximized = isMaximized();
  FDesktop->SplitterSizes = Splitter1->sizes();
  showFullScreen();
  Desktop().FullscreenStarted();
}

// Does nothing outside fullscreen, where the saved state may be empty or left from an earlier
// time.
void TMain1::LeaveFullscreen() {
  if (!isFullScreen())
    return;
  Desktop().FullscreenEnded();
  unsetCursor();
  AVView1->unsetCursor();
  if (FDesktop->WasMaximized)
    showMaximized();
  else
    showNormal();
  // The window gets its size back first and the splitter after it, because the saved splitter
  // sizes add up to the height of the normal window.
  restoreGeometry(FDesktop->NormalGeometry);
  Splitter1->setSizes(FDesktop->SplitterSizes);
}

// In fullscreen the toolbar, the tabs and the status bar are the controls;
// hidden, the pointer goes with them.
void TMain1::ShowFullscreenControls(bool Show) {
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
    // The pointer is blanked on the view and on the black area behind it, so it does not reappear
    // where the view leaves Layout1 uncovered.
    AVView1->setCursor(Qt::BlankCursor);
    Layout1->setCursor(Qt::BlankCursor);
  }
}

