#include "app/window/main_window.h"

#include "app/settings/style_list.h"
#include "app/window/help_window.h"
#include "app/window/style_sheet.h"
#include "widgets/av_view.h"
#include "engine/av_player.h"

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
    : QMainWindow(Parent), FOLDERS(Folders), PARM_FILE(ParmFile), Player(APlayer),
      ClientDataSet1(Folders.DataFile(QStringLiteral("Favorites.cds")), QStringLiteral("Favorites")),
      ClientDataSet2(Folders.DataFile(QStringLiteral("History.cds")), QStringLiteral("History")),
      ClientDataSet3(Folders.DataFile(QStringLiteral("Options.cds"))) {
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
  FormCreate();
  ConnectLists();
  ConnectCapture();
}

TMain1::~TMain1() {
  delete std::exchange(FPlaybackFilter, nullptr);
  StopSharing();
  if (AVView1)
    AVView1->SetPlayer(nullptr);
}

// Window creation: folders (made by the caller), the lists, the options and
// the style, in that order.
void TMain1::FormCreate() {
  MEDIA_CTN = 0;
  MPLAY_CTN = 0;
  HELPPATH = FOLDERS.HelpPath;
  ROOTPATH = FOLDERS.RootPath;
  SENDFILE_PAth = FOLDERS.SendFilePath;
  STYLE_PATH = FOLDERS.StylePath;
  CONNECTED_FLG = false;
  GRIDGRAD_COLOR = DefaultGridColor;
  STYLE_NAME = DefaultStyleName;
  OpenList(ClientDataSet1);
  OpenList(ClientDataSet2);
  Edit2->setText(SENDFILE_PAth);
  LoadOptions();
  // The style is applied whether or not a medium was named; a style that is
  // missing or does not parse falls back to the default one.
  if (!ApplyStyle(STYLE_NAME) && STYLE_NAME != DefaultStyleName)
    ApplyStyle(DefaultStyleName);
  TabControl1->setCurrentIndex(0);
  if (Player)
    Player->SetInputFormat(QString());
  Timer1->start();
  Timer2->start();
}

void TMain1::OpenList(TMediaListStore& Store) {
  Store.Open();
  NoteSetAside(Store.SetAsideName());
}

void TMain1::NoteSetAside(const QString& Name) {
  if (!Name.isEmpty())
    FSetAsideNotes << QStringLiteral("%1 could not be read and was kept as %2; an empty one was made.")
                          .arg(QFileInfo(Name.section(QStringLiteral(".bad-"), 0, 0)).fileName(),
                               QDir::toNativeSeparators(Name));
}

// Data-set files that could not be used and were renamed aside: one
// message for all of them, once, over the shown window.
void TMain1::ShowSetAsideNotes() {
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillon Media Player"),
                              std::exchange(FSetAsideNotes, {}).join(QLatin1Char('\n')), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("DataSetAside"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void TMain1::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FShown)
    return;
  FShown = true;
  FormShow();
}

void TMain1::FormShow() {
  StartSharing();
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

void TMain1::resizeEvent(QResizeEvent* Event) {
  QMainWindow::resizeEvent(Event);
  FormResize();
}

void TMain1::FormResize() {
  const int w = width();
  Edit1->resize(std::max(50, w - 150), Edit1->height());
  TrackBar1->resize(std::max(50, w - 150), TrackBar1->height());
  TrackBar2->move(std::max(60, w - 130), TrackBar2->y());
  const QSize button = CloseBtn->sizeHint();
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
  WINLEFT = x();
  WINTOP = y();
  WINHEIGHT = height();
  WINWIDTH = width();
  if (QFile::exists(ClientDataSet3.FileName())) {
    try {
      SaveOptions();
    } catch (const std::exception& e) {
      qWarning("quillon: the options were not saved: %s", e.what());
    }
  }
  if (Player && Player->Playing()) {
    Player->Pause();
    RememberPosition();
  }
  StopSharing();
  if (FHelpWin)
    FHelpWin->close();
}

void TMain1::LoadOptions() {
  const std::optional<TOptionsRecord> options = ClientDataSet3.Load();
  NoteSetAside(ClientDataSet3.SetAsideName());
  if (!options)
    return;
  LoadDesktopOptions(*options);
  STYLE_NAME = StartStyleName(STYLE_PATH, options->Style);
  const int row = StyleNames().indexOf(STYLE_NAME);
  if (row >= 0)
    ListBox1->setCurrentRow(row);
  if (!options->UserNameDisp.isNull())
    LOCAL_USER = options->UserNameDisp;
  if (!options->DownLoadFldr.isNull())
    SENDFILE_PAth = options->DownLoadFldr;
  if (options->GridColor)
    GRIDGRAD_COLOR = *options->GridColor;
  QList<QRect> screens;
  for (const QScreen* s : QGuiApplication::screens())
    screens << s->availableGeometry();
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QRect bounds = WindowBounds(*options, screens, primary ? primary->availableGeometry() : QRect());
  WINLEFT = bounds.x();
  WINTOP = bounds.y();
  WINWIDTH = bounds.width();
  WINHEIGHT = bounds.height();
  move(bounds.topLeft());
  resize(bounds.size());
  const QColor grid = QColor::fromRgba(static_cast<QRgb>(GRIDGRAD_COLOR));
  int index = CMBGRIDCLR->findData(QVariant::fromValue<qlonglong>(grid.rgba()));
  if (index < 0) {
    CMBGRIDCLR->addItem(grid.name(QColor::HexArgb), QVariant::fromValue<qlonglong>(grid.rgba()));
    index = CMBGRIDCLR->count() - 1;
  }
  CMBGRIDCLR->setCurrentIndex(index);
  for (QTableView* g : {StringGrid1, StringGrid2})
    g->setStyleSheet(QStringLiteral("QTableView { background-color: %1; }").arg(grid.name(QColor::HexArgb)));
  Edit6->setText(LOCAL_USER);
  Edit2->setText(SENDFILE_PAth);
}

void TMain1::SaveOptions() {
  TOptionsRecord r;
  r.Style = STYLE_NAME;
  r.Left = WINLEFT;
  r.Top = WINTOP;
  r.Height = WINHEIGHT;
  r.Width = WINWIDTH;
  r.UserNameDisp = LOCAL_USER;
  r.DownLoadFldr = SENDFILE_PAth;
  r.GridColor = GRIDGRAD_COLOR;
  SaveDesktopOptions(r);
  ClientDataSet3.Save(r);
}

void TMain1::ColorGrids() {
  if (!ListBox1->currentItem())
    return;
  const QString colour = QColor::fromRgba(static_cast<QRgb>(GRIDGRAD_COLOR)).name(QColor::HexArgb);
  for (QTableView* g : {StringGrid1, StringGrid2}) {
    g->setStyleSheet(QStringLiteral("QTableView { background-color: %1; }").arg(colour));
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
  return ApplyStyleSheetFile(StyleFile(STYLE_PATH, Name));
}

QFileDialog* TMain1::OpenDialog1() {
  if (!FOpenDialog) {
    FOpenDialog = new QFileDialog(this, QStringLiteral("Open"));
    FOpenDialog->setObjectName(QStringLiteral("OpenDialog1"));
    FOpenDialog->setFileMode(QFileDialog::ExistingFiles);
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
  if (Index == 0 && Player && Player->Playing())
    SetSeekBarMaximum();
}

void TMain1::SaveBtnClick() {
  if (TabControl1->currentWidget() == TabItem1 || TabControl1->currentWidget() == TabItem2) {
    AddToFavorites();
    return;
  }
  if (TabControl1->currentWidget() != TabItem5)
    return;
  LOCAL_USER = Edit6->text();
  SENDFILE_PAth = Edit2->text();
  WINLEFT = x();
  WINTOP = y();
  WINHEIGHT = height();
  WINWIDTH = width();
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
  STYLE_NAME = Item->text();
}

void TMain1::ListBox1DblClick(QListWidgetItem* Item) {
  ColorGrids();
  SetGridColumnWidths();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ListBox1ItemClick(Item ? Item : ListBox1->currentItem());
  QApplication::restoreOverrideCursor();
}

void TMain1::CMBGRIDCLRChange(int Index) {
  GRIDGRAD_COLOR = CMBGRIDCLR->itemData(Index).toLongLong();
  ColorGrids();
  SetGridColumnWidths();
  StringGrid1->viewport()->update();
  StringGrid2->viewport()->update();
}

void TMain1::Edit2DblClick() {
  const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Find Folder and Click Save."), Edit2->text());
  if (!folder.isEmpty())
    Edit2->setText(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

bool TMain1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Edit2 && Event->type() == QEvent::MouseButtonDblClick) {
    Edit2DblClick();
    return true;
  }
  return QMainWindow::eventFilter(Watched, Event);
}
