// Loading a style file (a Qt style sheet) and applying it to every window.
#pragma once

#include <QString>

// True when Text parses as a Qt style sheet.
bool StyleSheetParses(const QString& Text);

// Makes Text the application's style sheet when it parses (a null text
// never does); else leaves the current look and is false.
bool ApplyStyleSheetText(const QString& Text);
