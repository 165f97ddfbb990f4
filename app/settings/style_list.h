// The style list of the "Options" tab: the styles that exist. The shipped
// ones are palettes in the styles folder beside the program (laid into its
// template sheet); a user adds whole sheets in ~/.local/share/quillon/styles/;
// "System" is the desktop's own look, following its light or dark palette.
#pragma once

#include <QString>
#include <QStringList>

inline const QString DefaultStyleName = QStringLiteral("Air.Style");
inline const QString SystemStyleName = QStringLiteral("System");

// The shipped styles, in the order shown.
const QStringList& ShippedStyleNames();

// What the list shows: the shipped styles found in StylePath, the sheets in
// UserStylePath (by name; one named as a shipped style is not listed twice),
// then "System".
QStringList StyleNames(const QString& StylePath, const QString& UserStylePath);

// The file of style Name: UserStylePath + Name when that is a file, else
// StylePath + Name when that is one, else an empty string. A name is a plain
// file name, never a path; the template is no style.
QString StyleFile(const QString& StylePath, const QString& Name, const QString& UserStylePath = QString());

// The style to start with: Stored when it has a file (or is "System"),
// else the default.
QString StartStyleName(const QString& StylePath, const QString& Stored, const QString& UserStylePath = QString());
