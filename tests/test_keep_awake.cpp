// Keeping the screen awake is the host's: the engine calls the handler the
// host set, and without one says once in the log that nothing holds the
// screen saver off.
#include "engine/keep_awake.h"

#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> GLogged;

void Record(QtMsgType, const QMessageLogContext&, const QString& Text) { GLogged.push_back(Text.toStdString()); }

TEST(KeepAwake, TheHostsHandlerRunsAndWithoutOneTheLogSaysSoOnce) {
  GLogged.clear();
  const QtMessageHandler previous = qInstallMessageHandler(Record);
  SetUserActivityHandler(nullptr);
  DeclareUserActivity();
  DeclareUserActivity();
  int calls = 0;
  SetUserActivityHandler([&calls] { ++calls; });
  DeclareUserActivity();
  SetUserActivityHandler(nullptr);
  qInstallMessageHandler(previous);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(GLogged.size(), 1u);
  EXPECT_NE(GLogged[0].find("screen saver is not held off"), std::string::npos) << GLogged[0];
}

} // namespace
