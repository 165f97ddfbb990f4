// Screenshot files: the options that say where and how a screenshot is
// written, the file name its template gives, and writing it without ever
// replacing a file that is there.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

enum class TScreenshotFormat { Png, Jpeg };

// "PNG" or "JPEG": as the options show and store them.
QString ScreenshotFormatName(TScreenshotFormat Format);
// The format of a stored or shown name (any case; "JPG" too); none for
// any other text.
std::optional<TScreenshotFormat> ScreenshotFormatNamed(const QString& Name);
// The file name's extension, without the dot: "png" or "jpg".
QString ScreenshotSuffix(TScreenshotFormat Format);

inline constexpr QLatin1String DefaultScreenshotTemplate("%n-%t");

struct TScreenshotOptions {
  TScreenshotFormat Format = TScreenshotFormat::Png;
  QString Folder; // empty: DefaultScreenshotFolder()
  QString Template = DefaultScreenshotTemplate;
};

// "Quillon" in the user's pictures folder (~/Pictures without one).
QString DefaultScreenshotFolder();

// A time in a medium as a file name can hold it: "h-mm-ss.mmm" (hours
// unpadded; to the millisecond), "0-00-00.000" for a negative or unknown
// time.
QString MediumTimeText(double Seconds);

// The name a medium gives a screenshot: its file name without the last
// extension ("film.part1" of "/m/film.part1.mkv"); for an address, that of
// its path, else its host.
QString MediumBaseName(const QString& MediumPath);

// Text made safe inside a file name: path separators, control characters
// and the characters other systems refuse (: * ? " < > |) are dropped.
QString FileNameSafe(const QString& Text);

// The file name, without extension, that Template gives a screenshot of
// MediumPath at Seconds taken at Now: "%n" the medium's base name, "%t" the
// time in the medium, "%d" Now as "yyyy-MM-dd_HH-mm-ss", "%%" a "%"; any
// other text stays. The whole is made FileNameSafe, loses leading dots and
// spaces at either end, and is cut to a length every file system takes; an
// empty result is "screenshot".
QString ScreenshotBaseName(const QString& Template, const QString& MediumPath, double Seconds, const QDateTime& Now);

// The N-th name tried for Base: "Base.Suffix", then "Base (2).Suffix",
// "Base (3).Suffix", ...
QString NumberedFileName(const QString& Base, const QString& Suffix, int N);

// What writing one screenshot ended with: the file written, or why none.
struct TScreenshotWritten {
  QString File;
  QString Error;
};

// Writes Picture, scaled to Size when that is valid and differs, as a new
// file named for Base (NumberedFileName: the first name not taken) in
// Folder (made when missing; empty: DefaultScreenshotFolder()), in Format.
// A file already there is never replaced, and a failed write leaves no
// file behind. Slow: for a worker thread.
TScreenshotWritten WriteScreenshot(const QImage& Picture, QSize Size, QString Folder, const QString& Base,
                                   TScreenshotFormat Format);
