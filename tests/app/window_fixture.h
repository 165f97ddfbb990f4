// A main window for the tests of its tabs, built as the program builds it,
// with or without a player, and helpers that drive it as a person would.
#pragma once

#include "app/library/media_list_model.h"
#include "app/window/main_window.h"
#include "engine/av_player.h"
#include "tests/app/app_fixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

struct TTestWindow {
  std::unique_ptr<TAVPlayer> Player;
  std::unique_ptr<TMain1> Main;

  explicit TTestWindow(const TStartFolder& Start, bool WithPlayer = false) {
    EXPECT_EQ(Start.Folders.Prepare(), QString());
    if (WithPlayer)
      Player = std::make_unique<TAVPlayer>();
    Main = std::make_unique<TMain1>(Start.Folders, Player.get(), QString());
    Main->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(Main.get()));
    WaitForLists();
  }

  // Until both lists have been read in their order.
  void WaitForLists() {
    for (QTableView* grid : {Main->StringGrid1, Main->StringGrid2}) {
      auto* m = static_cast<TMediaListModel*>(grid->model());
      EXPECT_TRUE(QTest::qWaitFor([m] { return !m->Loading(); }, 10000));
    }
  }
  ~TTestWindow() {
    Main->close();
    Main.reset();
    if (Player)
      Player->CloseMovie();
  }

  void ClickTab(int Index) {
    QTabBar* bar = Main->TabControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Index).center());
    ASSERT_EQ(Main->TabControl1->currentIndex(), Index);
  }

  // The centre of a grid's cell, scrolled into view.
  static QPoint CellCentre(QTableView* Grid, int Row, int Column) {
    auto* model = static_cast<TMediaListModel*>(Grid->model());
    EXPECT_TRUE(QTest::qWaitFor([model] { return !model->Loading(); }, 10000));
    const QModelIndex cell = Grid->model()->index(Row, Column);
    Grid->scrollTo(cell);
    return Grid->visualRect(cell).center();
  }

  // Selects Row of Grid with a click on its Name, opens the pop-up menu over
  // it and clicks the item named Item.
  void ChooseFromMenu(QTableView* Grid, int Row, const char* Item) {
    const QPoint at = CellCentre(Grid, Row, 1);
    QTest::mouseClick(Grid->viewport(), Qt::LeftButton, {}, at);
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, Grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Grid->viewport(), &menuEvent);
    QMenu* menu = Main->PopupMenu1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 2000)) << "the pop-up menu opens";
    QAction* action = menu->findChild<QAction*>(QLatin1String(Item));
    ASSERT_NE(action, nullptr) << Item;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    EXPECT_FALSE(menu->isVisible());
  }
};

// Answers the next question box with Button once it shows (within 5 s);
// its text goes to *Asked when given.
inline void AnswerNextQuestion(QMessageBox::StandardButton Button, QString* Asked = nullptr) {
  auto* poll = new QTimer(qApp);
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, Button, Asked] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box) {
      if (Asked)
        *Asked = box->text();
      box->button(Button)->click();
    }
    if (box || ++*tries > 500) {
      poll->stop();
      poll->deleteLater();
    }
  });
  poll->start(10);
}
