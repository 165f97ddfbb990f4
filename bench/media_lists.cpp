// Favorites and History with many entries: program start to the main window
// shown, "Sort by Name", scrolling to the last row, and the memory the
// entries cost.
//
//   quillon_bench_media_lists make DIR COUNT
//       makes DIR/DataFiles/Favorites.cds and History.cds with COUNT entries
//       each (distinct paths in Favorites, repeats in History, as plays do)
//   quillon_bench_media_lists measure DIR RUNS
//       starts the window in DIR RUNS times (a new process each) and prints
//       the medians: start_to_shown_ms, start_to_lists_ms (both grids
//       filled), sort_name_{favorites,history}_ms (menu item to the grid
//       painted in the new order), scroll_last_{favorites,history}_ms,
//       peak_rss_mb
//   quillon_bench_media_lists window DIR
//       one such start (what "measure" runs)
//
// The window is made as the program makes it (player, folders, options,
// style), on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "app/library/media_list_model.h"
#include "app/library/media_list_store.h"
#include "app/window/main_window.h"
#include "bench/bench_common.h"
#include "engine/av_player.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTableView>
#include <QWindow>

#include <map>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: quillon_bench_media_lists make DIR COUNT | measure DIR RUNS | window DIR\n");
  return 2;
}

TAppFolders FoldersIn(const QString& Dir) {
  return TAppFolders::ForStartFolder(QDir(Dir).absolutePath(), QStringLiteral(QUILLON_APP_DIR));
}

int Make(const QString& Dir, int Count) {
  QDir().mkpath(Dir);
  const TAppFolders folders = FoldersIn(Dir);
  if (const QString error = folders.Prepare(); !error.isEmpty()) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  const QDateTime start(QDate(2021, 1, 1), QTime(8, 0));
  for (const char* table : {"Favorites", "History"}) {
    const QString file = folders.DataFile(QLatin1String(table) + QStringLiteral(".cds"));
    QFile::remove(file);
    TMediaListStore store(file, QLatin1String(table));
    store.Open();
    const bool history = QLatin1String(table) == QLatin1String("History");
    store.File().Write([&](QSqlDatabase& db) {
      QSqlQuery q(db);
      q.prepare(QStringLiteral("INSERT INTO %1 (Name, Description, Path, Type, DateAdded) VALUES (?, ?, ?, ?, ?)")
                    .arg(store.File().QuotedTable()));
      uint32_t state = 7u;
      for (int i = 0; i < Count; ++i) {
        state = state * 1664525u + 1013904223u;
        // History plays some media again and again; Favorites hold each once.
        const uint32_t medium = history ? state % static_cast<uint32_t>(Count / 4 + 1) : static_cast<uint32_t>(i);
        const char* ext = medium % 3 == 0 ? "mkv" : medium % 3 == 1 ? "mp4" : "mp3";
        const QString path = QStringLiteral("/home/user/Media/%1/clip %2 take %3.%4")
                                 .arg(medium % 97)
                                 .arg((medium * 2654435761u) % 1000003u, 7, 10, QLatin1Char('0'))
                                 .arg(medium)
                                 .arg(QLatin1String(ext));
        const TMediaEntry e = TMediaListStore::EntryFor(path, start.addSecs(i * 600LL));
        for (const QString* v : {&e.Name, &e.Description, &e.Path, &e.Type, &e.DateAdded})
          q.addBindValue(*v);
        if (!q.exec())
          return false;
      }
      return true;
    });
    std::fprintf(stderr, "%s: %d entries\n", qPrintable(file), store.Count());
  }
  return 0;
}

double PeakRssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly))
    return NAN;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return NAN;
}

bool Loaded(const QTableView* Grid) {
  return !static_cast<const TMediaListModel*>(Grid->model())->Loading();
}

// "Sort by Name" on the list of Tab until its grid is painted in that order.
double SortByName(TMain1& W, QWidget* Tab, QTableView* Grid) {
  W.TabControl1->setCurrentWidget(Tab);
  QCoreApplication::processEvents();
  QAction* item = W.PopupMenu1->findChild<QAction*>(QStringLiteral("MenuItem2"));
  const double t0 = bench::NowMs();
  item->trigger();
  bench::WaitUntil([Grid] { return Loaded(Grid); }, 30000);
  Grid->viewport()->repaint();
  return bench::NowMs() - t0;
}

// Ctrl+End in the grid, until the last row is painted.
double ScrollToLast(QTableView* Grid) {
  Grid->setFocus();
  const double t0 = bench::NowMs();
  QKeyEvent press(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
  QApplication::sendEvent(Grid, &press);
  Grid->viewport()->repaint();
  const double ms = bench::NowMs() - t0;
  if (Grid->currentIndex().row() != Grid->model()->rowCount() - 1)
    std::fprintf(stderr, "the last row was not reached\n");
  return ms;
}

int Window(QApplication& App, const QString& Dir) {
  const TAppFolders folders = FoldersIn(Dir);
  if (!folders.Prepare().isEmpty())
    return 1;
  TAVPlayer player;
  player.SetVolume(1.0);
  player.SetLogLevel(llError);
  {
    TMain1 w(folders, &player, QString());
    w.show();
    if (!bench::WaitUntil([&] { return w.windowHandle() && w.windowHandle()->isExposed(); }, 10000))
      return 1;
    std::printf("shown\n");
    std::fflush(stdout);
    bench::WaitUntil([&] { return Loaded(w.StringGrid1) && Loaded(w.StringGrid2); }, 30000);
    std::printf("lists\n");
    std::fflush(stdout);
    bench::Report("sort_name_favorites_ms", SortByName(w, w.TabItem2, w.StringGrid1));
    bench::Report("scroll_last_favorites_ms", ScrollToLast(w.StringGrid1));
    bench::Report("sort_name_history_ms", SortByName(w, w.TabItem3, w.StringGrid2));
    bench::Report("scroll_last_history_ms", ScrollToLast(w.StringGrid2));
    bench::Report("rows", w.StringGrid1->model()->rowCount() + w.StringGrid2->model()->rowCount());
    w.close();
  }
  App.processEvents();
  bench::Report("peak_rss_mb", PeakRssMb());
  return 0;
}

int Measure(const QString& Dir, int Runs) {
  std::map<std::string, std::vector<double>> figures;
  for (int r = 0; r < Runs; ++r) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const double t0 = bench::NowMs();
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("window"), Dir});
    QByteArray out;
    bool shown = false, lists = false;
    while (child.waitForReadyRead(30000)) {
      out += child.readAllStandardOutput();
      if (!shown && out.startsWith("shown\n")) {
        shown = true;
        figures["start_to_shown_ms"].push_back(bench::NowMs() - t0);
      }
      if (!lists && out.startsWith("shown\nlists\n")) {
        lists = true;
        figures["start_to_lists_ms"].push_back(bench::NowMs() - t0);
      }
    }
    child.waitForFinished(30000);
    out += child.readAllStandardOutput();
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
      std::fprintf(stderr, "the window run failed\n");
      return 1;
    }
    for (const QByteArray& line : out.split('\n')) {
      const QList<QByteArray> kv = line.split(' ');
      if (kv.size() == 2)
        figures[kv[0].toStdString()].push_back(kv[1].toDouble());
    }
  }
  for (const auto& [name, values] : figures)
    bench::Report(name.c_str(), bench::Median(values));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  bench::QuietEnvironment();
  QApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() == 4 && args[1] == QLatin1String("make"))
    return Make(args[2], args[3].toInt());
  if (args.size() == 4 && args[1] == QLatin1String("measure"))
    return Measure(args[2], std::max(1, args[3].toInt()));
  if (args.size() == 3 && args[1] == QLatin1String("window"))
    return Window(app, args[2]);
  return Usage();
}
