// Routing of library log lines to the logger registered for the emitting
// thread.
#include "engine/av_player.h"
#include "medialib/av_api.h"
#include "medialib/av_loader.h"
#include "medialib/av_log_bridge.h"

#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct TLine {
  int Level;
  QString Text;
};

// Keeps each line the bridge delivers and can then throw. The line is stored before the throw, so
// tests can count the deliveries to a failing receiver. Tests read Lines without the lock, once
// the logging is over.
class TRecordingLogger : public IAVLogger {
public:
  explicit TRecordingLogger(TAVLogLevel Level, bool Throws = false) : FLevel(Level), FThrows(Throws) {}
  void AVLog(int Level, const QString& Message) override {
    {
      std::lock_guard guard(Lock);
      Lines.push_back({Level, Message});
    }
    if (FThrows)
      throw std::runtime_error("receiver failed");
  }
  // Gives the wanted level as the library's own number, the scale on which line levels are
  // compared.
  int AVLogLevel() override { return LogLevelToLibLevel(FLevel); }

  std::mutex Lock;
  std::vector<TLine> Lines;

private:
  TAVLogLevel FLevel;
  bool FThrows;
};

class LogBridgeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { LoadAVLibraries(); }
  // The loggers are locals of the tests, so no registration may last into the next one. Tests that
  // already removed theirs come through here too, so a second removal has to be harmless.
  void TearDown() override { UnregisterLoggerThread(std::this_thread::get_id()); }
};

// One line per numeric level, each with its own text (repeated lines may be
// folded by the library).
std::vector<int> EmitEveryLevel(const char* tag) {
  // AV_LOG_QUIET is negative and lower numbers are more severe, so that line passes even the
  // strictest filter below.
  std::vector<int> levels{AV_LOG_QUIET, 0, 8, 16, 24, 32, 40, 48};
  for (int level : levels)
    AV.av_log(nullptr, level, "%s line at %d\n", tag, level);
  return levels;
}

std::vector<int> LevelsOf(const TRecordingLogger& logger) {
  std::vector<int> levels;
  for (const TLine& l : logger.Lines)
    levels.push_back(l.Level);
  return levels;
}

} // namespace

TEST_F(LogBridgeTest, LevelFilterPassesOnlyLinesAsSevereAsWanted) {
  // A line passes when its number is not above the logger's: llWarning stands for 24, so 24
  // arrives and 32 does not.
  struct Case {
    TAVLogLevel level;
    std::vector<int> received;
  } cases[] = {
    {llPanic, {AV_LOG_QUIET, 0}},
    {llError, {AV_LOG_QUIET, 0, 8, 16}},
    {llWarning, {AV_LOG_QUIET, 0, 8, 16, 24}},
    {llDebug, {AV_LOG_QUIET, 0, 8, 16, 24, 32, 40, 48}},
  };
  for (const Case& c : cases) {
    TRecordingLogger logger(c.level);
    RegisterLoggerThread(std::this_thread::get_id(), &logger);
    EmitEveryLevel("filter");
    // Needed in each round, because the logger is destroyed at the end of the loop body.
    UnregisterLoggerThread(std::this_thread::get_id());
    EXPECT_EQ(LevelsOf(logger), c.received) << c.level;
  }
}

TEST_F(LogBridgeTest, LineIsFormattedAndKeptAsTheLibraryWroteIt) {
  TRecordingLogger logger(llDebug);
  RegisterLoggerThread(std::this_thread::get_id(), &logger);
  AV.av_log(nullptr, AV_LOG_ERROR, "stream %d: %s\n", 3, "broken");
  // Longer than the bridge's line buffer, so the text is cut to AVLogLineSize - 1 characters, one
  // place being kept for the terminating zero.
  const std::string longText(3000, 'x');
  AV.av_log(nullptr, AV_LOG_ERROR, "%s", longText.c_str());
  ASSERT_EQ(logger.Lines.size(), 2u);
  // The closing newline is part of the text that is delivered.
  EXPECT_EQ(logger.Lines[0].Text, "stream 3: broken\n");
  EXPECT_EQ(logger.Lines[1].Text.size(), AVLogLineSize - 1);
}

TEST_F(LogBridgeTest, UnregisteredThreadsReachNobody) {
  TRecordingLogger logger(llDebug);
  RegisterLoggerThread(std::this_thread::get_id(), &logger);
  // Joined while this thread is still registered, which shows that the line is routed by the
  // emitting thread and not handed to whichever logger exists.
  std::thread([] { AV.av_log(nullptr, AV_LOG_ERROR, "from a thread nobody registered\n"); }).join();
  UnregisterLoggerThread(std::this_thread::get_id());
  AV.av_log(nullptr, AV_LOG_ERROR, "after removal\n");
  EXPECT_TRUE(logger.Lines.empty());
}

TEST_F(LogBridgeTest, ThrowingReceiverDoesNotStopTheLibraryCall) {
  TRecordingLogger logger(llDebug, /*Throws=*/true);
  RegisterLoggerThread(std::this_thread::get_id(), &logger);
  // A library call that logs (an unknown option name) still completes.
  AVDictionary* dict = nullptr;
  AV.av_log(nullptr, AV_LOG_ERROR, "first\n");
  EXPECT_EQ(AV.av_dict_set(&dict, "key", "value", 0), 0);
  AV.av_log(nullptr, AV_LOG_ERROR, "second\n");
  AV.av_dict_free(&dict);
  // Both lines arrived: the exception did not pass through the library's C code, and the receiver
  // stayed registered after its first failure.
  EXPECT_EQ(logger.Lines.size(), 2u);
}

TEST_F(LogBridgeTest, TwoPlayersReceiveOnlyTheirOwnThreadsLines) {
  TAVPlayer a, b;
  a.SetLogLevel(llDebug);
  b.SetLogLevel(llDebug);
  // One lock for both lists, as the handlers run on the two worker threads.
  std::mutex lock;
  std::vector<QString> linesA, linesB;
  a.OnLog = [&](TAVPlayer* sender, int, const QString& text) {
    EXPECT_EQ(sender, &a);
    std::lock_guard guard(lock);
    linesA.push_back(text);
  };
  b.OnLog = [&](TAVPlayer* sender, int, const QString& text) {
    EXPECT_EQ(sender, &b);
    std::lock_guard guard(lock);
    linesB.push_back(text);
  };
  auto worker = [](TAVPlayer* player, const char* name) {
    // Registers the worker's own thread for the length of the call, so it has to be created inside
    // the thread and not by the test.
    TLoggerThreadGuard registration(player);
    for (int i = 0; i < 50; ++i)
      AV.av_log(nullptr, AV_LOG_WARNING, "%s %d\n", name, i);
  };
  std::thread ta(worker, &a, "A"), tb(worker, &b, "B");
  // Both joins come before the lists are read without the lock and before the players go out of
  // scope.
  ta.join();
  tb.join();
  ASSERT_EQ(linesA.size(), 50u);
  ASSERT_EQ(linesB.size(), 50u);
  for (const QString& l : linesA)
    EXPECT_TRUE(l.startsWith("A ")) << l.toStdString();
  for (const QString& l : linesB)
    EXPECT_TRUE(l.startsWith("B ")) << l.toStdString();
}

TEST_F(LogBridgeTest, PlayerKeepsTheLastErrorLine) {
  TAVPlayer player;
  player.SetLogLevel(llDebug);
  // Declared after the player and so destroyed first: the thread is unregistered while the player
  // still exists.
  TLoggerThreadGuard registration(&player);
  AV.av_log(nullptr, AV_LOG_ERROR, "the error\n");
  AV.av_log(nullptr, AV_LOG_WARNING, "a warning after it\n");
  // The later warning is less severe than an error and does not replace the kept text; the fatal
  // line below does.
  EXPECT_EQ(player.LastErrorMessage(), "the error\n");
  AV.av_log(nullptr, AV_LOG_FATAL, "fatal\n");
  EXPECT_EQ(player.LastErrorMessage(), "fatal\n");
}
