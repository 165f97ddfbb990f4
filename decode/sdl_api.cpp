/*
 * Fills the SDL entry-point table at run time from two shared libraries. A reference list per
 * library pairs a symbol's name with its slot in the table, and one lock covers both loading and
 * the loaded check.
 */
#include "decode/sdl_api.h"

#include "medialib/av_loader.h"

#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <vector>

TSDLEntryPoints SDL;

namespace {

struct TSlotRef {
  const char* Name;
  void* Slot;
};

struct TSDLLibrary {
  const char* FileName;
  std::vector<TSlotRef> Slots;
  void* Handle = nullptr;
};

#define QUILLON_SDL_REF(name) TSlotRef{#name, static_cast<void*>(&SDL.name)},

std::mutex GSDLLock;
TSDLLibrary GLibraries[] = {
  {"libSDL2-2.0.so.0", {QUILLON_SDL_ENTRIES(QUILLON_SDL_REF)}},
  {"libSDL2_mixer-2.0.so.0", {QUILLON_MIXER_ENTRIES(QUILLON_SDL_REF)}},
};

#undef QUILLON_SDL_REF

} // namespace

void LoadSDLLibraries() {
  std::lock_guard guard(GSDLLock);
  for (TSDLLibrary& lib : GLibraries) {
    if (lib.Handle)
      continue;
    lib.Handle = LoadAVLibrary(lib.FileName);
    try {
      for (const TSlotRef& ref : lib.Slots) {
        void* address = GetAVProcAddress(lib.Handle, ref.Name);
        std::memcpy(ref.Slot, &address, sizeof(void*));
      }
    } catch (...) {
      // A half-filled table is not kept: the slots go back to null before the library is closed,
      // since their addresses die with it. The null Handle lets a later call try again.
      for (const TSlotRef& ref : lib.Slots)
        std::memset(ref.Slot, 0, sizeof(void*));
      ::dlclose(lib.Handle);
      lib.Handle = nullptr;
      throw;
    }
  }
}

bool SDLLibrariesLoaded() {
  std::lock_guard guard(GSDLLock);
  return GLibraries[0].Handle && GLibraries[1].Handle;
}
