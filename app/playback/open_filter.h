// The open dialog's file types: 21 entries of a description and its
// patterns, written as Qt name filters ("MP4 (*.mp4)"), and the playlists.
#pragma once

#include <QStringList>

// The entries as "description|patterns|description|patterns|..." (three
// groups: video, audio and picture files).
extern const char* const OpenDialogFilterText;

// The entries of a "description|patterns|..." text as Qt name filters: the
// description trimmed, then its non-empty ";"-separated patterns in
// parentheses. A trailing description without patterns is dropped.
QStringList NameFiltersFromText(const QString& Text);

// The playlist files the open dialog offers besides.
extern const char* const PlaylistFilter;

// The open dialog's filters: the entries of the text, then the playlists.
QStringList OpenDialogFilters();
