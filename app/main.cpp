// The program's entry: builds the folders, the player, the main window and
// the help window, wires SIGTERM and SIGINT to closing the window, and runs
// the event loop.
//
//   quillon [--data-home] [--theme NAME] [FILE-OR-URL]
//
// --data-home starts in the user's data folder for the program
// (~/.local/share/quillon), as the desktop menu entry does; otherwise the
// current folder is the start folder. --theme NAME starts with that style
// from the styles folder (Qt itself takes -style and --style). The last
// other argument is the medium to play.
#include "app/desktop/mpris_service.h"
#include "app/desktop/unix_signals.h"
#include "app/settings/app_folders.h"
#include "app/settings/app_settings.h"
#include "app/window/help_window.h"
#include "app/window/main_window.h"
#include "engine/av_player.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct TArguments {
  bool DataHome = false;
  QString Style;
  QString File;
  QString Error;
};

TArguments ParseArguments(const QStringList& Args) {
  TArguments a;
  bool options = true;
  for (int i = 1; i < Args.size(); ++i) {
    const QString& arg = Args[i];
    if (options && arg == QLatin1String("--")) {
      options = false;
    } else if (options && arg == QLatin1String("--data-home")) {
      a.DataHome = true;
    } else if (options && arg == QLatin1String("--theme") && i + 1 < Args.size()) {
      a.Style = Args[++i];
    } else if (options && arg.startsWith(QLatin1String("--"))) {
      a.Error = QStringLiteral("unknown option %1").arg(arg);
    } else {
      a.File = arg;
    }
  }
  return a;
}

// A failure before the window exists: said on stderr and in a dialog.
int StartFailure(const QString& Message) {
  std::fprintf(stderr, "quillon: %s\n", qPrintable(Message));
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Quillon Media Player"), Message, QMessageBox::Ok);
  box.setObjectName(QStringLiteral("StartFailure"));
  box.exec();
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  // SDL would otherwise turn SIGTERM and SIGINT into quit events nobody
  // reads; the program handles them itself.
  setenv("SDL_NO_SIGNAL_HANDLERS", "1", 1);
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("quillon"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillon Media Player"));
  QApplication::setDesktopFileName(QStringLiteral("quillon"));

  // A signal closes whatever is open: the main window (which saves the
  // options and pauses the player) or a message box before it exists.
  TUnixSignals unixSignals;
  QObject::connect(&unixSignals, &TUnixSignals::Received, &app, [] {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  });

  const TArguments args = ParseArguments(QApplication::arguments());
  if (!args.Error.isEmpty()) {
    std::fprintf(stderr, "quillon: %s\nusage: quillon [--data-home] [--theme NAME] [FILE-OR-URL]\n", qPrintable(args.Error));
    return 2;
  }
  if (args.DataHome) {
    const QString home = DesktopStartFolder();
    if (home.isEmpty() || !QDir::setCurrent(home))
      return StartFailure(QStringLiteral("The data folder ~/.local/share/quillon cannot be created."));
  }
  const TAppFolders folders = TAppFolders::ForStartFolder(QDir::currentPath(), QApplication::applicationDirPath());
  const QString folderError = folders.Prepare();
  if (!folderError.isEmpty())
    return StartFailure(folderError);

  std::unique_ptr<TAVPlayer> player;
  try {
    player = std::make_unique<TAVPlayer>();
  } catch (const std::exception&) {
    return 1; // the loader has told the user
  }
  player->SetVolume(1.0);
  player->SetLogLevel(llError);
  player->SetClockType(clAudio);

  int rc = 0;
  {
    std::unique_ptr<TMain1> window;
    try {
      window = std::make_unique<TMain1>(folders, player.get(), args.File);
    } catch (const std::exception& e) {
      return StartFailure(QString::fromUtf8(e.what()));
    }
    if (!args.Style.isEmpty()) {
      window->STYLE_NAME = args.Style;
      window->ApplyStyle(args.Style);
    }
    THelpWin1 help(window.get(), window->TabControl1, TAppSettings(folders.RootPath).HelpWebPages());
    window->SetHelpWindow(&help);
    // The player on the session bus, for media keys and desktop widgets;
    // without a session bus the program goes on without it.
    TMprisService mpris(window->MprisHost());
    mpris.Register(QDBusConnection::sessionBus());
    window->show();
    rc = QApplication::exec();
    window->SetHelpWindow(nullptr);
  }
  player->CloseMovie();
  return rc;
}
