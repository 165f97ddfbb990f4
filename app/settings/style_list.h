// The style list of the "Options" tab: the file names looked for in the
// styles folder, in the order shown.
#pragma once

#include <QString>
#include <QStringList>

inline const QString DefaultStyleName = QStringLiteral("Air.Style");

// The 36 entries, the last one empty.
const QStringList& StyleNames();

// The style to start with: Stored when its file is in StylePath, else the
// default.
QString StartStyleName(const QString& StylePath, const QString& Stored);

// StylePath + Name when that is a file, else an empty string (an empty name
// never names a file).
QString StyleFile(const QString& StylePath, const QString& Name);
