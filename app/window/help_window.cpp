/*
 * Shows one help topic at a time as centred, read-only text. Every show goes through FormShow,
 * which selects the first row of the contents list, shows the topic for the main window's current
 * tab and opens the web pages. After that the list drives the text: Previous and Next move its
 * current row and then take the same path as a double-click on it, ListBox1DblClick to ShowTopic.
 * Rows and tabs count from 0, topics from 1. The toolbar buttons are in no layout, so resizeEvent
 * places those that depend on the width.
 */
#include "app/window/help_window.h"

#include "app/help/help_text.h"

#include <QDesktopServices>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

THelpWin1::THelpWin1(QWidget* MainWindow, QTabWidget* Tabs, QStringList WebPages)
    : QDialog(MainWindow, Qt::Window), FMain(MainWindow), FTabs(Tabs), FWebPages(std::move(WebPages)) {
  setObjectName(QStringLiteral("HelpWin1"));
  setWindowTitle(QStringLiteral("Quillon Media Player Help"));
  setAccessibleName(windowTitle());
  // A hidden widget gets its resize event only when shown, so resizeEvent finds the buttons
  // already made.
  resize(436, 456);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  ToolBar1 = new QWidget(this);
  ToolBar1->setObjectName(QStringLiteral("HelpToolBar1"));
  ToolBar1->setAccessibleName(QStringLiteral("Toolbar"));
  ToolBar1->setFixedHeight(40);
  auto button = [this](const char* Name, const QString& Caption) {
    auto* b = new QPushButton(Caption, ToolBar1);
    b->setObjectName(QLatin1String(Name));
    b->setAccessibleName(Caption);
    // At least 80 wide, and wider when the caption needs it.
    b->resize(std::max(80, b->sizeHint().width()), 26);
    return b;
  };
  PreviousBtn = button("PreviousBtn", QStringLiteral("Previous"));
  NextBtn = button("NextBtn", QStringLiteral("Next"));
  ContentBtn = button("ContentBtn", QStringLiteral("Contents"));
  // The caption later changes to "Contents Off" without another resize, so this width has to serve
  // both.
  ContentBtn->resize(std::max(110, ContentBtn->sizeHint().width()), 26);
  PreviousBtn->move(10, 7);
  column->addWidget(ToolBar1);

  Memo1 = new QTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setAccessibleName(QStringLiteral("Help Text"));
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QTextEdit::WidgetWidth);
  QTextOption centred(Qt::AlignHCenter);
  centred.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  Memo1->document()->setDefaultTextOption(centred);
  // Mouse events of a scrolling widget arrive at its viewport, not at Memo1 itself.
  Memo1->viewport()->installEventFilter(this);
  column->addWidget(Memo1, 1);

  // A child of Memo1 outside any layout: it floats over the text, and opening it does not reflow
  // the topic.
  Panel1 = new QWidget(Memo1);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setGeometry(10, 10, 132, 91);
  auto* panel = new QVBoxLayout(Panel1);
  panel->setContentsMargins(0, 0, 0, 0);
  ListBox1 = new QListWidget(Panel1);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox1->setAccessibleName(QStringLiteral("Contents"));
  ListBox1->addItems(HelpContents());
  panel->addWidget(ListBox1);
  Panel1->hide();

  Memo2 = new QPlainTextEdit(this);
  Memo2->setObjectName(QStringLiteral("Memo2"));
  Memo2->setPlainText(HelpLines().join(QLatin1Char('\n')));
  Memo2->hide();

  connect(PreviousBtn, &QPushButton::clicked, this, &THelpWin1::PreviousBtnClick);
  connect(NextBtn, &QPushButton::clicked, this, &THelpWin1::NextBtnClick);
  connect(ContentBtn, &QPushButton::clicked, this, &THelpWin1::ContentBtnClick);
  // The item is made current first because ListBox1DblClick reads the current row, not the item
  // clicked.
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* Item) {
    ListBox1->setCurrentItem(Item);
    ListBox1DblClick();
  });
  // FormCreate: beside the main window.
  if (FMain)
    move(FMain->x() + 10, std::max(0, FMain->y() - 10));
}

void THelpWin1::ShowHelp() {
  // show() on a visible window sends no show event, so the refresh is called here; a hidden window
  // gets it from showEvent.
  if (isVisible())
    FormShow();
  show();
  raise();
  activateWindow();
}

void THelpWin1::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  FormShow();
}

void THelpWin1::FormShow() {
  ListBox1->setCurrentRow(0);
  // The third tab has index 2 and gives topic 3; without tabs it is topic 1.
  ShowTopic(FTabs ? FTabs->currentIndex() + 1 : 1);
  OpenWebPages();
}

void THelpWin1::ShowTopic(int Topic) {
  // Cleared first, so a topic without lines leaves an empty page and not the previous text.
  Memo1->clear();
  const QStringList lines = HelpTopic(Topic);
  if (!lines.isEmpty())
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

// Only pages that are set are opened, through the desktop's handler for web
// addresses.
void THelpWin1::OpenWebPages() {
  for (const QString& page : FWebPages)
    QDesktopServices::openUrl(QUrl(page));
}

void THelpWin1::ListBox1DblClick() {
  const int row = ListBox1->currentRow();
  // The row is -1 when nothing is selected.
  if (row >= 0)
    ShowTopic(row + 1);
}

void THelpWin1::PreviousBtnClick() {
  const int row = ListBox1->currentRow();
  if (row >= 1) {
    ListBox1->setCurrentRow(row - 1);
    ListBox1DblClick();
  }
}

void THelpWin1::NextBtnClick() {
  const int row = ListBox1->currentRow();
  // Stops at the last row. With nothing selected, row -1 leads to the first row, and an empty list
  // is left alone since -1 is not below -1.
  if (row < ListBox1->count() - 1) {
    ListBox1->setCurrentRow(row + 1);
    ListBox1DblClick();
  }
}

void THelpWin1::ContentBtnClick() {
  if (Panel1->isVisible()) {
    Panel1->hide();
    ContentBtn->setText(QStringLiteral("Contents"));
  } else {
    ContentBtn->setText(QStringLiteral("Contents Off"));
    Panel1->show();
    Panel1->raise();
  }
  // Keeps the name screen readers announce in step with the caption.
  ContentBtn->setAccessibleName(ContentBtn->text());
}

void THelpWin1::Memo1DblClick() {
  QFont font = Memo1->font();
  font.setPointSizeF(font.pointSizeF() + 1);
  Memo1->setFont(font);
}

void THelpWin1::resizeEvent(QResizeEvent* Event) {
  QDialog::resizeEvent(Event);
  // At a width of 436, a 110 wide button starts at 296, and an 80 wide Next at 218 - 40 - 10 =
  // 168.
  ContentBtn->move(width() - ContentBtn->width() - 30, 7);
  NextBtn->move(qRound(width() / 2.0) - qRound(NextBtn->width() / 2.0) - 10, 7);
}

bool THelpWin1::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == Memo1->viewport() && Event->type() == QEvent::MouseButtonDblClick) {
    Memo1DblClick();
    // Taken here, so the text widget does not also select the word under the pointer.
    return true;
  }
  return QDialog::eventFilter(Watched, Event);
}
