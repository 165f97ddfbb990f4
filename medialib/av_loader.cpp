/*
 * Binds the media libraries with dlopen and dlsym, so that the program calls them through the
 * function pointers in AV. A load walks the table from Libraries(): BindLibrary opens a file,
 * fills its slots and checks its major version, then GlobalSetup runs, and RegisterDevices once
 * avdevice is bound. A null Handle marks a library as not loaded, so a load after a failed one
 * continues with those still missing. GLoaderLock is recursive because functions here call one
 * another while holding it. Calls through AV need a successful load first and must have ended
 * before an unload.
 */
#include "medialib/av_loader.h"

#include "medialib/av_api.h"
#include "medialib/av_error.h"
#include "medialib/av_log_bridge.h"

#include <QtGlobal>

#include <array>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xmmintrin.h>

TAVEntryPoints AV;

namespace {

struct TAVLibrary {
  const char* Name;
  std::string FileName;
  unsigned HeaderMajor;
  std::vector<TEntryPointRef> Slots;
  // Calls through the library's AV slot, so it may run only while the library is bound; before
  // that the slot is null.
  unsigned (*Version)();
  void* Handle = nullptr;
};

#define QUILLON_SLOT_REF(name) TEntryPointRef{#name, static_cast<void*>(&AV.name)},

// The order matters twice: it matches TAVLibraryId, whose values index the array, and it puts a
// library after those it depends on, avutil first, so that binding front to back finds them
// already open.
std::array<TAVLibrary, AVLibraryCount>& Libraries() {
  static std::array<TAVLibrary, AVLibraryCount> libs{{
    {"avutil", "libavutil.so.57", LIBAVUTIL_VERSION_MAJOR,
     {QUILLON_AVUTIL_ENTRIES(QUILLON_SLOT_REF) QUILLON_AVUTIL_SUCCESSORS(QUILLON_SLOT_REF)},
     [] { return AV.avutil_version(); }},
    {"swresample", "libswresample.so.4", LIBSWRESAMPLE_VERSION_MAJOR,
     {QUILLON_SWRESAMPLE_ENTRIES(QUILLON_SLOT_REF) QUILLON_SWRESAMPLE_SUCCESSORS(QUILLON_SLOT_REF)},
     [] { return AV.swresample_version(); }},
    {"swscale", "libswscale.so.6", LIBSWSCALE_VERSION_MAJOR,
     {QUILLON_SWSCALE_ENTRIES(QUILLON_SLOT_REF) QUILLON_SWSCALE_SUCCESSORS(QUILLON_SLOT_REF)},
     [] { return AV.swscale_version(); }},
    {"avcodec", "libavcodec.so.59", LIBAVCODEC_VERSION_MAJOR,
     {QUILLON_AVCODEC_ENTRIES(QUILLON_SLOT_REF) QUILLON_AVCODEC_SUCCESSORS(QUILLON_SLOT_REF)},
     [] { return AV.avcodec_version(); }},
    {"avformat", "libavformat.so.59", LIBAVFORMAT_VERSION_MAJOR,
     {QUILLON_AVFORMAT_ENTRIES(QUILLON_SLOT_REF) QUILLON_AVFORMAT_SUCCESSORS(QUILLON_SLOT_REF)},
     [] { return AV.avformat_version(); }},
    {"avfilter", "libavfilter.so.8", LIBAVFILTER_VERSION_MAJOR,
     {QUILLON_AVFILTER_ENTRIES(QUILLON_SLOT_REF) QUILLON_AVFILTER_SUCCESSORS(QUILLON_SLOT_REF)},
     [] { return AV.avfilter_version(); }},
    {"avdevice", "libavdevice.so.59", LIBAVDEVICE_VERSION_MAJOR,
     {QUILLON_AVDEVICE_ENTRIES(QUILLON_SLOT_REF) QUILLON_AVDEVICE_SUCCESSORS(QUILLON_SLOT_REF)},
     [] { return AV.avdevice_version(); }},
  }};
  return libs;
}

#undef QUILLON_SLOT_REF

// The loader's state, all under GLoaderLock but the notifier's.
std::recursive_mutex GLoaderLock;
bool GSetupDone = false;
bool GDevicesRegistered = false;
int GSetupCount = 0;
bool GSearchCurrentFolder = false;
// Its own lock: a notifier is set while a load may be running elsewhere.
std::mutex GNotifierLock;
TLoadErrorNotifier GNotifier; // under GNotifierLock
thread_local bool GQuietLoad = false; // this thread's loads report nothing
std::vector<std::function<void()>> GSetupSteps; // under GLoaderLock

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0; // stat follows symbolic links
}

void CloseLibrary(TAVLibrary& lib) {
  if (lib.Handle)
    ::dlclose(lib.Handle);
  lib.Handle = nullptr;
  ResetEntryPoints(lib.Slots);
}

// The notifier is copied under its lock and called after the release, so it may itself call
// SetLoadErrorNotifier. GLoaderLock is still held when the load came from LoadAVLibraries, so the
// notifier must not wait for a thread that needs the loader.
void RaiseLoadError(const std::string& fileName, const std::string& reason) {
  const std::string text = FormatMessage("Can not load %s error:%s", fileName, reason);
  // A quiet load leaves the report to a later load.
  if (!GQuietLoad) {
    TLoadErrorNotifier notifier;
    {
      std::lock_guard guard(GNotifierLock);
      notifier = GNotifier;
    }
    if (notifier)
      notifier(text);
    else
      qWarning("%s", text.c_str());
  }
  throw EAVError(text);
}

// Binds every slot of one library; on any failure the library is closed again
// and its slots are null, so that the next load retries it whole.
void BindLibrary(TAVLibrary& lib) {
  lib.Handle = LoadAndBindLibrary(lib.FileName, lib.Slots);
  const unsigned version = lib.Version();
  // Structure layouts may change between major versions, so a mismatch is refused although all
  // names were found. With 57 in the headers, a library reporting 58.2.100 is closed again and the
  // error names both 58.2.100 and 57.
  if (AV_VERSION_MAJOR(version) != lib.HeaderMajor) {
    const std::string fileName = lib.FileName;
    CloseLibrary(lib);
    RaiseLoadError(fileName, "version " + std::to_string(AV_VERSION_MAJOR(version)) + "." +
                                 std::to_string(AV_VERSION_MINOR(version)) + "." +
                                 std::to_string(AV_VERSION_MICRO(version)) +
                                 " is not of the expected generation " +
                                 std::to_string(lib.HeaderMajor));
  }
}

// Codecs, filters and formats register themselves in this generation; only
// the devices still need a call (RegisterDevices).
void GlobalSetup() {
  AV.av_log_set_flags(AV_LOG_SKIP_REPEATED);
  AV.avformat_network_init();
  AV.av_log_set_callback(AVLogCallback);
  GSetupDone = true;
  ++GSetupCount;
  // After LoadAVPlaybackLibraries the avdevice slots may still be null here, so a step cannot
  // count on them.
  for (const auto& step : GSetupSteps)
    step();
}

// Once avdevice is bound and the set-up done. Under GLoaderLock.
void RegisterDevices() {
  if (GDevicesRegistered)
    return;
  AV.avdevice_register_all();
  GDevicesRegistered = true;
}

// Process start: floating-point set-up.
struct TModuleStart {
  TModuleStart() { MaskFloatingPointExceptions(); }
} GModuleStart;

} // namespace

void MaskFloatingPointExceptions() {
  ::fedisableexcept(FE_ALL_EXCEPT);
  // The denormal-operand exception has no <fenv.h> name: mask it in MXCSR and
  // in the x87 control word.
  _mm_setcsr(_mm_getcsr() | 0x1F80);
  unsigned short cw;
  __asm__ __volatile__("fnstcw %0" : "=m"(cw));
  // Sets the six mask bits and keeps the precision and rounding fields: 0x0340 becomes 0x037F.
  cw |= 0x3F;
  __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

std::string ProgramFolder() {
  char buf[4096];
  // readlink adds no terminating zero, so the path is built from the returned length. On failure
  // the result is empty, and LoadAVLibrary then skips the program folder.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return {};
  std::string path(buf, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void* LoadAVLibrary(const std::string& FileName) {
  const std::string folder = ProgramFolder();
  const bool absolute = !FileName.empty() && FileName.front() == '/';
  // dlopen takes a name with a slash as a path, relative to the current folder, so only a bare
  // name may go on to the dynamic loader's search below.
  const bool bare = FileName.find('/') == std::string::npos;
  void* handle = nullptr;
  std::string error;
  auto open = [&](const std::string& path) {
    ::dlerror();
    void* h = ::dlopen(path.c_str(), RTLD_LAZY);
    if (!h) {
      const char* e = ::dlerror();
      error = e ? e : "";
    }
    return h;
  };

  // The name as given: an absolute path, or (when enabled) the current folder.
  if ((absolute || AVSearchCurrentFolder()) && FileExists(FileName)) {
    // Without the "./" dlopen would search its library path for a bare name instead of opening the
    // file just found.
    const std::string path = absolute || !bare ? FileName : "./" + FileName;
    handle = open(path);
  }
  // The program folder's copy replaces it.
  if (!absolute && !folder.empty() && FileExists(folder + FileName)) {
    // The earlier handle is closed only once this copy has opened; if it fails to open, the
    // earlier one stays in use.
    if (void* h = open(folder + FileName)) {
      if (handle)
        ::dlclose(handle);
      handle = h;
    }
  }
  // The dynamic loader's own search.
  if (!handle && bare)
    handle = open(FileName);
  // error holds the last dlopen failure; it is empty when nothing was tried, as with an absolute
  // path that does not exist.
  if (!handle) {
    if (error.empty())
      error = "file not found";
    RaiseLoadError(FileName, error);
  }
  return handle;
}

void* GetAVProcAddress(void* Handle, const std::string& Name) {
  ::dlerror();
  void* address = ::dlsym(Handle, Name.c_str());
  // dlerror was cleared before the lookup, so a message here belongs to it. A null address is
  // refused too, since a caller would jump to it.
  if (::dlerror() != nullptr || address == nullptr)
    throw EAVError(FormatMessage("Load %s failed!", Name));
  return address;
}

void ResetEntryPoints(const std::vector<TEntryPointRef>& Refs) {
  for (const TEntryPointRef& ref : Refs)
    std::memset(ref.Slot, 0, sizeof(void*));
}

void* LoadAndBindLibrary(const std::string& FileName, const std::vector<TEntryPointRef>& Refs) {
  void* handle = LoadAVLibrary(FileName);
  try {
    for (const TEntryPointRef& ref : Refs) {
      void* address = GetAVProcAddress(handle, ref.Name);
      std::memcpy(ref.Slot, &address, sizeof(void*));
    }
  } catch (...) {
    // Done before dlclose, so that no slot is left pointing into the closed library.
    ResetEntryPoints(Refs);
    ::dlclose(handle);
    throw;
  }
  return handle;
}

void LoadAVLibraries() {
  std::lock_guard guard(GLoaderLock);
  for (TAVLibrary& lib : Libraries())
    if (!lib.Handle)
      BindLibrary(lib);
  if (!GSetupDone)
    GlobalSetup();
  // Tracked apart from GSetupDone, since an earlier LoadAVPlaybackLibraries may have done the
  // set-up without avdevice.
  RegisterDevices();
}

void LoadAVPlaybackLibraries() {
  std::lock_guard guard(GLoaderLock);
  for (TAVLibrary& lib : Libraries())
    if (!lib.Handle && &lib != &Libraries()[static_cast<int>(TAVLibraryId::avdevice)])
      BindLibrary(lib);
  if (!GSetupDone)
    GlobalSetup();
}

void LoadAVDevices() {
  // Held across both stages, so that no other thread can unload the libraries between them.
  std::lock_guard guard(GLoaderLock);
  LoadAVPlaybackLibraries();
  TAVLibrary& devices = Libraries()[static_cast<int>(TAVLibraryId::avdevice)];
  if (!devices.Handle)
    BindLibrary(devices);
  RegisterDevices();
}

void UnloadAVLibraries() {
  std::lock_guard guard(GLoaderLock);
  using L = TAVLibraryId;
  auto& libs = Libraries();
  // dlclose drops a reference, so a library that a still open one links to stays mapped even if
  // its turn comes earlier, as with avcodec before avformat. avutil, which the others use, goes
  // last.
  for (L id : {L::avcodec, L::avdevice, L::avformat, L::swscale, L::avfilter, L::swresample, L::avutil}) {
    TAVLibrary& lib = libs[static_cast<int>(id)];
    if (!lib.Handle)
      continue;
    // Needs avformat's slot, so it must come before CloseLibrary nulls it.
    if (id == L::avformat)
      AV.avformat_network_deinit();
    CloseLibrary(lib);
  }
  // Cleared after a partial load as well, so that the next load repeats the set-up in the newly
  // bound libraries; GSetupCount keeps counting.
  GSetupDone = false;
  GDevicesRegistered = false;
}

bool AVLibrariesLoaded() {
  std::lock_guard guard(GLoaderLock);
  for (const TAVLibrary& lib : Libraries())
    if (!lib.Handle)
      return false;
  return GSetupDone && GDevicesRegistered;
}

int AVSetupCount() {
  std::lock_guard guard(GLoaderLock);
  return GSetupCount;
}

const char* AVLibraryName(TAVLibraryId id) { return Libraries()[static_cast<int>(id)].Name; }

std::string AVLibraryFileName(TAVLibraryId id) {
  std::lock_guard guard(GLoaderLock);
  return Libraries()[static_cast<int>(id)].FileName;
}

void SetAVLibraryFileName(TAVLibraryId id, std::string FileName) {
  std::lock_guard guard(GLoaderLock);
  Libraries()[static_cast<int>(id)].FileName = std::move(FileName);
}

std::string AVLibraryPath(TAVLibraryId id) {
  std::lock_guard guard(GLoaderLock);
  void* handle = Libraries()[static_cast<int>(id)].Handle;
  struct link_map* map = nullptr;
  if (!handle || ::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
    return {};
  return map->l_name ? map->l_name : "";
}

std::string AVLibraryVersion(TAVLibraryId id) {
  std::lock_guard guard(GLoaderLock);
  const TAVLibrary& lib = Libraries()[static_cast<int>(id)];
  if (!lib.Handle)
    return {};
  const unsigned v = lib.Version();
  return std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v));
}

void SetAVSearchCurrentFolder(bool Enabled) {
  std::lock_guard guard(GLoaderLock);
  GSearchCurrentFolder = Enabled;
}

bool AVSearchCurrentFolder() {
  std::lock_guard guard(GLoaderLock);
  return GSearchCurrentFolder;
}

void SetLoadErrorNotifier(TLoadErrorNotifier Notifier) {
  std::lock_guard guard(GNotifierLock);
  GNotifier = std::move(Notifier);
}

// Saving the former value lets guards nest: an inner one restores true, and the thread stays quiet
// until the outer one ends. The flag is per thread, so a guard must be destroyed on the thread
// that made it.
TQuietLoadErrors::TQuietLoadErrors() : FWasQuiet(std::exchange(GQuietLoad, true)) {}

TQuietLoadErrors::~TQuietLoadErrors() { GQuietLoad = FWasQuiet; }

void AddAVSetupStep(std::function<void()> Step) {
  std::lock_guard guard(GLoaderLock);
  // Stored before it runs, so that the set-up after an unload repeats it.
  GSetupSteps.push_back(std::move(Step));
  if (GSetupDone)
    GSetupSteps.back()();
}

double GetStreamRotation(const AVStream* Stream) {
  double theta = 0;
  if (Stream) {
    const uint8_t* matrix =
        AV.av_stream_get_side_data(Stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix)
      theta = -AV.av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  }
  // A degenerate matrix gives NaN, which no rotation filter can use.
  if (std::isnan(theta))
    theta = 0;
  // Removes whole turns; 0.0025 of a turn is 0.9 degrees, which keeps a tiny negative angle near
  // 0. For -90, floor(-0.2475) is -1 and the result 270; for -0.5, floor(0.0011) is 0 and it stays
  // -0.5 instead of becoming 359.5.
  return theta - 360 * std::floor(theta / 360 + 0.0025);
}
