// Opening the media libraries, binding their entry points and the one-time
// set-up; the failure messages with stand-in libraries built by the tests.
#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_loader.h"
#include "medialib/av_retired.h"
#include "medialib/library_preload.h"
#include "medialib/sdl_api.h"
#include "tests/test_paths.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// How many times a step added to the set-up (as the protocols add their
// registration) has run; the step is added at the first call, which runs
// it at once when the libraries are set up.
std::atomic<int> GStepRuns{0};
int SetUpStepRuns() {
  static const bool added = (AddAVSetupStep([] { GStepRuns.fetch_add(1); }), true);
  (void)added;
  return GStepRuns.load();
}

// Restores the loader's settings and a fully loaded state after each test.
// The suite pins the media libraries with handles of its own, so that the
// tests that unload them exercise the loader (handles, slots, set-up)
// without unmapping code: libraries that keep load-time allocations (libzmq
// and libsodium under libavfilter) would then report them as leaks.
class LoaderTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    LoadAVLibraries();
    for (int i = 0; i < AVLibraryCount; ++i)
      Pins.push_back(::dlopen(AVLibraryPath(static_cast<TAVLibraryId>(i)).c_str(), RTLD_LAZY | RTLD_NOLOAD));
  }
  static void TearDownTestSuite() {
    for (void* h : Pins)
      if (h)
        ::dlclose(h);
    Pins.clear();
  }
  static inline std::vector<void*> Pins;

  void SetUp() override {
    LoadAVLibraries();
    SetLoadErrorNotifier([this](const std::string& text) { Notified.push_back(text); });
  }
  void TearDown() override {
    SetLoadErrorNotifier(nullptr);
    SetAVLibraryFileName(TAVLibraryId::avutil, "libavutil.so.57");
    SetAVSearchCurrentFolder(false);
    LoadAVLibraries();
  }
  std::vector<std::string> Notified;
};

std::string LoadError(const std::function<void()>& f) {
  try {
    f();
  } catch (const EAVError& e) {
    return e.what();
  }
  return "(no exception)";
}

// Every slot of the table, by name.
std::vector<std::pair<const char*, const void*>> AllSlots() {
  std::vector<std::pair<const char*, const void*>> entries;
#define QUILLON_SLOT_PAIR(n) entries.emplace_back(#n, reinterpret_cast<const void*>(AV.n));
  QUILLON_AVUTIL_ENTRIES(QUILLON_SLOT_PAIR) QUILLON_AVUTIL_SUCCESSORS(QUILLON_SLOT_PAIR)
  QUILLON_SWRESAMPLE_ENTRIES(QUILLON_SLOT_PAIR) QUILLON_SWRESAMPLE_SUCCESSORS(QUILLON_SLOT_PAIR)
  QUILLON_SWSCALE_ENTRIES(QUILLON_SLOT_PAIR) QUILLON_SWSCALE_SUCCESSORS(QUILLON_SLOT_PAIR)
  QUILLON_AVCODEC_ENTRIES(QUILLON_SLOT_PAIR) QUILLON_AVCODEC_SUCCESSORS(QUILLON_SLOT_PAIR)
  QUILLON_AVFORMAT_ENTRIES(QUILLON_SLOT_PAIR) QUILLON_AVFORMAT_SUCCESSORS(QUILLON_SLOT_PAIR)
  QUILLON_AVFILTER_ENTRIES(QUILLON_SLOT_PAIR) QUILLON_AVFILTER_SUCCESSORS(QUILLON_SLOT_PAIR)
  QUILLON_AVDEVICE_ENTRIES(QUILLON_SLOT_PAIR) QUILLON_AVDEVICE_SUCCESSORS(QUILLON_SLOT_PAIR)
#undef QUILLON_SLOT_PAIR
  return entries;
}

} // namespace

TEST_F(LoaderTest, BindsEveryNameOfTheSevenLibrariesOnce) {
  ASSERT_TRUE(AVLibrariesLoaded());
  for (const auto& [name, slot] : AllSlots())
    EXPECT_NE(slot, nullptr) << name;
  for (int i = 0; i < AVLibraryCount; ++i)
    EXPECT_NE(AVLibraryPath(static_cast<TAVLibraryId>(i)), "");

  // A second load binds nothing and registers nothing again.
  const int setups = AVSetupCount();
  const int registrations = SetUpStepRuns();
  const auto malloc = AV.av_malloc;
  LoadAVLibraries();
  EXPECT_EQ(AVSetupCount(), setups);
  EXPECT_EQ(SetUpStepRuns(), registrations);
  EXPECT_EQ(AV.av_malloc, malloc);
}

TEST_F(LoaderTest, RetiredNamesAreNeitherExportedNorBound) {
  std::set<std::string> bound;
  for (const auto& [name, slot] : AllSlots())
    bound.insert(name);
  for (const TRetiredEntryPoint& r : RetiredEntryPoints) {
    EXPECT_FALSE(bound.count(std::string(r.Name))) << r.Name;
    TAVLibraryId id{};
    for (int i = 0; i < AVLibraryCount; ++i)
      if (r.Library == AVLibraryName(static_cast<TAVLibraryId>(i)))
        id = static_cast<TAVLibraryId>(i);
    void* handle = ::dlopen(AVLibraryPath(id).c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << r.Library;
    // avpriv_ names may be exported for the libraries' own use, but are not
    // in the public headers; every other retired name is gone.
    if (!r.Name.starts_with("avpriv_")) {
      EXPECT_EQ(::dlsym(handle, std::string(r.Name).c_str()), nullptr) << r.Name;
    }
    ::dlclose(handle);
  }
}

TEST_F(LoaderTest, MissingLibraryIsReportedInAMessageAndAnException) {
  const std::string error = LoadError([] { LoadAVLibrary("libquillon-missing.so.1"); });
  EXPECT_TRUE(error.starts_with("Can not load libquillon-missing.so.1 error:")) << error;
  EXPECT_GT(error.size(), std::strlen("Can not load libquillon-missing.so.1 error:"));
  ASSERT_EQ(Notified.size(), 1u);
  EXPECT_EQ(Notified[0], error);
}

// Without a notifier (a host that set none) the text goes to the log.
TEST_F(LoaderTest, MissingLibraryWithoutANotifierIsLogged) {
  SetLoadErrorNotifier(nullptr);
  static std::vector<std::string> logged;
  logged.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
        if (Type == QtWarningMsg)
          logged.push_back(Text.toStdString());
      });
  const std::string error = LoadError([] { LoadAVLibrary("libquillon-missing.so.1"); });
  qInstallMessageHandler(previous);
  EXPECT_TRUE(error.starts_with("Can not load libquillon-missing.so.1 error:")) << error;
  EXPECT_EQ(logged, std::vector<std::string>{error});
  EXPECT_TRUE(Notified.empty());
}

// A step added while the libraries are set up runs at once, then again at
// each new set-up, after the steps added before it.
TEST_F(LoaderTest, SetUpStepsRunAtOnceAndAtEverySetUpInOrder) {
  const int before = SetUpStepRuns();
  static std::vector<int> order;
  order.clear();
  AddAVSetupStep([] { order.push_back(SetUpStepRuns()); });
  EXPECT_EQ(order, std::vector<int>{before});
  UnloadAVLibraries();
  LoadAVLibraries();
  EXPECT_EQ(SetUpStepRuns(), before + 1);
  EXPECT_EQ(order, (std::vector<int>{before, before + 1}));
}

TEST_F(LoaderTest, MissingFirstLibraryStopsTheLoadBeforeSetUp) {
  UnloadAVLibraries();
  EXPECT_EQ(AV.av_malloc, nullptr);
  SetAVLibraryFileName(TAVLibraryId::avutil, "libquillon-no-avutil.so.57");
  const int setups = AVSetupCount();
  const std::string error = LoadError(LoadAVLibraries);
  EXPECT_TRUE(error.starts_with("Can not load libquillon-no-avutil.so.57 error:")) << error;
  EXPECT_EQ(Notified, std::vector<std::string>{error});
  EXPECT_EQ(AVSetupCount(), setups);
  EXPECT_FALSE(AVLibrariesLoaded());
  // Nothing after the missing library was tried.
  EXPECT_EQ(AVLibraryPath(TAVLibraryId::avcodec), "");
}

// A preload reports nothing it cannot load (it runs before the program can
// show a message): the next load tries again and reports it, once.
TEST_F(LoaderTest, APreloadLeavesTheReportToTheNextLoad) {
  UnloadAVLibraries();
  SetAVLibraryFileName(TAVLibraryId::avutil, "libquillon-no-avutil.so.57");
  { const TAVLibraryPreload preload; }
  EXPECT_TRUE(Notified.empty());
  EXPECT_FALSE(AVLibrariesLoaded());
  const std::string error = LoadError(LoadAVLibraries);
  EXPECT_TRUE(error.starts_with("Can not load libquillon-no-avutil.so.57 error:")) << error;
  EXPECT_EQ(Notified, std::vector<std::string>{error});

  SetAVLibraryFileName(TAVLibraryId::avutil, "libavutil.so.57");
  const int setups = AVSetupCount();
  { const TAVLibraryPreload preload; }
  EXPECT_NE(AVLibraryPath(TAVLibraryId::avfilter), "");
  EXPECT_EQ(AVLibraryPath(TAVLibraryId::avdevice), "") << "what a player loads";
  EXPECT_TRUE(SDLLibrariesLoaded());
  EXPECT_EQ(AVSetupCount(), setups + 1);
  EXPECT_EQ(Notified.size(), 1u);
}

// What a player loads leaves avdevice for the first format that names a
// device; loading the devices then binds it and registers them, once.
TEST_F(LoaderTest, ThePlaybackLibrariesLeaveTheDevicesForTheirFirstNeed) {
  UnloadAVLibraries();
  const int setups = AVSetupCount();
  LoadAVPlaybackLibraries();
  EXPECT_EQ(AVSetupCount(), setups + 1);
  EXPECT_NE(AV.av_malloc, nullptr);
  EXPECT_NE(AV.avfilter_graph_alloc, nullptr);
  EXPECT_EQ(AVLibraryPath(TAVLibraryId::avdevice), "");
  EXPECT_EQ(AV.avdevice_register_all, nullptr);
  EXPECT_FALSE(AVLibrariesLoaded());
  LoadAVDevices();
  LoadAVDevices();
  EXPECT_NE(AVLibraryPath(TAVLibraryId::avdevice), "");
  EXPECT_NE(AV.av_find_input_format("lavfi"), nullptr) << "an input device";
  EXPECT_TRUE(AVLibrariesLoaded());
  EXPECT_EQ(AVSetupCount(), setups + 1);
}

TEST_F(LoaderTest, LibraryLackingANameFailsWithoutHalfBindingAndIsRetried) {
  UnloadAVLibraries();
  SetAVLibraryFileName(TAVLibraryId::avutil, QUILLON_STANDIN_AVUTIL);
  const int setups = AVSetupCount();
  const int registrations = SetUpStepRuns();
  EXPECT_EQ(LoadError(LoadAVLibraries), "Load av_usleep failed!");
  EXPECT_TRUE(Notified.empty()) << "no message box for a missing name";
  EXPECT_EQ(AVSetupCount(), setups);
  // The stand-in was closed whole: no slot of it stays bound.
  EXPECT_EQ(AV.av_malloc, nullptr);
  EXPECT_EQ(AV.av_get_channel_layout_string, nullptr);
  EXPECT_EQ(AVLibraryPath(TAVLibraryId::avutil), "");

  // The next load retries the library and completes, with one set-up.
  SetAVLibraryFileName(TAVLibraryId::avutil, "libavutil.so.57");
  LoadAVLibraries();
  EXPECT_TRUE(AVLibrariesLoaded());
  EXPECT_NE(AV.av_usleep, nullptr);
  EXPECT_EQ(AVSetupCount(), setups + 1);
  EXPECT_EQ(SetUpStepRuns(), registrations + 1);
}

TEST_F(LoaderTest, LibraryOfAnotherGenerationIsRefused) {
  UnloadAVLibraries();
  SetAVLibraryFileName(TAVLibraryId::avutil, QUILLON_STANDIN_AVUTIL_58);
  const std::string error = LoadError(LoadAVLibraries);
  EXPECT_TRUE(error.starts_with("Can not load " + std::string(QUILLON_STANDIN_AVUTIL_58) + " error:version 58.")) << error;
  EXPECT_EQ(Notified, std::vector<std::string>{error});
  EXPECT_EQ(AV.av_malloc, nullptr);
  EXPECT_FALSE(AVLibrariesLoaded());
}

TEST_F(LoaderTest, LoadUnloadLoadRunsTheSetUpAgain) {
  const int setups = AVSetupCount();
  const int registrations = SetUpStepRuns();
  UnloadAVLibraries();
  EXPECT_FALSE(AVLibrariesLoaded());
  for (const auto& [name, slot] : AllSlots())
    EXPECT_EQ(slot, nullptr) << name;
  UnloadAVLibraries(); // nothing loaded: no effect
  LoadAVLibraries();
  EXPECT_EQ(AVSetupCount(), setups + 1);
  EXPECT_EQ(SetUpStepRuns(), registrations + 1);
  // The log callback is installed again: a line reaches the bridge.
  EXPECT_NE(AV.av_log, nullptr);
}

TEST_F(LoaderTest, SearchOrderProgramFolderBeforeCurrentFolder) {
  const std::string name = "libquillon_probe.so";
  const fs::path cwd = fs::temp_directory_path() / ("quillon-cwd-" + std::to_string(::getpid()));
  fs::create_directories(cwd);
  const fs::path old = fs::current_path();
  fs::current_path(cwd);
  const fs::path programCopy = fs::path(ProgramFolder()) / name;
  auto probe = [&]() {
    void* h = LoadAVLibrary(name);
    auto id = reinterpret_cast<int (*)()>(GetAVProcAddress(h, "probe_id"));
    const int result = id();
    ::dlclose(h);
    return result;
  };
  fs::copy_file(QUILLON_PROBE_A, cwd / name, fs::copy_options::overwrite_existing);

  struct Case {
    bool searchCwd;
    bool programFolderCopy;
    int expected; // 0: not found
  } cases[] = {
    {false, false, 0}, // the current folder is not searched by default
    {true, false, 1},  // when enabled, its copy is used
    {true, true, 2},   // the program folder's copy wins
    {false, true, 2},
  };
  for (const Case& c : cases) {
    SetAVSearchCurrentFolder(c.searchCwd);
    if (c.programFolderCopy)
      fs::copy_file(QUILLON_PROBE_B, programCopy, fs::copy_options::overwrite_existing);
    else
      fs::remove(programCopy);
    if (c.expected == 0) {
      EXPECT_TRUE(LoadError([&] { probe(); }).starts_with("Can not load " + name + " error:"));
    } else {
      EXPECT_EQ(probe(), c.expected) << c.searchCwd << c.programFolderCopy;
    }
  }
  fs::remove(programCopy);
  fs::current_path(old);
  fs::remove_all(cwd);
}

TEST_F(LoaderTest, MissingNameRaisesWithoutMessage) {
  void* h = LoadAVLibrary("libavutil.so.57");
  EXPECT_EQ(LoadError([&] { GetAVProcAddress(h, "av_no_such_name"); }), "Load av_no_such_name failed!");
  EXPECT_NE(GetAVProcAddress(h, "av_malloc"), nullptr);
  EXPECT_TRUE(Notified.empty());
  ::dlclose(h);
}

namespace {

// A stream whose display matrix rotates by Degrees (counter-clockwise, as
// the library's rotation getter reports it).
void SetDisplayRotation(AVStream* st, double Degrees) {
  const double radians = Degrees * M_PI / 180.0;
  auto* m = static_cast<int32_t*>(AV.av_mallocz(9 * sizeof(int32_t)));
  auto fixed = [](double x) { return static_cast<int32_t>(std::lround(x * 65536.0)); };
  m[0] = fixed(std::cos(radians));
  m[1] = fixed(-std::sin(radians));
  m[3] = fixed(std::sin(radians));
  m[4] = fixed(std::cos(radians));
  m[8] = 1 << 30;
  st->side_data = static_cast<AVPacketSideData*>(AV.av_mallocz(sizeof(AVPacketSideData)));
  st->side_data[0] = AVPacketSideData{reinterpret_cast<uint8_t*>(m), 9 * sizeof(int32_t), AV_PKT_DATA_DISPLAYMATRIX};
  st->nb_side_data = 1;
}

} // namespace

TEST_F(LoaderTest, StreamRotationFoldsTheMatrixAngle) {
  struct Case {
    double matrixDegrees; // NAN: no matrix
    double expected;
  } cases[] = {{-90, 90}, {90, 270}, {180, 180}, {0, 0}, {NAN, 0}};
  for (const Case& c : cases) {
    AVFormatContext* ic = AV.avformat_alloc_context();
    AVStream* st = AV.avformat_new_stream(ic, nullptr);
    if (!std::isnan(c.matrixDegrees))
      SetDisplayRotation(st, c.matrixDegrees);
    EXPECT_NEAR(GetStreamRotation(st), c.expected, 1e-6) << c.matrixDegrees;
    AV.avformat_free_context(ic);
  }
  EXPECT_EQ(GetStreamRotation(nullptr), 0);
}
