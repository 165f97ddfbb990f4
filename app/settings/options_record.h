// The options record kept in "Options.cds", and the window bounds it gives.
#pragma once

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>

// A null field of the stored record is an empty optional (or a null string):
// it leaves the program's default in place.
struct TOptionsRecord {
  QString Style;                    // STYLE_NAME
  std::optional<int> Left, Top;     // WINLEFT, WINTOP: the window frame's position
  std::optional<int> Height, Width; // WINHEIGHT, WINWIDTH: the client area's size
  QString UserNameDisp;             // LOCAL_USER
  QString DownLoadFldr;             // SENDFILE_PAth
  std::optional<int64_t> GridColor; // GRIDGRAD_COLOR, ARGB
  QDateTime LastUpdate;
  // Remembered from one run to the next.
  std::optional<double> Volume; // the volume level, 0..1 (kept while muted)
  std::optional<bool> Muted;
  QString OpenFolder; // the folder the open dialog was last in
  // Whether a file received from another device plays as soon as it has
  // arrived (off when unset). TOptionsStore::Save leaves it as stored: it is
  // written alone, with SaveOpenReceived, when the option changes.
  std::optional<bool> OpenReceived;
  std::optional<int> ResumeMargin; // seconds
  // Screenshots: "PNG" or "JPEG", the folder (empty: the default one) and
  // the file-name template.
  QString ScreenshotFormat, ScreenshotFolder, ScreenshotTemplate;
};

inline constexpr int64_t DefaultGridColor = 0xFF00FF00; // opaque green
inline constexpr QSize DesignWindowSize{845, 672};
inline constexpr int NarrowWindowWidth = 599; // this wide or narrower opens 650 wide
inline constexpr int WidenedWindowWidth = 650;

// The window's frame position and client size from the stored bounds: a
// width of 599 or less becomes 650; bounds that cannot be shown (no size,
// a negative size, or less than 40 x 40 of the window on any of Screens)
// give the design size centred on Primary. Screens are available areas.
QRect WindowBounds(const TOptionsRecord& Stored, const QList<QRect>& Screens, const QRect& Primary);
