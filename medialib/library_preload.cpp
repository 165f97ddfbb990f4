#include "medialib/library_preload.h"

#include "medialib/av_loader.h"
#include "medialib/sdl_api.h"

#include <exception>

TAVLibraryPreload::TAVLibraryPreload()
    : FThread([] {
        const TQuietLoadErrors quiet;
        try {
          LoadAVPlaybackLibraries();
          LoadSDLLibraries();
        } catch (const std::exception&) {
          // Left for the player's own load to find and report.
        }
      }) {}
