// The open dialog's file types: 21 entries of a description and its
// patterns, written as Qt name filters ("MP4 (*.mp4)").
#pragma once

#include <QStringList>

// The entries as "description|patterns|description|patterns|..." (three
// groups: video, audio and picture files).
extern const char* const OpenDialogFilterText;

// The entries of a "description|patterns|..." text as Qt name filters: the
// description trimmed, then its non-empty ";"-separated patterns in
// parentheses. A trailing description without patterns is dropped.
QStringList NameFiltersFromText(const QString& Text);

// The open dialog's filters.
QStringList OpenDialogFilters();
