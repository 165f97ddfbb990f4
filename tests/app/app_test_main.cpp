// Entry of the application's tests: a QApplication on the offscreen
// platform, sound to SDL's dummy driver.
#include "medialib/av_loader.h"
#include "tests/test_paths.h"
#include "tests/app/app_fixture.h"

#include <QApplication>
#include <gtest/gtest.h>

QString ShippedStylesDir() { return QString::fromUtf8(QUILLON_STYLES_DIR); }

int main(int argc, char** argv) {
  if (qgetenv("QT_QPA_PLATFORM").isEmpty())
    qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qgetenv("SDL_AUDIODRIVER").isEmpty())
    qputenv("SDL_AUDIODRIVER", "dummy");
  // Windows shown by the tests announce themselves only to the addresses a
  // test gives them, never by broadcast on the machine's networks.
  qputenv("QUILLON_SHARE_BROADCAST", "0");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  SetLoadErrorNotifier(nullptr);
  return RUN_ALL_TESTS();
}
