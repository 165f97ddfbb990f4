// Test entry: a QApplication on the offscreen platform, so that players,
// timers, views and the main-thread hand-over work as in the program.
#include "engine/main_thread_sync.h"
#include "medialib/av_loader.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Sound goes nowhere: SDL's dummy driver needs no sound card.
  if (qgetenv("SDL_AUDIODRIVER").isEmpty())
    qputenv("SDL_AUDIODRIVER", "dummy");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  // A test never waits on a modal message box.
  SetLoadErrorNotifier(nullptr);
  // Hand-over tests run without a player, which would otherwise make this.
  PrepareSynchronize();
  return RUN_ALL_TESTS();
}
