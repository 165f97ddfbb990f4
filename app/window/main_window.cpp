#include "app/window/main_window.h"

#include "app/playback/player_events.h"
#include "app/settings/style_list.h"
#include "app/settings/style_template.h"
#include "app/window/help_window.h"
#include "app/window/style_sheet.h"
#include "widgets/av_view.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>

#include <exception>
#include <utility>

TMain1::TMain1(const TAppFolders& Folders, TAVPlayer* APlayer, const QString& ParmFile, QWidget* Parent)
    : TMain1(std::make_unique<TAppParts>(Folders, APlayer), ParmFile, Parent) {}

// The null owner leaves FOwnParts empty, so destroying this window does not delete the caller's
// parts.
TMain1::TMain1(TAppParts& AParts, const QString& ParmFile, QWidget* Parent) : TMain1(nullptr, AParts, ParmFile, Parent) {}

// The next constructor also takes Own by rvalue reference, so std::move is a mere cast here and
// *Own is valid whichever argument is evaluated first. With a by-value parameter there, Own could
// be emptied before it is dereferenced.
TMain1::TMain1(std::unique_ptr<TAppParts>&& Own, const QString& ParmFile, QWidget* Parent)
    : TMain1(std::move(Own), *Own, ParmFile, Parent) {}

TMain1::TMain1(std::unique_ptr<TAppParts>&& Own, TAppParts& AParts, const QString& ParmFile, QWidget* Parent)
    : QMainWindow(Parent), FOwnParts(std::move(Own)), Parts(AParts), STYLE_NAME(AParts.Settings.StyleName),
      CURRENT_PATH(AParts.Playback.CurrentPath), PARM_FILE(ParmFile), ClientDataSet3(AParts.OptionsStore) {
  setObjectName(QStringLiteral("Main1"));
  setWindowTitle(QStringLiteral("Quillon Media Player"));
  setAccessibleName(QStringLiteral("Quillon Media Player"));
  resize(DesignWindowSize);
  BuildToolBar();
  BuildMainArea();
  BuildMenu();
  BuildPlayback();
  BuildSharingControls();
  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(200);
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(2000);
  connect(Timer1, &QTimer::timeout, this, &TMain1::Timer1Timer);
  connect(Timer2, &QTimer::timeout, this, &TMain1::Timer2Timer);
  BuildDesktop();
  BuildNavigation();
  FormCreate();
  ConnectLists();
  ConnectCapture();
}

TMain1::~TMain1() {
  delete std::exchange(FPlaybackFilter, nullptr);
  StopSharing();
  // The parts may go before the controls (a window's own parts do): the
  // controls, deleted by the base class, reach no handler of the window.
  for (QObject* child : findChildren<QObject*>())
    child->disconnect(this);
  // The parts' controllers outlive the window: it hears nothing more.
  Parts.Playback.disconnect(this);
  Parts.Playback.Events()->disconnect(this);
  Parts.Desktop.disconnect(this);
  Parts.Library.disconnect(this);
  Parts.Capture.disconnect(this);
  Parts.Playback.DetachView(AVView1);
}

TPlaybackController& TMain1::Playback() const {
  return Parts.Playback;
}

// Window creation: the lists, the settings and the style, in that order
// (the parts have read them).
void TMain1::FormCreate() {
  FSetAsideNotes = Parts.SetAsideNotes;
  // Comes before the style because it sets FGridChosen, which decides whether ApplyStyle passes
  // the stored grid colour or leaves the sheet its own.
  LoadOptions();
  // The style is applied whether or not a medium was named; a style that is
  // missing or does not parse falls back to the default one.
  if (!ApplyStyle(STYLE_NAME) && STYLE_NAME != DefaultStyleName)
    ApplyStyle(DefaultStyleName);
  TabControl1->setCurrentIndex(0);
  Timer1->start();
  Timer2->start();
}

// Data-set files that could not be used and were renamed aside: one
// message for all of them, once, over the shown window.
void TMain1::ShowSetAsideNotes() {
  // The exchange empties FSetAsideNotes while the text is taken, so the same notes cannot be shown
  // again.
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillon Media Player"),
                              std::exchange(FSetAsideNotes, {}).join(QLatin1Char('\n')), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("DataSetAside"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  // open() returns at once instead of waiting for the answer; the box, no longer held by a local
  // owner, deletes itself when closed.
  box->open();
}

void TMain1::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  // Show events come again when a hidden window is shown once more; the start-up work in FormShow
  // must not be repeated then.
  if (FShown)
    return;
  FShown = true;
  FormShow();
}

void TMain1::FormShow() {
  if (Playback().Opening())
    FinishStartAfterTheFirstPicture();
  else
    FinishStart();
  RefreshUsers();
  ColorGrids();
  SetGridColumnWidths();
  TabControl1->setCurrentWidget(TabItem1);
  FormResize();
  if (!FSetAsideNotes.isEmpty())
    QTimer::singleShot(0, this, &TMain1::ShowSetAsideNotes);
  if (!PARM_FILE.isEmpty())
    QTimer::singleShot(0, this, &TMain1::PlayParmFile);
}

// What the window does last of its start: sharing starts, and StartFinished
// tells the program.
void TMain1::FinishStart() {
  Playback().ReleaseHistoryWrites();
  StartSharing();
  emit StartFinished();
}

// A medium opening as the window shows (one named on the command line) has
// its first picture on screen before the start ends: sharing's start (the
// device's keys, the TLS library, the sockets) takes longer than the rest of
// the window's, and its History entry waits too (the disk's flush may take
// as long). It ends once the view has painted that picture, when the open
// fails, or after a second (sound alone, a slow stream), whichever comes
// first.
void TMain1::FinishStartAfterTheFirstPicture() {
  FStartDeferred = true;
  Playback().HoldHistoryWrites();
  // Out of the paint or the handler that tells.
  const auto soon = [this] { QTimer::singleShot(0, this, &TMain1::FinishDeferredStart); };
  connect(AVView1, &TAVView::PicturePainted, this, soon, Qt::SingleShotConnection);
  connect(&Playback(), &TPlaybackController::OpenFailed, this, soon, Qt::SingleShotConnection);
  QTimer::singleShot(1000, this, &TMain1::FinishDeferredStart);
}

void TMain1::FinishDeferredStart() {
  if (std::exchange(FStartDeferred, false))
    FinishStart();
}

void TMain1::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  FormResize();
}

// Places by hand what depends on the window's width, with floors for narrow windows. At width 800
// the two bars become 650 wide and TrackBar2 starts at x = 670; at width 180 the floors 50 and 60
// apply instead of 30 and 50.
void TMain1::FormResize() {
  const int w = width();
  Edit1->resize(std::max(50, w - 150), Edit1->height());
  TrackBar1->resize(std::max(50, w - 150), TrackBar1->height());
  TrackBar2->move(std::max(60, w - 130), TrackBar2->y());
  const QSize button = CloseBtn->sizeHint();
  // Keeps the button near the lower right corner. With an 80 x 24 button, a page 640 wide and a
  // tab control 300 high, it lands at (550, 226).
  CloseBtn->setGeometry(std::max(0, TabItem1->width() - button.width() - 10),
                        std::max(0, TabControl1->height() - button.height() - 50), button.width(), button.height());
}

void TMain1::closeEvent(QCloseEvent* Event) {
  FormClose();
  QMainWindow::closeEvent(Event);
}

void TMain1::FormClose() {
  if (FClosed)
    return;
  FClosed = true;
  if (QFile::exists(ClientDataSet3.FileName())) {
    try {
      SaveOptions();
    } catch (const std::exception& e) {
      qWarning("quillon: the options were not saved: %s", e.what());
    }
  }
  if (Playback().Playing())
    Playback().Pause();
  FStartDeferred = false;
  Playback().ReleaseHistoryWrites();
  StopSharing();
  if (FHelpWin)
    FHelpWin->close();
}

void TMain1::LoadOptions() {
  TSettings& settings = Parts.Settings;
  LoadDesktopOptions();
  Edit6->setText(settings.LocalUser);
  Edit2->setText(settings.DownloadFolder);
  // Without a stored record the window keeps its design look.
  if (!Parts.SettingsStored)
    return;
  // The current item matters beyond the display: ColorGrids does nothing while the list has none.
  const QList<QListWidgetItem*> listed = ListBox1->findItems(settings.StyleName, Qt::MatchExactly);
  if (!listed.isEmpty())
    ListBox1->setCurrentItem(listed.first());
  {
    QList<QRect> screens;
    for (const QScreen* s : QGuiApplication::screens())
      screens << s->availableGeometry();
    const QScreen* primary = QGuiApplication::primaryScreen();
    const QRect bounds = WindowBounds(settings.Record(), screens, primary ? primary->availableGeometry() : QRect());
    move(bounds.topLeft());
    resize(bounds.size());
  }
  // The setting is a wide integer whose low 32 bits are read as alpha, red, green and blue. The
  // combo box is searched for the same form, since its entries carry that number as data.
  const QColor grid = QColor::fromRgba(static_cast<QRgb>(settings.GridColor));
  int index = CMBGRIDCLR->findData(QVariant::fromValue<qlonglong>(grid.rgba()));
  if (index < 0) {
    // A stored colour outside the offered ones gets an entry of its own, labelled with its hex
    // name: 0xFF204060 appears as "#ff204060".
    CMBGRIDCLR->addItem(grid.name(QColor::HexArgb), QVariant::fromValue<qlonglong>(grid.rgba()));
    index = CMBGRIDCLR->count() - 1;
  }
  CMBGRIDCLR->setCurrentIndex(index);
  FGridChosen = true;
}

// The window's place and size go into the settings, which are saved.
void TMain1::SaveOptions() {
  // x() and y() include the window frame while width() and height() leave it out. move() and
  // resize() in LoadOptions use the same pairing, so the window does not creep or grow from one
  // run to the next.
  Parts.Settings.WindowFrame = QRect(x(), y(), width(), height());
  SaveDesktopOptions();
  Parts.SaveSettings();
}

// The grids' colour is the style's grid slot: the style is laid out again.
void TMain1::ColorGrids() {
  if (!ListBox1->currentItem())
    return;
  FGridChosen = true;
  // Applies the style in effect, not the one selected in the list, so that just the grid colour
  // changes.
  ApplyStyle(FAppliedStyle);
  for (QTableView* g : {StringGrid1, StringGrid2}) {
    // Changing the default size also resizes the existing columns to 100, which is why callers
    // follow ColorGrids with SetGridColumnWidths.
    g->horizontalHeader()->setDefaultSectionSize(100);
    g->verticalHeader()->setDefaultSectionSize(30);
  }
}

void TMain1::SetGridColumnWidths() {
  static constexpr int widths[] = {60, 160, 230, 360, 40, 150};
  for (QTableView* g : {StringGrid1, StringGrid2})
    for (int c = 0; c < 6; ++c)
      g->setColumnWidth(c, widths[c]);
}

bool TMain1::ApplyStyle(const QString& Name) {
  const std::optional<QColor> grid =
      FGridChosen ? std::optional<QColor>(QColor::fromRgba(static_cast<QRgb>(Parts.Settings.GridColor))) : std::nullopt;
  if (!ApplyStyleSheetText(StyleSheetText(Parts.Folders, Name, grid)))
    return false;
  FAppliedStyle = Name;
  return true;
}

QFileDialog* TMain1::OpenDialog1() {
  if (!FOpenDialog) {
    FOpenDialog = new QFileDialog(this, QStringLiteral("Open"));
    FOpenDialog->setObjectName(QStringLiteral("OpenDialog1"));
    FOpenDialog->setFileMode(QFileDialog::ExistingFiles);
    // Done inside the creation branch, so the one dialog kept for later uses is watched once.
    WatchOpenDialog(FOpenDialog);
  }
  return FOpenDialog;
}

QFileDialog* TMain1::SaveDialog1() {
  if (!FSaveDialog) {
    FSaveDialog = new QFileDialog(this, QStringLiteral("Save"));
    FSaveDialog->setObjectName(QStringLiteral("SaveDialog1"));
    FSaveDialog->setAcceptMode(QFileDialog::AcceptSave);
  }
  return FSaveDialog;
}

// --- handlers ------------------------------------------------------------

void TMain1::HelpBtnClick() {
  if (FHelpWin)
    FHelpWin->ShowHelp();
}

void TMain1::MenuBtn2Click() {
  PopupMenu1->popup(QPoint(x() + 150, y() + 200));
}

void TMain1::CloseBtnClick() {
  close();
}

void TMain1::TabControl1Change(int Index) {
  if (Index == 0 && Playback().Playing())
    SetSeekBarMaximum();
  if (TabControl1->widget(Index) == TabItem5)
    RefreshStyleList();
}

// The styles that exist now: a sheet the user dropped into their styles
// folder meanwhile appears.
void TMain1::RefreshStyleList() {
  const QStringList names = StyleNames(Parts.Folders.StylePath, Parts.Folders.UserStylePath);
  QStringList shown;
  for (int i = 0; i < ListBox1->count(); ++i)
    shown << ListBox1->item(i)->text();
  if (names == shown)
    return;
  const QString current = ListBox1->currentItem() ? ListBox1->currentItem()->text() : QString();
  const QSignalBlocker quiet(ListBox1);
  ListBox1->clear();
  ListBox1->addItems(names);
  if (const QList<QListWidgetItem*> found = ListBox1->findItems(current, Qt::MatchExactly); !found.isEmpty())
    ListBox1->setCurrentItem(found.first());
}

// One button with two meanings: on the first two tabs it adds the current medium to Favorites, on
// the options tab it stores the settings, and elsewhere it does nothing.
void TMain1::SaveBtnClick() {
  if (TabControl1->currentWidget() == TabItem1 || TabControl1->currentWidget() == TabItem2) {
    AddToFavorites();
    return;
  }
  if (TabControl1->currentWidget() != TabItem5)
    return;
  Parts.Settings.LocalUser = Edit6->text();
  Parts.Settings.DownloadFolder = Edit2->text();
  try {
    SaveOptions();
    Label1->setText(QStringLiteral("Options saved"));
  } catch (const std::exception& e) {
    Label1->setText(QStringLiteral("The options were not saved: ") + QString::fromUtf8(e.what()));
  }
}

void TMain1::ListBox1ItemClick(QListWidgetItem* Item) {
  if (!Item)
    return;
  ApplyStyle(Item->text());
  // Changes the settings in memory; SaveOptions writes them out later, from the Save button or at
  // close.
  Parts.Settings.StyleName = Item->text();
}

void TMain1::ListBox1DblClick(QListWidgetItem* Item) {
  ColorGrids();
  SetGridColumnWidths();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Without an item the list's current one is used; if that is missing too, ListBox1ItemClick
  // returns without a change.
  ListBox1ItemClick(Item ? Item : ListBox1->currentItem());
  QApplication::restoreOverrideCursor();
}

void TMain1::CMBGRIDCLRChange(int Index) {
  // Stored first, because ColorGrids reaches ApplyStyle, which reads the colour from the settings.
  Parts.Settings.GridColor = CMBGRIDCLR->itemData(Index).toLongLong();
  ColorGrids();
  SetGridColumnWidths();
  StringGrid1->viewport()->update();
  StringGrid2->viewport()->update();
}

void TMain1::Edit2DblClick() {
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Find Folder and Click Save."), Edit2->text());
  // Ends the folder with exactly one added slash when it lacks one: "/media/films" becomes
  // "/media/films/". A cancelled dialog gives an empty string and leaves the field as it was. The
  // setting itself follows on Save.
  if (!folder.isEmpty())
    Edit2->setText(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool TMain1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Edit2 && Event->type() == QEvent::MouseButtonDblClick) {
    Edit2DblClick();
    // Returning true consumes the double click, so the edit field does not also select a word.
    return true;
  }
  return QMainWindow::eventFilter(Watched, Event);
}
