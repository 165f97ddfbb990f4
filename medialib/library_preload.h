// Loading the media libraries and SDL's ahead, on a thread of their own.
#pragma once

#include <thread>

// Begins loading the media libraries a player needs (LoadAVPlaybackLibraries)
// and SDL's on a thread of its own, so that a program does other work
// meanwhile (Qt's start, for one: the libraries take longer). A player made
// meanwhile waits for it in its own load, which holds the loader's lock
// while it runs. What the preload cannot load it does not report: the
// player's own load tries it again and reports it as ever. The destructor
// waits for the thread.
//
// The dynamic loader lets one thread at a time map a library, make a
// thread or open a plugin, so a program gains most when it begins the
// preload before it does such things itself, at the top of main.
class TAVLibraryPreload {
public:
  TAVLibraryPreload();
  ~TAVLibraryPreload() = default;
  TAVLibraryPreload(const TAVLibraryPreload&) = delete;
  TAVLibraryPreload& operator=(const TAVLibraryPreload&) = delete;

private:
  std::jthread FThread;
};
