// TMain1's controls: the toolbar, the main area, the five tabs, the status
// bar and the pop-up menu, with their object names, captions and hints.
#include "app/settings/style_list.h"
#include "app/window/main_window.h"
#include "app/window/seek_bar.h"
#include "widgets/av_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Names a control; Caption is also its accessible name, Hint its tool tip.
template <typename W>
W* Named(W* Widget, const QString& ObjectName, const QString& Caption, const QString& Hint = {}) {
  // Returns the widget in its own type, so a control can be created, named and assigned to its
  // member in one expression. An empty Hint leaves the tool tip and the accessible description
  // unset.
  Widget->setObjectName(ObjectName);
  Widget->setAccessibleName(Caption);
  if (!Hint.isEmpty()) {
    Widget->setToolTip(Hint);
    Widget->setAccessibleDescription(Hint);
  }
  return Widget;
}

QPushButton* Button(QWidget* Parent, const QString& ObjectName, const QString& Caption, const QString& Hint = {}) {
  return Named(new QPushButton(Caption, Parent), ObjectName, Caption, Hint);
}

// Captions may end in a space for the sake of looks; the accessible name drops it. Spaces inside
// the caption stay.
QLabel* Label(QWidget* Parent, const QString& ObjectName, const QString& Caption) {
  return Named(new QLabel(Caption, Parent), ObjectName, Caption.trimmed());
}

QIcon Swatch(const QColor& Colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Colour);
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  // With a one-pixel pen drawRect also covers the far edge, so 15 reaches the last of the pixels 0
  // to 15. A width of 16 would push the right and bottom lines off the picture.
  painter.drawRect(0, 0, 15, 15);
  return QIcon(pixmap);
}

} // namespace

// Has to run before any shortcut is used, as RunShortcut clicks several of these buttons without
// checking that they exist.
void TMain1::BuildToolBar() {
  ToolBar1 = Named(new QToolBar(this), QStringLiteral("ToolBar1"), QStringLiteral("Toolbar"));
  ToolBar1->setMovable(false);
  ToolBar1->setFloatable(false);
  // BuildMainArea subtracts this 40 when it works out the height of the video area; change the two
  // together.
  ToolBar1->setFixedHeight(40);
  // Keeps the main window's own context menu away, through which the toolbar could be switched
  // off.
  ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
  addToolBar(Qt::TopToolBarArea, ToolBar1);
  // Each call appends its button, so the order of the calls below is the order on the toolbar from
  // left to right.
  auto add = [this](const char* Name, const QString& Caption, const QString& Hint) {
    auto* b = Named(new QToolButton(ToolBar1), QLatin1String(Name), Caption, Hint);
    b->setText(Caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setMinimumHeight(22);
    ToolBar1->addWidget(b);
    return b;
  };
  OpnBtn1 = add("OpnBtn1", QStringLiteral("Open"), QStringLiteral("Open Video, Music or Picture File"));
  InternetBtn1 = add("InternetBtn1", QStringLiteral("Internet"), QStringLiteral("Play an Internet Address"));
  PlayBtn = add("PlayBtn", QStringLiteral("Play"), QStringLiteral("Play Multimedia File"));
  StopBtn = add("StopBtn", QStringLiteral("Stop"), QStringLiteral("Pause Playback"));
  StepFrwdBtn = add("StepFrwdBtn", QStringLiteral("Step Next"), QStringLiteral("Show the Next Frame"));
  SlowBtn = add("SlowBtn", QStringLiteral("Slower"), QStringLiteral("Play at Half Speed"));
  FastBtn = add("FastBtn", QStringLiteral("Faster"), QStringLiteral("Play at Double Speed"));
  SaveBtn = add("SaveBtn", QStringLiteral("Save"), QStringLiteral("Save to Favorites (on the Options tab: Save Options)"));
  SendBtn = add("SendBtn", QStringLiteral("Send"), QStringLiteral("Send Multimedia File to User on LAN"));
  SendBtn->setEnabled(false);
  // An empty widget that takes all spare width and so pushes Menu and Help, added after it, to the
  // right-hand end.
  auto* spring = new QWidget(ToolBar1);
  spring->setObjectName(QStringLiteral("ToolBarSpring"));
  spring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  ToolBar1->addWidget(spring);
  MenuBtn = add("MenuBtn", QStringLiteral("Menu"), QStringLiteral("Edit, Delete and Sort the Lists"));
  HelpBtn = add("HelpBtn", QStringLiteral("Help"), QStringLiteral("Show Help (F1)"));
  // The platform's standard help key, which reaches HelpBtnClick through the button's clicked
  // signal.
  HelpBtn->setShortcut(QKeySequence::HelpContents);

  // One click on the button is enough here, although the handler is named for a double click.
  connect(OpnBtn1, &QToolButton::clicked, this, &TMain1::OpnBtn1DblClick);
  connect(InternetBtn1, &QToolButton::clicked, this, &TMain1::InternetBtn1Click);
  connect(PlayBtn, &QToolButton::clicked, this, &TMain1::PlayBtnClick);
  connect(StopBtn, &QToolButton::clicked, this, &TMain1::StopBtnClick);
  connect(StepFrwdBtn, &QToolButton::clicked, this, &TMain1::StepFrwdBtnClick);
  connect(SlowBtn, &QToolButton::clicked, this, &TMain1::SlowBtnClick);
  connect(FastBtn, &QToolButton::clicked, this, &TMain1::FastBtnClick);
  connect(SaveBtn, &QToolButton::clicked, this, &TMain1::SaveBtnClick);
  connect(SendBtn, &QToolButton::clicked, this, &TMain1::SendBtnClick);
  connect(MenuBtn, &QToolButton::clicked, this, &TMain1::MenuBtn2Click);
  connect(HelpBtn, &QToolButton::clicked, this, &TMain1::HelpBtnClick);
}

// Creates the video area, the tabs and the status bar together. The tab builders called from here
// also create members used elsewhere, such as TrackBar2 for the volume and Image1 for the
// snapshot.
void TMain1::BuildMainArea() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("Client"));
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  Splitter1 = Named(new QSplitter(Qt::Vertical, central), QStringLiteral("Splitter1"), QStringLiteral("Splitter"));
  Splitter1->setHandleWidth(9);
  // The user can drag neither part away altogether: each stops at its minimum height of 20.
  Splitter1->setChildrenCollapsible(false);
  column->addWidget(Splitter1);

  Layout1 = new QWidget(Splitter1);
  Layout1->setObjectName(QStringLiteral("Layout1"));
  Layout1->setMinimumHeight(20);
  // Black around the picture, also without a style sheet.
  QPalette black = Layout1->palette();
  black.setColor(QPalette::Window, Qt::black);
  Layout1->setPalette(black);
  // A plain child widget does not paint its palette's background by itself; without this the black
  // set above would not show.
  Layout1->setAutoFillBackground(true);
  // The view, the audio picture and the captured picture all go into cell 0, 0 and lie on top of
  // one another. Which one is seen is decided by showing and hiding them, not by the layout.
  auto* stack = new QGridLayout(Layout1);
  stack->setContentsMargins(0, 0, 0, 0);
  AVView1 = Named(new TAVView(Layout1), QStringLiteral("AVView1"), QStringLiteral("Video"));
  AVView1->SetNoInterpolation(true);
  Playback().AttachView(AVView1);
  Image2 = Named(new QLabel(Layout1), QStringLiteral("Image2"), QStringLiteral("Captured Picture"));
  Image2->setAlignment(Qt::AlignCenter);
  // The picture is stretched to fill the whole area, without regard to its proportions.
  Image2->setScaledContents(true);
  // ToggleBtnClick takes this hidden state to mean that the video is showing, so the first toggle
  // brings up the picture.
  Image2->hide();
  // Where the picture would be, for a medium without video: its cover, or
  // its name (its accessible name is what it shows).
  AudioPicture1 = new QLabel(Layout1);
  AudioPicture1->setObjectName(QStringLiteral("AudioPicture1"));
  AudioPicture1->setAlignment(Qt::AlignCenter);
  AudioPicture1->setWordWrap(true);
  AudioPicture1->setStyleSheet(QStringLiteral("QLabel { background-color: #000000; color: #f0f0f0; font-size: 20pt; }"));
  AudioPicture1->hide();
  stack->addWidget(AVView1, 0, 0);
  stack->addWidget(AudioPicture1, 0, 0);
  stack->addWidget(Image2, 0, 0);

  TabControl1 = Named(new QTabWidget(Splitter1), QStringLiteral("TabControl1"), QStringLiteral("Tabs"));
  TabControl1->setTabPosition(QTabWidget::North);
  TabControl1->setMinimumHeight(20);
  TabControl1->setDocumentMode(false);
  TabItem1 = BuildOpenTab();
  // The grid member is passed by reference and filled in by the call. The tab itself comes back
  // without an object name, so it is set here.
  TabItem2 = BuildListTab(StringGrid1, QStringLiteral("StringGrid1"), QStringLiteral("Favorites"));
  TabItem2->setObjectName(QStringLiteral("TabItem2"));
  TabItem3 = BuildListTab(StringGrid2, QStringLiteral("StringGrid2"), QStringLiteral("History"));
  TabItem3->setObjectName(QStringLiteral("TabItem3"));
  TabItem4 = BuildCaptureTab();
  TabItem5 = BuildOptionsTab();
  // The spaces at the end widen the tab; the loop below trims them off again for the accessible
  // names.
  TabControl1->addTab(TabItem1, QStringLiteral("Open  "));
  TabControl1->addTab(TabItem2, QStringLiteral("Favorites  "));
  TabControl1->addTab(TabItem3, QStringLiteral("History  "));
  TabControl1->addTab(TabItem4, QStringLiteral("Capture / Sent"));
  TabControl1->addTab(TabItem5, QStringLiteral("Options"));
  for (int i = 0; i < TabControl1->count(); ++i)
    TabControl1->widget(i)->setAccessibleName(TabControl1->tabText(i).trimmed());
  // Adding them explicitly fixes the order: the video is index 0 and the tabs index 1, which the
  // stretch factors and the sizes below count on.
  Splitter1->addWidget(Layout1);
  Splitter1->addWidget(TabControl1);
  // Height gained when the window grows goes to the video, while the tabs keep theirs.
  Splitter1->setStretchFactor(0, 1);
  Splitter1->setStretchFactor(1, 0);
  // What remains for the video after the toolbar (40), the status bar (26), the splitter handle
  // (9) and the tabs (200). A design height of 700 would leave 425.
  Splitter1->setSizes({DesignWindowSize.height() - 40 - 26 - 9 - 200, 200});
  setCentralWidget(central);

  StatusBar1 = Named(new QStatusBar(this), QStringLiteral("StatusBar1"), QStringLiteral("Status"));
  StatusBar1->setFixedHeight(26);
  StatusBar1->setSizeGripEnabled(false);
  // Its accessible name is the text it shows (a screen reader reads the
  // station's title, not "Status"); "Status" describes it.
  Label1 = Named(new QLabel(StatusBar1), QStringLiteral("Label1"), QString());
  Label1->setAccessibleDescription(QStringLiteral("Status"));
  StatusBar1->addWidget(Label1, 1);
  setStatusBar(StatusBar1);
  // Connected after the tabs are added, because adding the first one already emits currentChanged
  // and would run the handler on a window that is half built.
  connect(TabControl1, &QTabWidget::currentChanged, this, &TMain1::TabControl1Change);
}

// The "Open" tab: controls placed by position (FormResize keeps them in
// step with the window's width).
QWidget* TMain1::BuildOpenTab() {
  // Created without a parent; the tab widget takes ownership when BuildMainArea adds it. The same
  // holds for the other tabs.
  auto* tab = Named(new QWidget, QStringLiteral("TabItem1"), QStringLiteral("Open"));
  Edit1 = Named(new QLineEdit(tab), QStringLiteral("Edit1"), QStringLiteral("Internet Address"),
                QStringLiteral("Type an address and press Enter; double click to hide"));
  QFont font = Edit1->font();
  font.setPointSize(16);
  Edit1->setFont(font);
  Edit1->setGeometry(10, 10, 600, 36);
  Edit1->hide();
  TrackBar1 = Named(new TSeekBar(tab), QStringLiteral("TrackBar1"), QStringLiteral("Position"));
  TrackBar1->setTracking(false); // reports a change when the thumb is released
  TrackBar1->setGeometry(10, 60, 600, 28);
  TrackBar1->hide();
  // Volume: upright, full at the top; the value runs 0..1000 for 0..1.
  TrackBar2 = Named(new QSlider(Qt::Vertical, tab), QStringLiteral("TrackBar2"), QStringLiteral("Volume"));
  TrackBar2->setRange(0, 1000);
  // An upright QSlider normally has its maximum at the top. Inverted, it has 0 there, which
  // TrackBar2Change turns into full volume, and 1000 at the bottom for silence.
  TrackBar2->setInvertedAppearance(true);
  TrackBar2->setGeometry(640, 6, 28, 140);
  TrackBar2->hide();
  CloseBtn = Button(tab, QStringLiteral("CloseBtn"), QStringLiteral("Close"), QStringLiteral("Close Quillon"));
  connect(CloseBtn, &QPushButton::clicked, this, &TMain1::CloseBtnClick);
  return tab;
}

// Grid is a reference to the caller's member, so assigning it here sets StringGrid1 or
// StringGrid2.
QWidget* TMain1::BuildListTab(QTableView*& Grid, const QString& Name, const QString& Caption) {
  auto* tab = new QWidget;
  auto* box = new QVBoxLayout(tab);
  box->setContentsMargins(2, 2, 2, 2);
  Grid = Named(new QTableView(tab), Name, Caption);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setSelectionMode(QAbstractItemView::SingleSelection);
  Grid->horizontalHeader()->setStretchLastSection(true);
  Grid->setContextMenuPolicy(Qt::CustomContextMenu);
  // The lambda copies the pointer, so the grid must be assigned before this line. The position
  // arrives in the coordinates of the viewport, not of the grid with its headers. PopupMenu1 is
  // looked up when the menu is asked for, so it may be built later than the grid.
  connect(Grid, &QTableView::customContextMenuRequested, this,
          [this, Grid](const QPoint& At) { PopupMenu1->popup(Grid->viewport()->mapToGlobal(At)); });
  box->addWidget(Grid);
  return tab;
}

QWidget* TMain1::BuildCaptureTab() {
  auto* tab = Named(new QWidget, QStringLiteral("TabItem4"), QStringLiteral("Capture / Sent"));
  auto* row = new QHBoxLayout(tab);
  Image1 = Named(new QLabel(tab), QStringLiteral("Image1"), QStringLiteral("Snapshot"));
  // The label scales what it shows to this size but keeps the pixmap as it was given, so
  // Save2BtnClick saves the picture at its full size rather than as this thumbnail.
  Image1->setFixedSize(199, 163);
  Image1->setFrameShape(QFrame::StyledPanel);
  Image1->setScaledContents(true);
  row->addWidget(Image1);
  auto* buttons = new QVBoxLayout;
  Capture = Button(tab, QStringLiteral("Capture"), QStringLiteral("Capture"), QStringLiteral("Take a Picture of the Video"));
  Save2Btn = Button(tab, QStringLiteral("Save2Btn"), QStringLiteral("Save"), QStringLiteral("Save the Picture as JPEG or Bitmap"));
  SendBtn2 = Button(tab, QStringLiteral("SendBtn2"), QStringLiteral("Send"), QStringLiteral("Send the Picture to User on LAN"));
  // Nothing in this builder enables it again, and no click handler is attached here.
  SendBtn2->setEnabled(false);
  ToggleBtn = Button(tab, QStringLiteral("ToggleBtn"), QStringLiteral("Toggle"), QStringLiteral("Show the Picture or the Video"));
  for (QPushButton* b : {Capture, Save2Btn, SendBtn2, ToggleBtn})
    buttons->addWidget(b);
  buttons->addStretch(1);
  row->addLayout(buttons);
  row->addStretch(1);
  // Kept hidden: they have no behaviour.
  CaptBtn = Button(tab, QStringLiteral("CaptBtn"), QStringLiteral("Capture Screen"));
  SaveCapBtn = Button(tab, QStringLiteral("SaveCapBtn"), QStringLiteral("Save Capture"));
  ListBox2 = Named(new QListWidget(tab), QStringLiteral("ListBox2"), QStringLiteral("Captures"));
  // These three are in no layout, so if shown they would lie over the top left corner of the tab.
  // The element type is spelled out because a button and a list widget have no common type to
  // deduce.
  for (QWidget* w : std::initializer_list<QWidget*>{CaptBtn, SaveCapBtn, ListBox2})
    w->hide();
  return tab;
}

QWidget* TMain1::BuildOptionsTab() {
  auto* tab = Named(new QWidget, QStringLiteral("TabItem5"), QStringLiteral("Options"));
  auto* row = new QHBoxLayout(tab);
  ListBox1 = Named(new QListWidget(tab), QStringLiteral("ListBox1"), QStringLiteral("Styles"),
                   QStringLiteral("Click a Style to Apply it"));
  // The names come from two folders, the style folder and the user's own, merged into one list by
  // StyleNames. The list is read once, when the tab is built.
  ListBox1->addItems(StyleNames(Parts.Folders.StylePath, Parts.Folders.UserStylePath));
  ListBox1->setMinimumWidth(120);
  ListBox1->setMaximumWidth(200);
  // Under the styles, the playback options.
  auto* left = new QVBoxLayout;
  // The stretch of 1 gives the list the spare height, so the playback options stay at their
  // natural height below it.
  left->addWidget(ListBox1, 1);
  left->addLayout(BuildPlaybackOptions(tab));
  row->addLayout(left);

  Panel1 = new QWidget(tab);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* grid = new QGridLayout(Panel1);
  grid->setContentsMargins(8, 0, 0, 0);
  Label2 = Label(Panel1, QStringLiteral("Label2"), QStringLiteral("Connect to Mobile Device for Photo Transfer"));
  Label2->setWordWrap(true);
  CMBUSERS = Named(new QComboBox(Panel1), QStringLiteral("CMBUSERS"), QStringLiteral("Remote Users"),
                   QStringLiteral("Users of Quillon on the Local Network"));
  ConnectBtn = Button(Panel1, QStringLiteral("ConnectBtn"), QStringLiteral("Connect"));
  Label9 = Label(Panel1, QStringLiteral("Label9"), QStringLiteral("Local User"));
  Edit6 = Named(new QLineEdit(Panel1), QStringLiteral("Edit6"), QStringLiteral("Local User"),
                QStringLiteral("The Name Other Users See"));
  Label9->setBuddy(Edit6);
  Label4 = Label(Panel1, QStringLiteral("Label4"), QStringLiteral("Save Received  Files in Folder: "));
  Label4->setWordWrap(true);
  Edit2 = Named(new QLineEdit(Panel1), QStringLiteral("Edit2"), QStringLiteral("Save Received Files in Folder:"),
                QStringLiteral("Double Click to Find Folder"));
  Label4->setBuddy(Edit2);
  // QLineEdit has no signal for a double click, so the window watches the field's events itself.
  Edit2->installEventFilter(this);
  CHKRMTSAVE = Named(new QCheckBox(QStringLiteral("Automatically Save Transfered Files to above Location"), Panel1),
                     QStringLiteral("CHKRMTSAVE"), QStringLiteral("Automatically Save Transfered Files to above Location"));
  CHKRMTSAVE->setEnabled(false);
  // It still has a row in the grid below, but a hidden widget takes up no room there.
  CHKRMTSAVE->hide();
  OpenReceivedChk = Named(new QCheckBox(QStringLiteral("Open Received Files"), Panel1), QStringLiteral("OpenReceivedChk"),
                          QStringLiteral("Open Received Files"),
                          QStringLiteral("Play a File from Another Device as Soon as it Arrives"));
  Label14 = Label(Panel1, QStringLiteral("Label14"), QStringLiteral("Grid Color"));
  CMBGRIDCLR = Named(new QComboBox(Panel1), QStringLiteral("CMBGRIDCLR"), QStringLiteral("Grid Color"));
  // Each entry carries its colour as a number beside its name. It is stored in 64 bits because an
  // opaque colour has its top byte at 255 and exceeds a signed 32-bit integer: springgreen is
  // 0xFF00FF7F, or 4278255487.
  for (const QString& name : QColor::colorNames())
    CMBGRIDCLR->addItem(Swatch(QColor(name)), name, QVariant::fromValue<qlonglong>(QColor(name).rgba()));
  // Looked up by name, so the starting colour does not depend on its place in Qt's list. The name
  // has to match an entry, since findText returns -1 otherwise and the box would show no choice.
  CMBGRIDCLR->setCurrentIndex(CMBGRIDCLR->findText(QStringLiteral("springgreen")));
  Label14->setBuddy(CMBGRIDCLR);
  for (QComboBox* c : {CMBUSERS, CMBGRIDCLR}) {
    // Under this policy the boxes are sized for eight characters instead of their longest entry,
    // so a long user name cannot widen the panel.
    c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    c->setMinimumContentsLength(8);
  }
  // The colour box asks for room for every colour's name
  // ("lightgoldenrodyellow") but can still shrink to eight letters, so
  // that it never holds the window wider.
  CMBGRIDCLR->setMinimumWidth(CMBGRIDCLR->minimumSizeHint().width());
  // Has to follow the line above: the size hints depend on the policy, and measured after this
  // change the minimum would cover the longest colour name.
  CMBGRIDCLR->setSizeAdjustPolicy(QComboBox::AdjustToContents);

  // Columns 0 and 1 hold the connection and file fields, column 2 the grid colour. Wide rows span
  // the first two, while the user box and its button share row 1.
  grid->addWidget(Label2, 0, 0, 1, 2);
  grid->addWidget(CMBUSERS, 1, 0);
  grid->addWidget(ConnectBtn, 1, 1);
  grid->addWidget(Label9, 2, 0, 1, 2);
  grid->addWidget(Edit6, 3, 0);
  grid->addWidget(Label4, 4, 0, 1, 2);
  grid->addWidget(Edit2, 5, 0, 1, 2);
  grid->addWidget(CHKRMTSAVE, 6, 0, 1, 2);
  grid->addWidget(OpenReceivedChk, 7, 0, 1, 2);
  grid->addWidget(Label14, 0, 2);
  grid->addWidget(CMBGRIDCLR, 1, 2);
  grid->setColumnStretch(0, 1); // the fields take the room the colour box leaves
  // Row 8 is empty and takes all spare height, which keeps rows 0 to 7 together at the top.
  grid->setRowStretch(8, 1);
  row->addWidget(Panel1, 1);

  connect(ListBox1, &QListWidget::itemClicked, this, &TMain1::ListBox1ItemClick);
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TMain1::ListBox1DblClick);
  // The signal activated is sent for a choice made by the user, not for setCurrentIndex, so
  // setting the colour from code does not run the handler.
  connect(CMBGRIDCLR, &QComboBox::activated, this, &TMain1::CMBGRIDCLRChange);
  return tab;
}

// Must run before BuildDesktop, which appends the track, subtitle and shortcut entries to this
// same menu. The toolbar's Menu button is not tied to it here; the lists and the video open it at
// the pointer.
void TMain1::BuildMenu() {
  PopupMenu1 = Named(new QMenu(this), QStringLiteral("PopupMenu1"), QStringLiteral("Menu"));
  // Returns the action so that the caller can connect it at once, as is done for Help at the end.
  auto item = [this](const char* Name, const QString& Caption) {
    QAction* a = PopupMenu1->addAction(Caption);
    a->setObjectName(QLatin1String(Name));
    return a;
  };
  item("mnuEditDesc", QStringLiteral("Edit Description"));
  PopupMenu1->addSeparator();
  item("MnuDelete", QStringLiteral("Delete"));
  item("mnuDelAll", QStringLiteral("Delete All"));
  PopupMenu1->addSeparator();
  item("MenuItem2", QStringLiteral("Sort by Name"));
  item("MenuItem3", QStringLiteral("Sort by Date"));
  PopupMenu1->addSeparator();
  BuildPlaylistMenu();
  PopupMenu1->addSeparator();
  connect(item("mnuHelp", QStringLiteral("Help")), &QAction::triggered, this, &TMain1::HelpBtnClick);
}
