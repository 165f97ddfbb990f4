// The program's options as one typed object. Each option's name, type and
// default are declared here once; TOptionsStore loads and saves them
// together, and the window reads and writes this object instead of keeping
// copies of its own.
#pragma once

#include "app/capture/screenshot_files.h"
#include "app/playback/play_position.h"
#include "app/settings/options_record.h"
#include "app/settings/style_list.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>

struct TSettings {
  // The style chosen on the "Options" tab.
  QString StyleName = DefaultStyleName;
  // The window's frame position and client size as last stored; none until
  // stored once (the window then opens at its design size).
  std::optional<QRect> WindowFrame;
  // The name other users on the network see.
  QString LocalUser;
  // Where files received from other devices are saved (ends with "/").
  QString DownloadFolder;
  // The Favorites and History grids' background, ARGB.
  int64_t GridColor = DefaultGridColor;
  // The volume level (0..1, kept while muted) and muting.
  double Volume = 1;
  bool Muted = false;
  // The folder the open dialog was last in.
  QString OpenFolder;
  // Whether a file received from another device plays as soon as it has
  // arrived. Written alone (TOptionsStore::SaveOpenReceived) when changed.
  bool OpenReceived = false;
  // Seconds from a medium's start and from its end within which where it
  // was left is not offered to resume (0..MaxResumeMargin).
  int ResumeMargin = DefaultResumeMargin;
  // How and where the screenshot key saves the picture.
  TScreenshotOptions Screenshots;

  // The stored record laid over these values: a field the record leaves
  // empty keeps the value it has here.
  void Take(const TOptionsRecord& Stored);
  // The record that stores these values.
  TOptionsRecord Record() const;
};

// The default settings for a program started in Folders' start folder.
struct TAppFolders;
TSettings DefaultSettings(const TAppFolders& Folders);
