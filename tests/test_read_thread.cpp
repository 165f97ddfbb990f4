// The read thread's rules that need no input: when reading ahead waits,
// and the window a seek may land in.
#include "engine/av_player.h"
#include "engine/read_thread.h"

#include <gtest/gtest.h>

TEST(ReadThreadRules, QueueLimits) {
  const int limit = TAVReadThread::MaxQueueSize;
  const TQueueLevel few{1000, 3};      // 3 packets: not enough
  const TQueueLevel enough{1000, 6};   // more than 5
  const TQueueLevel inactive{0, 0, false, true};
  const TQueueLevel aborted{0, 0, true, false};
  const TQueueLevel huge{limit, 2};
  struct Case {
    const char* what;
    TQueueLevel audio, video, subtitle;
    bool unbounded;
    bool full;
  } cases[] = {
    {"all active queues have enough", enough, enough, inactive, false, true},
    {"one active queue is short", enough, few, inactive, false, false},
    {"exactly 5 packets is not enough", enough, TQueueLevel{10, 5}, inactive, false, false},
    {"aborted queues count as enough", aborted, enough, aborted, false, true},
    {"byte total over the limit", huge, TQueueLevel{1, 1}, inactive, false, true},
    {"byte total at the limit", TQueueLevel{limit - 1, 2}, TQueueLevel{1, 1}, inactive, false, false},
    {"unbounded buffer ignores the bytes", huge, TQueueLevel{1, 1}, inactive, true, false},
    {"unbounded buffer keeps the packet rule", enough, enough, enough, true, true},
    {"no stream at all", inactive, inactive, inactive, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QueuesAreFull(c.audio, c.video, c.subtitle, c.unbounded), c.full) << c.what;
}

TEST(ReadThreadRules, SeekWindows) {
  const int64_t end = 60000000;
  struct Case {
    const char* what;
    int64_t target, rel;
    TAVSeekPositionMode mode;
    int64_t min, max;
  } cases[] = {
    {"forwards", 30000000, 10000000, spDefault, 20000002, end},
    {"backwards", 10000000, -5000000, spDefault, INT64_MIN, 14999998},
    {"no move", 10000000, 0, spDefault, INT64_MIN, end},
    {"forward request", 30000000, 10000000, spForwardRequest, 30000000, end},
    {"forward request backwards", 10000000, -5000000, spForwardRequest, 10000000, 14999998},
    {"backward request", 30000000, 10000000, spBackwardRequest, 20000002, 30000000},
    {"backward request backwards", 10000000, -5000000, spBackwardRequest, INT64_MIN, 10000000},
  };
  for (const Case& c : cases) {
    const TSeekWindow w = SeekWindow(c.target, c.rel, end, c.mode);
    EXPECT_EQ(w.Min, c.min) << c.what;
    EXPECT_EQ(w.Max, c.max) << c.what;
  }
  // An input without a known end: forwards has no upper bound.
  EXPECT_EQ(SeekWindow(5000000, 1000000, AV_NOPTS, spDefault).Max, INT64_MAX);
}

// Targets, offsets and ends at the edges of what a file can state: the
// bounds are held at the ends of the range and never overflow (UBSan would
// stop the test on an overflow).
TEST(ReadThreadRules, SeekWindowsAtTheEdgesOfTheRange) {
  struct Case {
    const char* what;
    int64_t target, rel, end;
    TAVSeekPositionMode mode;
    int64_t min, max;
  } cases[] = {
    {"no target, a forward offset", AV_NOPTS, 315474, 500000, spDefault, INT64_MIN + 2, 500000},
    {"no target, a backward offset", AV_NOPTS, -315474, 500000, spDefault, INT64_MIN, INT64_MIN + 315472},
    {"highest target, backwards", INT64_MAX, -1000, 500000, spDefault, INT64_MIN, INT64_MAX - 2},
    {"lowest offset", 0, INT64_MIN, 500000, spDefault, INT64_MIN, INT64_MAX - 2},
    {"highest offset", 0, INT64_MAX, 500000, spDefault, -INT64_MAX + 2, 500000},
    {"lowest target, highest offset", INT64_MIN, INT64_MAX, INT64_MAX, spForwardRequest, INT64_MIN, INT64_MAX},
    {"highest target, lowest offset", INT64_MAX, INT64_MIN, 0, spBackwardRequest, INT64_MIN, INT64_MAX},
    {"no end, forwards", INT64_MAX, 1, AV_NOPTS, spDefault, INT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    const TSeekWindow w = SeekWindow(c.target, c.rel, c.end, c.mode);
    EXPECT_EQ(w.Min, c.min) << c.what;
    EXPECT_EQ(w.Max, c.max) << c.what;
  }
  // The input's end is its duration counted from its start time.
  EXPECT_EQ(SaturatingAdd(INT64_MAX - 5, 10), INT64_MAX);
  EXPECT_EQ(SaturatingAdd(INT64_MIN + 5, -10), INT64_MIN);
  EXPECT_EQ(SaturatingAdd(7, -10), -3);
  EXPECT_EQ(SaturatingSub(INT64_MIN, 1), INT64_MIN);
  EXPECT_EQ(SaturatingSub(0, INT64_MIN), INT64_MAX);
}

// Positions in seconds become microseconds without undefined conversions:
// NaN is no time at all, and what lies beyond the range is held at its ends.
TEST(ReadThreadRules, SecondsBecomeMicrosecondsForAnyDouble) {
  struct Case {
    const char* what;
    double seconds;
    int64_t micros;
  } cases[] = {
    {"a second and a half", 1.5, 1500000},
    {"before the start", -2.25, -2250000},
    {"rounded to the nearest", 0.0000014, 1},
    {"NaN", std::nan(""), AV_NOPTS},
    {"+infinity", INFINITY, INT64_MAX},
    {"-infinity", -INFINITY, -INT64_MAX},
    {"far past the range", 1e300, INT64_MAX},
    {"far before the range", -1e300, -INT64_MAX},
    {"just at the range's end", 9223372036854.775808, INT64_MAX},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MicrosecondsOf(c.seconds), c.micros) << c.what;
}
