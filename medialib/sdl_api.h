// SDL2 and SDL2_mixer, opened at run time like the media libraries, with
// their entry points in one process-wide table typed from SDL's headers.
#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

// SDL_MixAudio and SDL_PauseAudio act on SDL's legacy device only, which
// SDL_mixer does not open: the format-explicit mix and the mixer's own
// pause take their place. SDL_TLSCleanup frees what SDL keeps per thread
// (its error text) for threads SDL did not create. SDL_QuitSubSystem and
// SDL_SetHintWithPriority let the audio subsystem start again on another
// driver.
#define QUILLON_SDL_ENTRIES(X) \
  X(SDL_Init) X(SDL_GetError) X(SDL_Quit) X(SDL_PauseAudio) X(SDL_MixAudio) X(SDL_MixAudioFormat) X(SDL_TLSCleanup) \
  X(SDL_QuitSubSystem) X(SDL_SetHintWithPriority)
#define QUILLON_MIXER_ENTRIES(X) \
  X(Mix_OpenAudio) X(Mix_CloseAudio) X(Mix_QuickLoad_RAW) X(Mix_FreeChunk) X(Mix_PlayChannelTimed) \
  X(Mix_RegisterEffect) X(Mix_UnregisterEffect) X(Mix_HaltChannel) X(Mix_Pause) X(Mix_Resume)

struct TSDLEntryPoints {
#define QUILLON_SDL_SLOT(name) decltype(&::name) name = nullptr;
  QUILLON_SDL_ENTRIES(QUILLON_SDL_SLOT)
  QUILLON_MIXER_ENTRIES(QUILLON_SDL_SLOT)
#undef QUILLON_SDL_SLOT
};

extern TSDLEntryPoints SDL;

// Opens "libSDL2-2.0.so.0" and "libSDL2_mixer-2.0.so.0" (each once) with
// the media libraries' search and messages, and binds every name.
void LoadSDLLibraries();
bool SDLLibrariesLoaded();

// Called by a worker thread before it ends: SDL's per-thread state of that
// thread is freed (SDL does not free it for threads it did not create).
void ReleaseSDLThreadState();
