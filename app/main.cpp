// The program's entry: the main window with its player, opening the medium
// named on the command line.
#include "engine/av_player.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillon Media Player"));

  QMainWindow window;
  window.setWindowTitle(QStringLiteral("Quillon Media Player"));
  window.resize(960, 600);
  auto* info = new QLabel(&window);
  info->setAlignment(Qt::AlignCenter);
  info->setWordWrap(true);
  window.setCentralWidget(info);

  // Loading the media libraries can fail; the loader has already told the
  // user in a message box.
  std::unique_ptr<TAVPlayer> player;
  try {
    player = std::make_unique<TAVPlayer>();
  } catch (const std::exception&) {
    return 1;
  }
  window.show();

  const QStringList args = QApplication::arguments();
  if (args.size() > 1) {
    try {
      player->OpenMovie(args.at(1), false, true);
      player->Play();
      info->setText(args.at(1) + "\n\n" + player->Metadatas().join('\n'));
    } catch (const std::exception& e) {
      QMessageBox::warning(&window, window.windowTitle(), QString::fromUtf8(e.what()));
    }
  } else {
    info->setText(QStringLiteral("Quillon Media Player"));
  }
  const int rc = QApplication::exec();
  player.reset();
  return rc;
}
