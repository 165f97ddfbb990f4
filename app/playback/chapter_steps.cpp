/*
 * Finds chapters by time and names them. ChapterAt takes the last index that starts by the
 * position, so the list must be in ascending order of start; the next and previous steps both
 * build on that index.
 */
#include "app/playback/chapter_steps.h"

#include "app/playback/play_position.h"

#include <cmath>

namespace {

// Times within this of a chapter's start count as at its start (a seek
// lands on the picture at or just before it).
constexpr double Slack = 0.05;

} // namespace

int ChapterAt(const TChapterList& Chapters, double Position) {
  if (!std::isfinite(Position))
    return -1;
  int at = -1;
  for (int i = 0; i < static_cast<int>(Chapters.size()); ++i)
    if (Chapters[static_cast<size_t>(i)].Start <= Position + Slack)
      at = i;
  return at;
}

std::optional<double> NextChapterStart(const TChapterList& Chapters, double Position) {
  // Needed here as well: ChapterAt's -1 would otherwise lead to the first chapter.
  if (!std::isfinite(Position))
    return std::nullopt;
  // Before the first chapter, -1 + 1 gives index 0, the first one; an empty list ends at the check
  // below.
  const size_t next = static_cast<size_t>(ChapterAt(Chapters, Position) + 1);
  if (next >= Chapters.size())
    return std::nullopt;
  return Chapters[next].Start;
}

std::optional<double> PreviousChapterStart(const TChapterList& Chapters, double Position) {
  int at = ChapterAt(Chapters, Position);
  if (at < 0)
    return std::nullopt;
  // With starts at 0, 60 and 120, position 62 goes to 0 and 64 to 60. The first chapter goes back
  // to its own start.
  if (Position - Chapters[static_cast<size_t>(at)].Start < ChapterRestart && at > 0)
    --at;
  return Chapters[static_cast<size_t>(at)].Start;
}

QString ChapterTitle(const TChapterList& Chapters, int Index) {
  if (Index < 0 || Index >= static_cast<int>(Chapters.size()))
    return {};
  const QString& title = Chapters[static_cast<size_t>(Index)].Title;
  return title.isEmpty() ? QStringLiteral("Chapter %1").arg(Index + 1) : title;
}

QString ChapterCaption(const TChapterList& Chapters, int Index) {
  if (Index < 0 || Index >= static_cast<int>(Chapters.size()))
    return {};
  return QStringLiteral("%1 %2").arg(ClockText(Chapters[static_cast<size_t>(Index)].Start),
                                     ChapterTitle(Chapters, Index));
}
