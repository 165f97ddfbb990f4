// Filling the media registry: the system's schemes and formats, then the
// host's registrars, at every set-up of the libraries; the registry itself
// knows none of them.
#include "medialib/av_loader.h"
#include "protocols/media_registry.h"
#include "protocols/system_entries.h"
#include "protocols/url_connection.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using TNames = std::vector<std::string>;

TEST(SystemEntries, EverySetUpRefillsTheRegistryWithTheSystemsAndTheHostsEntries) {
  LoadAVLibraries(); // the test program installed the registration
  TMediaRegistry& registry = TMediaRegistry::Instance();
  EXPECT_EQ(registry.ProtocolNames(), (TNames{"stream", "buffer", "download"}));
  EXPECT_EQ(registry.InputFormatNames(), (TNames{"air", "gdi", "bmpcap", "bmpcap2"}));
  EXPECT_EQ(registry.OutputFormatNames(), TNames{"live"});
  for (const char* scheme : {"stream", "buffer", "download"})
    EXPECT_NE(FindUrlProtocol(scheme), nullptr) << scheme;
  EXPECT_EQ(FindUrlProtocol("file"), nullptr);

  // A host's registrar runs after the system's entries; installing again
  // adds no second registration.
  AddSystemRegistrar(10, [](TMediaRegistry& Registry) {
    Registry.RegisterProtocol(TCustomProtocol{"hostscheme", nullptr, nullptr});
  });
  InstallSystemEntries();
  const int runs = SystemRegistrationCount();
  registry.RegisterInputFormat(TCustomInputFormat{"stale", nullptr});
  // The libraries stay mapped through the reload (as in the loader's
  // tests): some keep load-time allocations a real unload would leak.
  std::vector<void*> pins;
  for (int i = 0; i < AVLibraryCount; ++i)
    pins.push_back(::dlopen(AVLibraryPath(static_cast<TAVLibraryId>(i)).c_str(), RTLD_LAZY | RTLD_NOLOAD));
  UnloadAVLibraries();
  LoadAVLibraries();
  for (void* pin : pins)
    if (pin)
      ::dlclose(pin);
  EXPECT_EQ(SystemRegistrationCount(), runs + 1);
  EXPECT_EQ(registry.ProtocolNames(), (TNames{"stream", "buffer", "download", "hostscheme"}));
  EXPECT_EQ(registry.InputFormatNames(), (TNames{"air", "gdi", "bmpcap", "bmpcap2"})) << "the registry was emptied first";
  TCustomProtocol found;
  EXPECT_TRUE(registry.FindProtocolForUrl("hostscheme:1", found));
}

} // namespace
