// The program's entry: a window with the player's view, playing the medium
// named on the command line.
#include "decode/av_view.h"
#include "engine/av_player.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillon Media Player"));

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Quillon Media Player"));
  window.resize(960, 600);

  // Loading the media libraries can fail; the loader has already told the
  // user in a message box.
  std::unique_ptr<TAVPlayer> player;
  try {
    player = std::make_unique<TAVPlayer>();
  } catch (const std::exception&) {
    return 1;
  }
  auto* view = new TAVView(&window);
  view->SetPlayer(player.get());
  window.setCentralWidget(view);
  window.show();

  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    window.setWindowTitle(args.at(1) + QStringLiteral(" - Quillon Media Player"));
    try {
      player->OpenMovie(args.at(1), false, true);
      player->Play();
    } catch (const std::exception& e) {
      QMessageBox::warning(&window, QStringLiteral("Quillon Media Player"), QString::fromUtf8(e.what()));
    }
  }
  const int rc = QApplication::exec();
  player->CloseMovie();
  view->SetPlayer(nullptr);
  player.reset();
  return rc;
}
