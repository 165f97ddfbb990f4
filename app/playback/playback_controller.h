// TPlaybackController: what the program plays and how. Every kind of open
// goes through it (the open dialog, the address field, the command line, a
// selection of files, the two lists, a file received from another device),
// and it keeps the selection, the offer to resume, the speed, the A-B loop,
// where each medium of History was left, and which medium is open.
//
// Media open on the player's open thread: an open call starts the open and
// returns; Opened or OpenFailed says how it ended. A failed open changes
// nothing the controller reports: current path, History and speed stay.
//
// Main thread only. The player is not owned and outlives the controller;
// without one (a window with no player) every call does nothing.
#pragma once

#include "app/playback/media_selection.h"
#include "app/playback/play_position.h"
#include "app/playback/speed_steps.h"
#include "app/playback/ab_loop.h"
#include "app/playback/chapter_steps.h"
#include "app/playback/playlist_file.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

class TAVPictureView;
class TAVPlayer;
class TMediaListStore;
class TPlayerEvents;
class QTimer;

// How an open was asked for; it decides what the open records and shows.
enum class TOpenKind {
  Dialog,      // the first file of the open dialog's selection (or a drop, a second start, the bus)
  Address,     // typed into the address field, Enter
  Internet,    // the address field closed with "Internet"
  Selection,   // a later file of the selection
  List,        // a History entry
  Favorite,    // a Favorites entry
  CommandLine, // the one medium named on the command line
  Received,    // a file received from another device, opened when the user asks
};

class TPlaybackController : public QObject {
  Q_OBJECT
public:
  // History keeps where each medium was left; it outlives the controller.
  TPlaybackController(TAVPlayer* Player, TMediaListStore& History, QObject* Parent = nullptr);
  ~TPlaybackController() override;

  // --- opening ------------------------------------------------------------
  // Starts opening Path as Kind (options for the player as Kind needs).
  void Open(const QString& Path, TOpenKind Kind);
  // The address field's text: Enter (Address) or "Internet" (Internet).
  void OpenAddress(const QString& Text, bool FromInternetButton);
  // A file received from another device: opened like a file of the open
  // dialog, without waiting, with a History entry of its own.
  void OpenReceived(const QString& Path) { Open(Path, TOpenKind::Received); }
  // Files (or addresses) played one after another from the first; at most
  // MaxSelection are kept, and the rest told in the status line. A playlist
  // among them (and one opened by Open) plays as its entries; one that gives
  // nothing, or none of whose entries opens, is told in the status line.
  void OpenSelection(const QStringList& Paths);
  // Starts opening entry Index of the selection; false when there is none.
  bool OpenSelectionEntry(int Index);

  // While held, the History entries of what opens are kept back and written
  // on release, in order (and by the destructor, so that none is lost): a
  // start keeps the disk's flush off the way of its first picture.
  void HoldHistoryWrites() { FHistoryHeld = true; }
  void ReleaseHistoryWrites();

  bool Opening() const { return FOpening.has_value(); }
  QString OpeningPath() const { return FOpening ? FOpening->Path : QString(); }
  // The medium open in the player (empty while none, or while opening).
  const QString& PlayingPath() const { return FPlayingPath; }
  // The path or address the window names as playing (its caption, Send,
  // Favorites "Save"); stays through a failed open.
  QString CurrentPath;
  // A number of its own for each medium opened (0 before the first).
  uint64_t MediumId() const { return FMediumId; }

  // --- the selection ------------------------------------------------------
  std::array<QString, MaxSelection> SelectionFiles;
  int SelectionLast = 0;    // the last entry's index (0 for one or none)
  int SelectionPlaying = 0; // the entry playing
  // Timer2: the next entry of the selection once the one playing has (all
  // but) ended.
  void SelectionTick();
  // What "Save selection as playlist" writes: the selection's entries with
  // the titles their lists gave, or else the medium named as playing.
  QList<TPlaylistEntry> SelectionEntries() const;
  // Writes SelectionEntries to Path as M3U8 and tells in the status line
  // how it went; false when nothing was written.
  bool SaveSelectionAsPlaylist(const QString& Path);

  // --- the medium open ------------------------------------------------------
  bool Ready() const; // a medium is open and no open is under way
  bool Playing() const;
  bool Paused() const;
  double Duration() const; // seconds; 0 while none is ready
  // Of unknown length (a live stream): there is nothing to seek to.
  bool Live() const { return Ready() && !(Duration() > 0); }
  double Position() const; // NaN while none
  QSize VideoSize() const; // the video's own size; empty while none is ready
  void Play();             // "Play": normal speed, playing
  void Pause();            // "Stop": paused, its position remembered
  void TogglePause();      // pausing and resuming keep the speed
  void StepForward();
  // A seek from the seek bar (to the whole second); false when the medium
  // cannot seek.
  bool SeekTo(double Seconds);
  void SeekBy(double Seconds, bool Exact);
  void SeekExact(double Seconds);
  // Where the medium playing was left goes into its latest History entry.
  void RememberPosition();

  // --- speed: a value, applied to the player as filters ----------------------
  // Rate goes to the nearest of SpeedSteps; above 1 the master clock
  // becomes the video's, and stays so until the program ends.
  void SetRate(double Rate);
  // Steps along SpeedSteps ("Slower" -1, "Faster" +1).
  void StepSpeed(int Steps) { SetRate(SteppedSpeed(FRate, Steps)); }
  double Rate() const { return FRate; }
  // The seek bar's maximum per second of the medium at this speed.
  double SeekBarFactor() const { return SeekBarFactorOf(FRate); }

  // --- frames --------------------------------------------------------------------
  // Pauses and shows the previous picture.
  void StepBackward();

  // --- the A-B loop: it goes with the medium ------------------------------------
  // Sets A, then B, then clears, at the position playing.
  void MarkLoop();
  void ClearLoop();
  const TABLoop& Loop() const { return FLoop; }

  // --- chapters of the medium open ------------------------------------------------
  const TChapterList& Chapters() const;
  // The chapter playing (-1 for none).
  int Chapter() const { return ChapterAt(Chapters(), ChapterPosition()); }
  void GoToChapter(int Index);
  void NextChapter();
  void PreviousChapter();

  // --- resume -----------------------------------------------------------------
  std::optional<double> ResumeAt() const { return FResumeAt; }
  void Resume();
  // Seconds from either end of a medium within which where it was left is
  // not offered (the settings' value; kept in 0..MaxResumeMargin).
  void SetResumeMargin(int Seconds);
  int ResumeMargin() const { return FResumeMargin; }

  // --- a radio's title (Timer1) -------------------------------------------------
  void PollTitle();
  const QString& Title() const { return FTitle; }

  // --- the pictures -----------------------------------------------------------
  // Whether there is a player to play on (a window may have none).
  bool CanPlay() const { return FPlayer != nullptr; }
  // The player's pictures are drawn into View from now on (not owned; it
  // stays so until DetachView or View's end). Nothing without a player.
  void AttachView(TAVPictureView* View);
  // View gets no more pictures.
  void DetachView(TAVPictureView* View);

  TPlayerEvents* Events() const { return FEvents; }
  TAVPlayer* Player() const { return FPlayer; }

signals:
  // An open begins: whatever belonged to the previous medium goes.
  void OpenBegins(const QString& Path);
  // The medium opened and plays (paused for an address): render it.
  void Opened(TOpenKind Kind, const QString& Path);
  void OpenFailed(const QString& Path, const QString& Message);
  // Opened was for a medium left part-way: offer to go back there.
  void ResumeOffered(double Seconds);
  // SeekTo sent the player to Second.
  void SeekedTo(double Second);
  void HistoryAppended();
  void SpeedChanged(double SeekBarFactor);
  // A or B was set or the loop cleared.
  void LoopChanged();
  void TitleChanged(const QString& Title);
  // Something to tell in the status line (a failure or a note).
  void Status(const QString& Text);
  void Finished();

private:
  struct TOpening {
    QString Path, Caption;
    TOpenKind Kind = TOpenKind::Dialog;
  };
  void StartOpen(const QString& Path, const QString& Caption, TOpenKind Kind, const QStringList& Options);
  void OpenStarted();
  void OpenEnded(const QString& Message);
  void AppendToHistory(const QString& Path);
  void SelectionEntryFailed(int Index);
  void ApplyRate(double Rate);
  void KeepLooping();
  double ChapterPosition() const;
  void SeekToChapter(double Start);

  TAVPlayer* FPlayer;
  TMediaListStore& FHistory;
  TPlayerEvents* FEvents = nullptr;
  std::optional<TOpening> FOpening; // the open under way
  bool FHistoryHeld = false;
  QStringList FHeldHistory; // the paths whose entries wait for the release
  QString FPlayingPath;
  uint64_t FMediumId = 0;
  bool FFinished = false; // the player reported the end of FPlayingPath
  double FRate = 1;
  TABLoop FLoop;
  QTimer* FLoopTimer = nullptr; // runs while a loop is set
  // The chapter start the last chapter step went to (none after an open).
  std::optional<double> FChapterTarget;
  std::optional<double> FResumeAt;
  int FResumeMargin = DefaultResumeMargin;
  QString FTitle;
  // The titles the selection's playlists gave, by path.
  QHash<QString, QString> FSelectionTitles;
  // The playlists the selection came from, until one of its entries opens
  // (or another medium does); the entries that failed meanwhile.
  QStringList FSelectionLists;
  QSet<int> FSelectionFailed;
};
