// TAppParts: the program below its window. It opens the data sets, loads
// the settings and builds the controllers, and wires the controllers to one
// another; the window is built over it and talks to the controllers only.
//
//   main.cpp ── TAppParts ── settings, Favorites, History, options store
//      │            └─────── playback, desktop, library, capture and screenshot controllers
//      ├── TMain1 (over the parts: forwards intent, renders what they report)
//      ├── TMprisService (over the desktop controller)
//      └── THelpWin1
#pragma once

#include "app/capture/capture_controller.h"
#include "app/capture/screenshot_controller.h"
#include "app/desktop/desktop_controller.h"
#include "app/library/library_controller.h"
#include "app/library/media_list_store.h"
#include "app/playback/playback_controller.h"
#include "app/settings/app_folders.h"
#include "app/settings/options_store.h"
#include "app/settings/settings.h"

#include <QStringList>

#include <memory>

class TAVPlayer;

struct TAppParts {
  // Opens the lists and loads the settings; throws EDataSetError when a
  // data set can be neither opened nor made. The player (none for a window
  // without one) outlives the parts.
  TAppParts(const TAppFolders& Folders, TAVPlayer* Player);
  ~TAppParts();
  TAppParts(const TAppParts&) = delete;
  TAppParts& operator=(const TAppParts&) = delete;

  const TAppFolders Folders;
  TAVPlayer* const Player;
  TMediaListStore Favorites;
  TMediaListStore History;
  TOptionsStore OptionsStore;
  TSettings Settings;
  bool SettingsStored = false; // the options file held a record
  // Data-set files that could not be used and were renamed aside.
  QStringList SetAsideNotes;

  TPlaybackController Playback;
  TDesktopController Desktop;
  TLibraryController Library;
  TCaptureController Capture;
  TScreenshotController Screenshots;

  // Saves the settings; throws EDataSetError when they cannot be written.
  void SaveSettings();

  // Starts opening the one medium named on the command line before the
  // window is built, so that the open (on the player's open thread) runs
  // while the window is built and shown; what it reports comes from the
  // event loop, after the window has connected. Returns what the window
  // is still to open when shown: a playlist (read at once, it may report
  // straight away), or nothing.
  QString StartCommandLineOpen(const QString& Medium);

private:
  void NoteSetAside(const QString& Name);
};
