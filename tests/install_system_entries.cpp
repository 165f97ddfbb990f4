// For the test programs of the protocols and above: the system's schemes
// and formats are registered at every set-up of the libraries, as a
// player's constructor arranges, so that tests without a player find them.
#include "protocols/system_entries.h"

#include <gtest/gtest.h>

namespace {

class TInstallSystemEntries : public ::testing::Environment {
public:
  void SetUp() override { InstallSystemEntries(); }
};

const ::testing::Environment* const GInstallSystemEntries =
    ::testing::AddGlobalTestEnvironment(new TInstallSystemEntries);

} // namespace
