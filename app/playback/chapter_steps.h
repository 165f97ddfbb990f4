// Moving between a medium's chapters, and how they are named.
#pragma once

#include "engine/av_player.h"

#include <QString>

#include <optional>
#include <vector>

using TChapterList = std::vector<TAVChapter>;

// Within this many seconds of a chapter's start, "previous" goes to the
// chapter before it rather than back to that start.
inline constexpr double ChapterRestart = 3.0;

// The index of the chapter playing at Position; -1 before the first and
// for none.
int ChapterAt(const TChapterList& Chapters, double Position);
// The next chapter's start; none at the last chapter.
std::optional<double> NextChapterStart(const TChapterList& Chapters, double Position);
// The start of the chapter playing, or of the one before when Position is
// within ChapterRestart of its start; none before the first chapter.
std::optional<double> PreviousChapterStart(const TChapterList& Chapters, double Position);
// Its title, or "Chapter N" (from 1) for one without.
QString ChapterTitle(const TChapterList& Chapters, int Index);
// As the "Chapters" menu lists it: "0:01:23 Title".
QString ChapterCaption(const TChapterList& Chapters, int Index);
