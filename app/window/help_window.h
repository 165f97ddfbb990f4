// THelpWin1: the help window, a dialog window as screen readers see it. It
// shows one topic of the help text at a time, the one for the main window's
// active tab when it is shown, with Previous, Next and a contents list.
#pragma once

#include <QStringList>
#include <QDialog>

class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;

class THelpWin1 : public QDialog {
  Q_OBJECT
public:
  // MainWindow places the window; Tabs says which topic to show;
  // WebPages are opened each time the window is shown (none by default).
  THelpWin1(QWidget* MainWindow, QTabWidget* Tabs, QStringList WebPages);

  // Shows the window (FormShow runs on every showing).
  void ShowHelp();
  void ShowTopic(int Topic);

  QWidget* ToolBar1 = nullptr;
  QPushButton *PreviousBtn = nullptr, *NextBtn = nullptr, *ContentBtn = nullptr;
  QTextEdit* Memo1 = nullptr;
  QWidget* Panel1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPlainTextEdit* Memo2 = nullptr;

public slots:
  void ListBox1DblClick();
  void PreviousBtnClick();
  void NextBtnClick();
  void ContentBtnClick();
  void Memo1DblClick();

protected:
  void showEvent(QShowEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
  void FormShow();
  void OpenWebPages();

  QWidget* FMain;
  QTabWidget* FTabs;
  QStringList FWebPages;
};
