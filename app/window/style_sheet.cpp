#include "app/window/style_sheet.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

namespace {

// Qt reports a style sheet it cannot parse only as a warning; the check
// listens for it while a hidden probe widget is polished with the sheet.
bool ParseFailed = false;
QtMessageHandler PreviousHandler = nullptr;

void ListenForParseWarning(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && Message.startsWith(QLatin1String("Could not parse")))
    ParseFailed = true;
  else if (PreviousHandler)
    PreviousHandler(Type, Context, Message);
}

} // namespace

bool StyleSheetParses(const QString& Text) {
  ParseFailed = false;
  PreviousHandler = qInstallMessageHandler(ListenForParseWarning);
  {
    QWidget probe;
    probe.setStyleSheet(Text);
    probe.ensurePolished();
  }
  qInstallMessageHandler(PreviousHandler);
  PreviousHandler = nullptr;
  return !ParseFailed;
}

bool ApplyStyleSheetFile(const QString& Path) {
  QFile file(Path);
  if (Path.isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
    return false;
  // A style file is a few kilobytes; anything far larger is not one.
  if (file.size() > 1024 * 1024)
    return false;
  const QString text = QString::fromUtf8(file.readAll());
  if (!StyleSheetParses(text))
    return false;
  qApp->setStyleSheet(text);
  return true;
}
