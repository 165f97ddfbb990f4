// Loading a style file (a Qt style sheet) and applying it to every window.
#pragma once

#include <QString>

// True when Text parses as a Qt style sheet.
bool StyleSheetParses(const QString& Text);

// Reads Path and, when it parses, makes it the application's style sheet.
// A file that cannot be read or parsed leaves the current look; false then.
bool ApplyStyleSheetFile(const QString& Path);
