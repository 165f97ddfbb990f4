// Test entry: a GUI application on the offscreen platform, so that players,
// timers, views and the main-thread hand-over work as in the program; a
// QApplication for the widgets' tests (QUILLON_TEST_WIDGETS), a
// QGuiApplication for the layers below them.
#include "medialib/av_loader.h"

#ifdef QUILLON_TEST_WIDGETS
#include <QApplication>
using TTestApplication = QApplication;
#else
#include <QGuiApplication>
using TTestApplication = QGuiApplication;
#endif
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  // Sound goes nowhere: SDL's dummy driver needs no sound card.
  if (qgetenv("SDL_AUDIODRIVER").isEmpty())
    qputenv("SDL_AUDIODRIVER", "dummy");
  ::testing::InitGoogleTest(&argc, argv);
  TTestApplication app(argc, argv);
  // A failed load is the test's to report, not the log's.
  SetLoadErrorNotifier([](const std::string&) {});
  return RUN_ALL_TESTS();
}
