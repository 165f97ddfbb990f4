// For the test programs of the engine and above: the main thread's end of
// the hand-over is made before the first test, as a player's constructor
// would, so that hand-over tests without a player need none.
#include "engine/main_thread_sync.h"

#include <gtest/gtest.h>

namespace {

class TPrepareSynchronize : public ::testing::Environment {
public:
  void SetUp() override { PrepareSynchronize(); }
};

const ::testing::Environment* const GPrepareSynchronize =
    ::testing::AddGlobalTestEnvironment(new TPrepareSynchronize);

} // namespace
