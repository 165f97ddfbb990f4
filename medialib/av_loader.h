// Opening the media libraries at run time and binding their entry points.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct AVStream;

enum class TAVLibraryId { avutil, swresample, swscale, avcodec, avformat, avfilter, avdevice };
inline constexpr int AVLibraryCount = 7;

// Opens one shared library. Search: the current folder (only when enabled,
// see SetAVSearchCurrentFolder), then the program's own folder (whose copy
// wins), then the dynamic loader's own search. Raises EAVError with
// "Can not load %s error:%s" and shows it through the load-error notifier
// when no attempt succeeds.
void* LoadAVLibrary(const std::string& FileName);

// The address of an exported name; raises EAVError "Load %s failed!".
void* GetAVProcAddress(void* Handle, const std::string& Name);

// One slot of an entry-point table, by the name it is bound to.
struct TEntryPointRef {
  const char* Name;
  void* Slot; // the address of a function-pointer slot
};

// Opens FileName (LoadAVLibrary) and binds every slot of Refs in it. On a
// missing name the library is closed again, all of Refs are reset to null
// and "Load %s failed!" is raised, so that a later call retries it whole.
void* LoadAndBindLibrary(const std::string& FileName, const std::vector<TEntryPointRef>& Refs);
void ResetEntryPoints(const std::vector<TEntryPointRef>& Refs);

// Loads and binds the seven libraries (each one that is not loaded yet) and
// runs the one-time set-up. Idempotent; a library whose binding failed is
// closed again so that a later call retries it.
void LoadAVLibraries();

// What a player needs to open and play media: the same but avdevice, whose
// devices (capture inputs chosen by a format name) come with LoadAVDevices
// when first needed. avdevice is the slowest library to load after
// avcodec and avfilter, and no file needs it.
void LoadAVPlaybackLibraries();
// LoadAVPlaybackLibraries, then avdevice and its devices.
void LoadAVDevices();

// Closes every loaded library in the unload order and resets its slots.
void UnloadAVLibraries();

// All seven loaded and set up, the devices registered.
bool AVLibrariesLoaded();

// Set-up runs since process start (for checks that set-up is not repeated).
int AVSetupCount();

// The file name a library is opened by (default "libavutil.so.57", ...). A
// host may point it at its own copy; takes effect at the next load.
std::string AVLibraryFileName(TAVLibraryId id);
void SetAVLibraryFileName(TAVLibraryId id, std::string FileName);
// The file the loaded library came from, '' when not loaded.
std::string AVLibraryPath(TAVLibraryId id);
// The library's own version, "major.minor.micro", '' when not loaded.
std::string AVLibraryVersion(TAVLibraryId id);
const char* AVLibraryName(TAVLibraryId id);

// Whether the search looks in the current folder first. Off by default: a
// program started from a folder of downloads must not run code that merely
// lies there under a library's name.
void SetAVSearchCurrentFolder(bool Enabled);
bool AVSearchCurrentFolder();

// Receives the text of a library that cannot be loaded, before the exception
// is raised, on the thread that loads. The program sets one that shows the
// text to the user; with none (the default, or after setting null) the text
// is logged as a warning.
using TLoadErrorNotifier = std::function<void(const std::string& Text)>;
void SetLoadErrorNotifier(TLoadErrorNotifier Notifier);

// While one lives, the loads made on its thread report nothing (neither the
// notifier nor the log hears of what cannot be loaded); they still raise.
class TQuietLoadErrors {
public:
  TQuietLoadErrors();
  ~TQuietLoadErrors();
  TQuietLoadErrors(const TQuietLoadErrors&) = delete;
  TQuietLoadErrors& operator=(const TQuietLoadErrors&) = delete;

private:
  bool FWasQuiet;
};

// A step of a higher layer that runs at the end of every set-up of the
// libraries, in the order added (a load that completes the binding, and
// again after an unload and a new load); at once as well when the libraries
// are set up already. Steps run under the loader's lock and must not load
// or unload the libraries themselves.
void AddAVSetupStep(std::function<void()> Step);

// The folder of the running executable, with a trailing '/'.
std::string ProgramFolder();

// The rotation in degrees that a stream's display matrix asks for, folded
// into [-0.9, 359.1).
double GetStreamRotation(const AVStream* Stream);

// Masks every floating-point exception of the calling thread. Runs at
// process start; threads inherit the setting.
void MaskFloatingPointExceptions();
