// The program's entry and its composition root: builds the folders, the
// player, the parts below the window (settings, lists, controllers), the
// main window over them, the help window and the session bus's player, wires
// SIGTERM and SIGINT to closing the window, and runs the event loop.
//
//   quillon [--data-home] [--theme NAME] [--timings] [FILE-OR-URL...]
//   quillon --help | --version
//
// --data-home starts in the user's data folder for the program
// (~/.local/share/quillon), as the desktop menu entry does; otherwise the
// current folder is the start folder. --theme NAME starts with that style
// from the styles folder (Qt itself takes -style and --style). The other
// arguments are the media to play, one after another ("file:" URLs are
// taken as the files they name). While a window started from the same
// folder runs, the media are handed to it and this start ends. --timings
// writes where the start spent its time to standard error.
#include "app/app_parts.h"
#include "app/desktop/instance_handover.h"
#include "app/desktop/keep_awake_dbus.h"
#include "app/desktop/mpris_service.h"
#include "app/desktop/startup_timings.h"
#include "app/desktop/unix_signals.h"
#include "app/settings/app_folders.h"
#include "app/settings/app_settings.h"
#include "app/settings/style_list.h"
#include "app/window/help_window.h"
#include "app/window/main_window.h"
#include "engine/av_player.h"
#include "engine/keep_awake.h"
#include "medialib/av_loader.h"
#include "medialib/library_preload.h"
#include "widgets/av_view.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>

namespace {

constexpr const char* Usage = "usage: quillon [--data-home] [--theme NAME] [--timings] [FILE-OR-URL...]\n"
                              "       quillon --help | --version\n";

struct TArguments {
  bool DataHome = false;
  QString Style;
  QStringList Files;
  QString Error;
};

// A medium named on the command line: a "file:" URL (as desktop menus pass
// them) is the file it names; anything else stays as given.
QString MediumArgument(const QString& Arg) {
  if (Arg.startsWith(QLatin1String("file:"))) {
    const QUrl url(Arg);
    if (url.isLocalFile())
      return url.toLocalFile();
  }
  return Arg;
}

TArguments ParseArguments(const QStringList& Args) {
  TArguments a;
  bool options = true;
  for (int i = 1; i < Args.size(); ++i) {
    const QString& arg = Args[i];
    if (options && arg == QLatin1String("--")) {
      options = false;
    } else if (options && arg == QLatin1String("--data-home")) {
      a.DataHome = true;
    } else if (options && arg == QLatin1String("--timings")) {
      // Read before the application starts (TimingsAsked).
    } else if (options && arg == QLatin1String("--theme") && i + 1 < Args.size()) {
      a.Style = Args[++i];
    } else if (options && arg.startsWith(QLatin1String("--"))) {
      a.Error = QStringLiteral("unknown option %1").arg(arg);
    } else {
      a.Files << MediumArgument(arg);
    }
  }
  return a;
}

// --help and --version answer before anything else starts (no display
// needed); true when one of them was given.
bool AnswerInformationOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      return false;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("Quillon Media Player: plays video, music, pictures and internet radio.\n\n%s\n"
                  "  --data-home   start in ~/.local/share/quillon (as the desktop menu does)\n"
                  "  --theme NAME  start with the style NAME from the styles folder\n"
                  "  --timings     write where the start spent its time to standard error\n"
                  "  --help        show this text\n"
                  "  --version     show the version\n",
                  Usage);
      return true;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("quillon %s\n", QUILLON_VERSION);
      return true;
    }
  }
  return false;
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
  // Transfers and pictures allocate and free blocks of a few hundred KiB
  // all the time. glibc's defaults map each such block afresh or give the
  // top of the heap back after each free, so every block is faulted in
  // page by page again (a TLS transfer ran at a tenth of its speed). Fixed
  // thresholds keep blocks up to 4 MiB on the heap and up to 8 MiB of free
  // heap top for reuse.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
  if (AnswerInformationOption(argc, argv))
    return 0;
  // The media libraries load while Qt starts; the player waits for them
  // (and reports what could not be loaded).
  const TAVLibraryPreload libraries;
  TStartupTimings timings(TimingsAsked(argc, argv));
  QApplication app(argc, argv);
  timings.Mark(QStringLiteral("Qt application"));
  QApplication::setApplicationName(QStringLiteral("quillon"));
  // No display name: the desktop would append it to every window's title
  // ("Quillon Media Player - PATH — Quillon Media Player"); the titles name
  // the program themselves.
  QApplication::setDesktopFileName(QStringLiteral("quillon"));
  // What the engine leaves to the desktop: a media library that cannot be
  // loaded is shown in a message box (logged when it fails off the UI
  // thread), and playing keeps the session's screen saver away.
  SetLoadErrorNotifier([](const std::string& Text) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
      QMessageBox::critical(nullptr, QStringLiteral("Quillon Media Player"), QString::fromStdString(Text));
    else
      qWarning("quillon: %s", Text.c_str());
  });
  SetUserActivityHandler(DeclareUserActivityOnSessionBus);

  // A signal closes whatever is open: the main window (which saves the
  // options and pauses the player) or a message box before it exists.
  TUnixSignals unixSignals;
  QObject::connect(&unixSignals, &TUnixSignals::Received, &app, [] {
    QApplication::closeAllWindows();
    QCoreApplication::quit();
  });

  const TArguments args = ParseArguments(QApplication::arguments());
  if (!args.Error.isEmpty()) {
    std::fprintf(stderr, "quillon: %s\n%s", qPrintable(args.Error), Usage);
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
  timings.Mark(QStringLiteral("folders"));

  // Media for a window already running from this folder go to it.
  TInstanceHandOver handOver(QDBusConnection::sessionBus(), folders.HelpPath);
  QStringList handed; // local files by their whole path, whatever folder they were named from
  for (const QString& f : args.Files)
    handed << (QFileInfo::exists(f) ? QFileInfo(f).absoluteFilePath() : f);
  if (!handOver.Claim() && !handed.isEmpty() && handOver.HandOver(handed)) {
    std::printf("quillon: handed to the window already running from %s\n", qPrintable(folders.HelpPath));
    return 0;
  }
  timings.Mark(QStringLiteral("session bus hand-over"));

  std::unique_ptr<TAVPlayer> player;
  try {
    player = std::make_unique<TAVPlayer>();
  } catch (const std::exception&) {
    return 1; // the loader has told the user
  }
  player->SetVolume(1.0);
  player->SetLogLevel(llError);
  player->SetClockType(clAudio);
  timings.Mark(QStringLiteral("player and media libraries"));

  int rc = 0;
  {
    std::unique_ptr<TAppParts> parts;
    std::unique_ptr<TMain1> window;
    try {
      parts = std::make_unique<TAppParts>(folders, player.get());
      if (!args.Style.isEmpty()) {
        if (StartStyleName(folders.StylePath, args.Style, folders.UserStylePath) != args.Style)
          std::fprintf(stderr, "quillon: the style %s is not in %s\n", qPrintable(args.Style), qPrintable(folders.StylePath));
        else
          parts->Settings.StyleName = args.Style;
      }
      timings.Mark(QStringLiteral("data files and controllers"));
      const QString parmFile = parts->StartCommandLineOpen(args.Files.size() == 1 ? args.Files.first() : QString());
      window = std::make_unique<TMain1>(*parts, parmFile);
      timings.Mark(QStringLiteral("window built"));
    } catch (const std::exception& e) {
      return StartFailure(QString::fromUtf8(e.what()));
    }
    TPlaybackController& playback = parts->Playback;
    // The help window, and the player on the session bus for media keys and
    // desktop widgets (without a session bus the program goes on without
    // it), once the window's start is done: after the first picture of a
    // medium named here.
    std::unique_ptr<THelpWin1> help;
    std::unique_ptr<TMprisService> mpris;
    QObject::connect(
        window.get(), &TMain1::StartFinished, window.get(),
        [&] {
          help = std::make_unique<THelpWin1>(window.get(), window->TabControl1,
                                             TAppSettings(folders.RootPath).HelpWebPages());
          window->SetHelpWindow(help.get());
          mpris = std::make_unique<TMprisService>(&parts->Desktop);
          mpris->Register(QDBusConnection::sessionBus());
        },
        Qt::SingleShotConnection);
    // A second start's media play here, each with its History entry.
    handOver.SetReceiver([w = window.get(), &playback](const QStringList& Files) {
      playback.OpenSelection(Files);
      w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
      w->raise();
      w->activateWindow();
    });
    if (timings.Enabled()) {
      // The report comes with the first picture; without a medium, once the
      // event loop runs. (Set before anything opens: the player reads its
      // events on its threads.)
      QTimer::singleShot(0, window.get(), [&timings, &args] {
        timings.Mark(QStringLiteral("event loop"));
        if (args.Files.isEmpty())
          timings.Print();
      });
      QObject::connect(&playback, &TPlaybackController::Opened, window.get(),
                       [&timings] { timings.Mark(QStringLiteral("medium opened")); });
      QObject::connect(&playback, &TPlaybackController::OpenFailed, window.get(), [&timings] { timings.Print(); });
      // The picture as the window paints it (a handler of the player's own
      // would have the pictures made for it, the slower way).
      QObject::connect(
          window->AVView1, &TAVView::PicturePainted, window.get(),
          [&timings] {
            timings.Mark(QStringLiteral("first picture"));
            timings.Print();
          },
          Qt::SingleShotConnection);
    }
    window->show();
    timings.Mark(QStringLiteral("window shown"));
    if (args.Files.size() > 1)
      QTimer::singleShot(0, window.get(), [&playback, files = args.Files] { playback.OpenSelection(files); });
    rc = QApplication::exec();
    timings.Print(); // what there is, when no picture came
    handOver.SetReceiver(nullptr);
    window->SetHelpWindow(nullptr);
  }
  player->CloseMovie();
  return rc;
}
