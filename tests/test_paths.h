// Where the tests find the programs and files of this build. The paths are
// defined in a file CMake generates (test_paths.cpp in the build folder),
// so that the test files themselves read the same in every checkout and a
// compiler cache reuses them.
#pragma once

namespace TestPaths {
extern const char* const ProbeA;
extern const char* const ProbeB;
extern const char* const StandinAvutil;
extern const char* const StandinAvutil58;
extern const char* const Cli;
extern const char* const Encrypt;
extern const char* const ExitProbe;
extern const char* const Capture;
extern const char* const App;
extern const char* const SharePeer;
extern const char* const StylesDir;
extern const char* const BuildDir;
// Where the test processes of this build share the fixtures ffmpeg made.
extern const char* const FixtureCache;
} // namespace TestPaths

#define QUILLON_PROBE_A (TestPaths::ProbeA)
#define QUILLON_PROBE_B (TestPaths::ProbeB)
#define QUILLON_STANDIN_AVUTIL (TestPaths::StandinAvutil)
#define QUILLON_STANDIN_AVUTIL_58 (TestPaths::StandinAvutil58)
#define QUILLON_CLI (TestPaths::Cli)
#define QUILLON_ENCRYPT (TestPaths::Encrypt)
#define QUILLON_EXIT_PROBE (TestPaths::ExitProbe)
#define QUILLON_CAPTURE (TestPaths::Capture)
#define QUILLON_APP (TestPaths::App)
#define QUILLON_SHARE_PEER (TestPaths::SharePeer)
#define QUILLON_STYLES_DIR (TestPaths::StylesDir)
#define QUILLON_BUILD_DIR (TestPaths::BuildDir)
#define QUILLON_FIXTURE_CACHE (TestPaths::FixtureCache)
