/*
 * Loads SDL and its mixer once, with the addresses of the SDL table's members listed as binding
 * slots for each library. One mutex guards the handles, and a library that already has one is
 * skipped on later calls.
 */
#include "medialib/sdl_api.h"

#include "medialib/av_loader.h"

#include <mutex>
#include <vector>

TSDLEntryPoints SDL;

namespace {

struct TSDLLibrary {
  const char* FileName;
  std::vector<TEntryPointRef> Slots;
  void* Handle = nullptr;
};

#define QUILLON_SDL_REF(name) TEntryPointRef{#name, static_cast<void*>(&SDL.name)},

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
    lib.Handle = LoadAndBindLibrary(lib.FileName, lib.Slots);
  }
}

bool SDLLibrariesLoaded() {
  std::lock_guard guard(GSDLLock);
  return GLibraries[0].Handle && GLibraries[1].Handle;
}

void ReleaseSDLThreadState() {
  std::lock_guard guard(GSDLLock);
  // SDL_TLSCleanup frees the calling thread's SDL storage, so this must run on the thread
  // concerned.
  if (GLibraries[0].Handle && SDL.SDL_TLSCleanup)
    SDL.SDL_TLSCleanup();
}
