/*
 * Opens media in the player one at a time and follows each open to its outcome. StartOpen saves
 * where the previous medium was left, clears its state and sets FOpening; OpenStarted or OpenEnded
 * then takes FOpening, so an open is settled once. A start leads to playing, the History entry and
 * the resume offer, a failure to OpenFailed and perhaps the next file of a selection.
 * SelectionTick moves a selection on near the end of each medium. FPlayingPath is empty unless an
 * open has succeeded, and position saving and title polling depend on it.
 */
#include "app/playback/playback_controller.h"

#include "app/desktop/shortcut_table.h"
#include "app/library/media_list_store.h"
#include "app/playback/address_options.h"
#include "app/playback/icy_title.h"
#include "app/playback/play_position.h"
#include "app/playback/player_events.h"
#include "app/playback/selection_playlists.h"
#include "engine/av_player.h"
#include "engine/picture_view.h"

#include <QDateTime>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

namespace {

QString What(const std::exception& E) {
  return QString::fromUtf8(E.what());
}

// Kinds whose medium gets a History entry of its own when it opens: what
// the user chose to open, not what a list already holds.
bool Recorded(TOpenKind Kind) {
  switch (Kind) {
  case TOpenKind::Dialog:
  case TOpenKind::Address:
  case TOpenKind::Selection:
  case TOpenKind::CommandLine:
  case TOpenKind::Received:
    return true;
  case TOpenKind::Internet:
  case TOpenKind::List:
  case TOpenKind::Favorite:
    return false;
  }
  // Reached only by a value outside the enumerators. With no default case, a compiler that checks
  // switches can point out a kind added later.
  return false;
}

} // namespace

TPlaybackController::TPlaybackController(TAVPlayer* Player, TMediaListStore& History, QObject* Parent)
    : QObject(Parent), FPlayer(Player), FHistory(History) {
  FEvents = new TPlayerEvents(Player, this);
  connect(FEvents, &TPlayerEvents::Started, this, &TPlaybackController::OpenStarted);
  connect(FEvents, &TPlayerEvents::ConnectionError, this, &TPlaybackController::OpenEnded);
  connect(FEvents, &TPlayerEvents::PlaybackFinished, this, [this] {
    // A loop whose B is at the very end goes on from A.
    if (FLoop.Looping() && Ready()) {
      FPlayer->SetPositionExact(*FLoop.A());
      return;
    }
    // Set before RememberPosition, which then stores the full duration instead of asking the
    // player. A looping medium has returned above, so it is neither marked finished nor announced.
    FFinished = true;
    RememberPosition();
    emit Finished();
  });
}

TPlaybackController::~TPlaybackController() {
  // Nobody hears of them any more; they are written all the same.
  const QSignalBlocker quiet(this);
  ReleaseHistoryWrites();
}

void TPlaybackController::AttachView(TAVPictureView* View) {
  if (View && FPlayer)
    View->SetPlayer(FPlayer);
}

void TPlaybackController::DetachView(TAVPictureView* View) {
  // A view that has since been given another player keeps it.
  if (View && View->Player() == FPlayer)
    View->SetPlayer(nullptr);
}

// --- opening ------------------------------------------------------------------

void TPlaybackController::Open(const QString& Path, TOpenKind Kind) {
  const QString path = Path.trimmed();
  // A playlist becomes a selection whatever Kind says. Its entries go straight to StartOpen, not
  // back through here.
  if (IsPlaylistPath(path)) {
    OpenSelection({path});
    return;
  }
  QStringList options;
  if (Kind == TOpenKind::Dialog || Kind == TOpenKind::Selection || Kind == TOpenKind::Received)
    options = AddressOptions(path);
  else if (Kind == TOpenKind::Internet)
    options = {QStringLiteral("icy=1")};
  StartOpen(path, path, Kind, options);
}

void TPlaybackController::OpenAddress(const QString& Text, bool FromInternetButton) {
  // Only the address opened is trimmed. The caption keeps the text as typed, and for an Address
  // open it becomes CurrentPath and the History entry.
  if (FromInternetButton)
    StartOpen(Text.trimmed(), Text, TOpenKind::Internet, {QStringLiteral("icy=1")});
  else
    StartOpen(Text.trimmed(), Text, TOpenKind::Address, AddressOptions(Text));
}

void TPlaybackController::OpenSelection(const QStringList& Paths) {
  if (Paths.isEmpty())
    return;
  const TExpandedSelection chosen = ExpandPlaylists(Paths);
  QStringList notes = chosen.Notes;
  if (chosen.Paths.isEmpty()) { // only playlists, none of which gave anything
    emit Status(notes.join(QLatin1Char(' ')));
    return;
  }
  // The cap keeps the index below within MaxSelection: of 200 paths 193 are kept and 7 reported.
  // Slots past SelectionLast may still hold files of a longer earlier selection, so readers must
  // stop at SelectionLast.
  const TKeptSelection kept = KeepSelection(chosen.Paths);
  for (int i = 0; i < kept.Files.size(); ++i)
    SelectionFiles[static_cast<size_t>(i)] = kept.Files[i];
  SelectionLast = static_cast<int>(kept.Files.size()) - 1;
  FSelectionTitles = chosen.Titles;
  FSelectionLists = chosen.Lists;
  FSelectionFailed.clear();
  if (const int leftOut = kept.LeftOut + chosen.LeftOut; leftOut > 0)
    notes << QStringLiteral("%1 files were left out: a selection plays at most %2.").arg(leftOut).arg(MaxSelection);
  if (!notes.isEmpty())
    emit Status(notes.join(QLatin1Char(' ')));
  OpenSelectionEntry(0);
}

bool TPlaybackController::OpenSelectionEntry(int Index) {
  if (!FPlayer || Index < 0 || Index > SelectionLast)
    return false;
  SelectionPlaying = Index;
  const QString& path = SelectionFiles[static_cast<size_t>(Index)];
  // The first file counts as Dialog and later ones as Selection. Both are recorded in History, and
  // OpenEnded treats both as possible selection entries.
  StartOpen(path, path, Index == 0 ? TOpenKind::Dialog : TOpenKind::Selection, AddressOptions(path));
  return true;
}

void TPlaybackController::StartOpen(const QString& Path, const QString& Caption, TOpenKind Kind,
                                    const QStringList& Options) {
  if (!FPlayer)
    return;
  // Must come before the resets below, because it reads FPlayingPath and FFinished of the medium
  // being left. It does nothing while another open is under way.
  RememberPosition();
  FResumeAt.reset();
  FTitle.clear();
  FPlayingPath.clear();
  FFinished = false;
  FChapterTarget.reset();
  ClearLoop();
  emit OpenBegins(Path);
  // An open still under way reads the option lines on its thread: it ends
  // (cancelled) before they change.
  if (FOpening)
    FPlayer->CloseMovie();
  // Set before OpenMovie, since OpenStarted and OpenEnded ignore any report that arrives without
  // it.
  FOpening = TOpening{Path, Caption, Kind};
  FPlayer->SetOptions(Options);
  try {
    FPlayer->OpenMovie(Path, false, false);
  } catch (const std::exception& e) {
    // An open that throws at once ends the same way as one that fails later, so listeners get
    // OpenFailed in both cases.
    OpenEnded(What(e));
  }
}

// The player has opened FOpening's medium (main thread, inside the open's
// hand-over; nothing here waits).
void TPlaybackController::OpenStarted() {
  if (!FOpening)
    return; // an open the controller did not start
  // Taken out first, so Ready() already holds for the calls below and for the slots of Opened.
  const TOpening opening = *std::exchange(FOpening, std::nullopt);
  FSelectionLists.clear(); // something plays
  FPlayingPath = opening.Path;
  ++FMediumId;
  std::optional<double> left;
  try {
    // Read before AppendToHistory runs: the position belongs to the latest entry of the path, and
    // the new entry has none yet. A failed read costs only the resume offer.
    left = FHistory.Position(opening.Path);
  } catch (const std::exception& e) {
    emit Status(QStringLiteral("Where %1 was left could not be read: %2").arg(opening.Path, What(e)));
  }
  try {
    if (opening.Kind != TOpenKind::Address && opening.Kind != TOpenKind::Internet)
      FPlayer->Play();
  } catch (const std::exception& e) {
    // The medium opened but does not play: nothing else changes.
    emit Status(QStringLiteral("%1 opened but does not play: %2").arg(opening.Path, What(e)));
    return;
  }
  // An Internet open leaves CurrentPath on the medium chosen before it.
  if (opening.Kind != TOpenKind::Internet)
    CurrentPath = opening.Caption;
  if (Recorded(opening.Kind))
    AppendToHistory(CurrentPath);
  emit Opened(opening.Kind, opening.Path);
  // The "::" picks the free function, as the signal of the same name hides it here. With a margin
  // of 30 and a duration of 600, a medium left at 45 is offered and one left at 590 is not.
  if (left && ::ResumeOffered(*left, FPlayer->Duration(), FResumeMargin)) {
    FResumeAt = *left;
    emit ResumeOffered(*left);
  }
}

void TPlaybackController::OpenEnded(const QString& Message) {
  if (!FOpening)
    return;
  const TOpening failed = *std::exchange(FOpening, std::nullopt);
  FPlayingPath.clear();
  // A file of a selection that does not open is named and skipped: the
  // next one plays.
  const bool inSelection = failed.Kind == TOpenKind::Dialog || failed.Kind == TOpenKind::Selection;
  // The path is compared because a single file from the dialog has the Dialog kind too, while an
  // older selection may still be stored. The timer lets this failure be reported in full before
  // the next open begins.
  if (inSelection && SelectionPlaying < SelectionLast &&
      SelectionFiles[static_cast<size_t>(SelectionPlaying)] == failed.Path)
    QTimer::singleShot(0, this, [this, next = SelectionPlaying + 1] { OpenSelectionEntry(next); });
  emit OpenFailed(failed.Path, Message.trimmed().isEmpty() ? QStringLiteral("The medium did not open.") : Message.trimmed());
  if (inSelection && SelectionFiles[static_cast<size_t>(SelectionPlaying)] == failed.Path)
    SelectionEntryFailed(SelectionPlaying);
}

// A selection from playlists none of whose entries opens says so once, when
// the last of them has failed.
void TPlaybackController::SelectionEntryFailed(int Index) {
  if (FSelectionLists.isEmpty())
    return;
  FSelectionFailed.insert(Index);
  // SelectionLast is an index: with three entries it is 2, so the message waits for the third
  // failure. Emptying FSelectionLists below keeps it from being repeated.
  if (FSelectionFailed.size() <= SelectionLast)
    return;
  const QStringList lists = std::exchange(FSelectionLists, {});
  emit Status(QStringLiteral("Nothing in the %1 %2 could be played.")
                  .arg(lists.size() == 1 ? QStringLiteral("playlist") : QStringLiteral("playlists"),
                       lists.join(QStringLiteral(", "))));
}

void TPlaybackController::ReleaseHistoryWrites() {
  // Cleared before the loop, or AppendToHistory would put each path back on the held list.
  FHistoryHeld = false;
  for (const QString& path : std::exchange(FHeldHistory, {}))
    AppendToHistory(path);
}

void TPlaybackController::AppendToHistory(const QString& Path) {
  if (FHistoryHeld) {
    FHeldHistory << Path;
    return;
  }
  try {
    FHistory.Append(TMediaListStore::EntryFor(Path, QDateTime::currentDateTime()));
  } catch (const std::exception& e) {
    emit Status(QStringLiteral("History was not updated: ") + What(e));
    return;
  }
  emit HistoryAppended();
}

void TPlaybackController::SelectionTick() {
  // A selection of one file has SelectionLast 0 and nothing to go on to. While an open is under
  // way, the position would not be that of the entry in SelectionPlaying.
  if (!FPlayer || FOpening || SelectionLast <= 0)
    return;
  double position = 0;
  try {
    position = FPlayer->Position();
  } catch (const std::exception& e) {
    qWarning("quillon: the selection could not read the position: %s", e.what());
    return;
  }
  // At 199 of 200 seconds the 99.5 % mark is reached and the next file opens. StartOpen clears
  // FFinished, so the end of one file does not skip the one after it.
  if (SelectionGoesOn(SelectionPlaying, SelectionLast, position, FPlayer->Duration(), FFinished))
    OpenSelectionEntry(SelectionPlaying + 1);
}

QList<TPlaylistEntry> TPlaybackController::SelectionEntries() const {
  QList<TPlaylistEntry> entries;
  for (int i = 0; i <= SelectionLast; ++i) {
    const QString& path = SelectionFiles[static_cast<size_t>(i)];
    if (!path.isEmpty())
      entries.append({path, FSelectionTitles.value(path)});
  }
  // Without a selection, the medium last opened stands in as a single entry with no title.
  if (entries.isEmpty() && !CurrentPath.isEmpty())
    entries.append({CurrentPath, QString()});
  return entries;
}

bool TPlaybackController::SaveSelectionAsPlaylist(const QString& Path) {
  const QList<TPlaylistEntry> entries = SelectionEntries();
  if (entries.isEmpty()) {
    emit Status(QStringLiteral("There is no selection to save: open media first."));
    return false;
  }
  if (const QString error = WritePlaylistFile(Path, entries); !error.isEmpty()) {
    emit Status(QStringLiteral("The playlist %1 was not saved: %2").arg(Path, error));
    return false;
  }
  emit Status(QStringLiteral("Playlist saved: %1").arg(Path));
  return true;
}

// --- the medium open -------------------------------------------------------------

bool TPlaybackController::Ready() const {
  // Also true when no medium is open: it says only that the player's properties may be read.
  // Callers test the duration or FPlayingPath besides.
  return FPlayer && !FOpening;
}

bool TPlaybackController::Playing() const {
  return FPlayer && FPlayer->Playing();
}

bool TPlaybackController::Paused() const {
  return FPlayer && FPlayer->Paused();
}

double TPlaybackController::Duration() const {
  // A medium's properties are the open thread's until the open has ended.
  return Ready() ? FPlayer->Duration() : 0;
}

QSize TPlaybackController::VideoSize() const {
  return Ready() ? QSize(FPlayer->VideoWidth(), FPlayer->VideoHeight()) : QSize();
}

double TPlaybackController::Position() const {
  // NaN stands for no medium, an open under way or a failed read. It compares unequal even to
  // itself, so test it with std::isfinite.
  if (!FPlayer || FPlayingPath.isEmpty())
    return NAN;
  try {
    return FPlayer->Position();
  } catch (const std::exception& e) {
    qWarning("quillon: the position could not be read: %s", e.what());
    return NAN;
  }
}

void TPlaybackController::Play() {
  if (!Ready() || FPlayer->Duration() == 0)
    return;
  try {
    // Play returns to normal speed first; TogglePause leaves the rate as it is.
    ApplyRate(1);
    FPlayer->Play();
  } catch (const std::exception& e) {
    emit Status(What(e));
  }
}

void TPlaybackController::Pause() {
  if (!FPlayer)
    return;
  FPlayer->Pause();
  RememberPosition();
}

void TPlaybackController::TogglePause() {
  // The player's Playing() has to hold for a paused medium too, or the branch that resumes it
  // could not be reached.
  if (!FPlayer || !FPlayer->Playing())
    return;
  try {
    if (FPlayer->Paused())
      FPlayer->Play();
    else
      FPlayer->Pause();
  } catch (const std::exception& e) {
    emit Status(What(e));
  }
}

void TPlaybackController::StepForward() {
  if (FPlayer)
    FPlayer->StepForward();
}

bool TPlaybackController::SeekTo(double Seconds) {
  // Written as a negated comparison so that a NaN duration is refused as well.
  if (!Ready() || !(FPlayer->Duration() > 0))
    return false;
  // SeekedTo carries the rounded second, not the one asked for: 12.5 becomes 13.
  const double second = SeekSecond(Seconds);
  FPlayer->SetPosition(second);
  emit SeekedTo(second);
  return true;
}

void TPlaybackController::SeekBy(double Seconds, bool Exact) {
  if (!FPlayer || !FPlayer->Playing() || FPlayer->Duration() <= 0)
    return;
  const double position = FPlayer->Position();
  // A position that is not finite counts as the start, so the step is taken from 0.
  const double target = SeekTarget(std::isfinite(position) ? position : 0, Seconds, FPlayer->Duration());
  if (Exact)
    FPlayer->SetPositionExact(target);
  else
    FPlayer->SetPosition(target);
}

void TPlaybackController::SeekExact(double Seconds) {
  if (FPlayer && FPlayer->Playing())
    FPlayer->SetPositionExact(Seconds);
}

void TPlaybackController::RememberPosition() {
  if (!Ready() || FPlayingPath.isEmpty() || FPlayer->Duration() <= 0)
    return;
  // A finished medium is stored at its full duration. That is 0 seconds from the end, so no margin
  // offers it for resuming.
  const double at = FFinished ? FPlayer->Duration() : FPlayer->Position();
  if (!std::isfinite(at))
    return;
  try {
    FHistory.SetPosition(FPlayingPath, at);
  } catch (const std::exception& e) {
    qWarning("quillon: the position was not kept: %s", e.what());
  }
}

// --- resume and title -------------------------------------------------------------------

void TPlaybackController::Resume() {
  // The offer is used up here, so a second call does nothing. StartOpen also drops it, which keeps
  // it from reaching another medium.
  const std::optional<double> at = std::exchange(FResumeAt, std::nullopt);
  if (at && Ready() && FPlayer->Duration() > 0)
    FPlayer->SetPosition(*at);
}

void TPlaybackController::SetResumeMargin(int Seconds) {
  // A setting of -5 becomes 0 and one of 5000 becomes 3600.
  FResumeMargin = std::clamp(Seconds, 0, MaxResumeMargin);
}

void TPlaybackController::PollTitle() {
  if (!FPlayer || FPlayingPath.isEmpty())
    return;
  if (!FPlayingPath.startsWith(QLatin1String("http://")) && !FPlayingPath.startsWith(QLatin1String("https://")))
    return;
  const QString title = IcyStreamTitle(FPlayer->GetShoutcastMeta());
  // An empty title keeps the last one, and a repeated one is not announced again. StartOpen clears
  // FTitle, so the next stream is announced even if its title is the same.
  if (!title.isEmpty() && title != FTitle) {
    FTitle = title;
    emit TitleChanged(title);
  }
}
