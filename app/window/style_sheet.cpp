#include "app/window/style_sheet.h"

#include <QApplication>
#include <QWidget>

#include <atomic>

namespace {

// Qt reports a style sheet it cannot parse only as a warning; the check
// listens for it while a hidden probe widget is polished with the sheet.
// Other threads may log meanwhile, so both are atomic: ParseFailed is set by
// whichever thread logs, PreviousHandler written by the main thread only.
std::atomic<bool> ParseFailed{false};
std::atomic<QtMessageHandler> PreviousHandler{nullptr};

void ListenForParseWarning(QtMsgType Type, const QMessageLogContext& Context, const QString& Message) {
  if (Type == QtWarningMsg && Message.startsWith(QLatin1String("Could not parse")))
    ParseFailed = true;
  else if (const QtMessageHandler previous = PreviousHandler.load())
    previous(Type, Context, Message);
}

} // namespace

bool StyleSheetParses(const QString& Text) {
  ParseFailed = false;
  // Messages between the two calls go to Qt's default output.
  PreviousHandler = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(ListenForParseWarning);
  {
    QWidget probe;
    probe.setStyleSheet(Text);
    probe.ensurePolished();
  }
  qInstallMessageHandler(PreviousHandler.exchange(nullptr));
  return !ParseFailed;
}

bool ApplyStyleSheetText(const QString& Text) {
  if (Text.isNull())
    return false;
  // The same sheet again would only polish every widget anew.
  if (Text == qApp->styleSheet())
    return true;
  if (!StyleSheetParses(Text))
    return false;
  qApp->setStyleSheet(Text);
  return true;
}
