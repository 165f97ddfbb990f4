/*
 * Moves the program's options between the typed settings object and the record with optional
 * fields that is stored. Take lays a loaded record over the values already in place, so defaults
 * have to be set first. Record goes the other way and builds a record from the current values.
 */
#include "app/settings/settings.h"

#include "app/settings/app_folders.h"

#include <algorithm>

void TSettings::Take(const TOptionsRecord& Stored) {
  if (!Stored.Style.isNull())
    StyleName = Stored.Style;
  // The frame is taken only when all four numbers are stored; with one missing, the earlier frame
  // (or none) stays.
  if (Stored.Left && Stored.Top && Stored.Width && Stored.Height)
    WindowFrame = QRect(*Stored.Left, *Stored.Top, *Stored.Width, *Stored.Height);
  if (!Stored.UserNameDisp.isNull())
    LocalUser = Stored.UserNameDisp;
  if (!Stored.DownLoadFldr.isNull())
    DownloadFolder = Stored.DownLoadFldr;
  if (Stored.GridColor)
    GridColor = *Stored.GridColor;
  if (Stored.Volume)
    Volume = *Stored.Volume;
  if (Stored.Muted)
    Muted = *Stored.Muted;
  OpenFolder = Stored.OpenFolder;
  if (Stored.OpenReceived)
    OpenReceived = *Stored.OpenReceived;
  // A margin outside the range is pulled to its nearest end, so -5 becomes 0.
  if (Stored.ResumeMargin)
    ResumeMargin = std::clamp(*Stored.ResumeMargin, 0, MaxResumeMargin);
  if (const std::optional<TScreenshotFormat> format = ScreenshotFormatNamed(Stored.ScreenshotFormat))
    Screenshots.Format = *format;
  if (!Stored.ScreenshotFolder.isEmpty())
    Screenshots.Folder = Stored.ScreenshotFolder;
  if (!Stored.ScreenshotTemplate.isEmpty())
    Screenshots.Template = Stored.ScreenshotTemplate;
}

TOptionsRecord TSettings::Record() const {
  TOptionsRecord r;
  r.Style = StyleName;
  // Without a frame the four fields stay empty, which Take reads back as no stored frame.
  if (WindowFrame) {
    r.Left = WindowFrame->x();
    r.Top = WindowFrame->y();
    r.Width = WindowFrame->width();
    r.Height = WindowFrame->height();
  }
  r.UserNameDisp = LocalUser;
  r.DownLoadFldr = DownloadFolder;
  r.GridColor = GridColor;
  r.Volume = Volume;
  r.Muted = Muted;
  r.OpenFolder = OpenFolder;
  r.OpenReceived = OpenReceived;
  r.ResumeMargin = ResumeMargin;
  r.ScreenshotFormat = ScreenshotFormatName(Screenshots.Format);
  r.ScreenshotFolder = Screenshots.Folder;
  r.ScreenshotTemplate = Screenshots.Template;
  return r;
}

TSettings DefaultSettings(const TAppFolders& Folders) {
  TSettings s;
  s.DownloadFolder = Folders.SendFilePath;
  return s;
}
