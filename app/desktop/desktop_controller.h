// TDesktopController: the player as a desktop expects one to behave, apart
// from any window: the volume level and muting kept between runs, the
// audio and subtitle tracks, subtitle files with a delay, the fullscreen
// controls' hiding, the open dialog's folder, and the state the session bus
// is told (it is the bus's host).
//
// Main thread only. The player is not owned and outlives the controller;
// without one, the calls keep state and touch no player.
#pragma once

#include "app/desktop/mpris_service.h"
#include "app/playback/subtitle_text.h"
#include "app/playback/track_list.h"
#include "app/support/latest_request_worker.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <vector>

class TAVPlayer;
class TPlaybackController;
struct TSettings;

// A subtitle file beside a medium, looked for and read off the UI thread.
struct TBesideSearch {
  uint64_t Ticket = 0; // the open it is for
  QString MediaPath;
};
struct TBesideFound {
  uint64_t Ticket = 0;
  QString Path;
  QList<TSubtitleCue> Cues;
};

// What stands in for the picture of a medium without video.
struct TAudioPicture {
  bool AudioOnly = false; // the medium open has no video
  QImage Cover;           // its cover picture, when it has one
  QString Title;          // else its title, the station's or the file's name
};

class TDesktopController : public QObject, public IMprisHost {
  Q_OBJECT
public:
  TDesktopController(TAVPlayer* Player, TPlaybackController& Playback, QObject* Parent = nullptr);
  ~TDesktopController() override;

  // --- remembering ----------------------------------------------------------
  void Load(const TSettings& Settings);
  void Save(TSettings& Settings) const;
  QString OpenFolder;

  // --- volume: the level (0..1, kept while muted) and muting -----------------
  double Level() const { return FLevel; }
  bool Muted() const { return FMuted; }
  double EffectiveVolume() const { return FMuted ? 0.0 : FLevel; }
  // Each sets the player's volume and tells it (VolumeChanged, Status).
  void SetLevel(double Level);
  void SetMuted(bool Muted);
  void StepLevel(int Steps);
  // The volume bar moved by hand: its level, no longer muted (the bar's
  // value reaches the player by SetPlayerVolume).
  void TakeBarLevel(double Level);
  void SetPlayerVolume(double Volume);
  // The player plays at the level (or silent while muted).
  void ApplyVolume();

  // --- tracks ---------------------------------------------------------------------
  std::vector<TTrackEntry> AudioTracks() const;
  // The player's subtitle streams, then the files loaded.
  std::vector<TTrackEntry> SubtitleTracks();
  void SelectAudioTrack(int Position);
  // Positions past the player's own subtitle streams are the files loaded,
  // in the order they were loaded.
  void SelectSubtitleTrack(int Position);

  // --- subtitle files and delay ------------------------------------------------------
  // Read and made the subtitle track; false (with the reason told) when it
  // holds no subtitles.
  bool LoadSubtitleFile(const QString& Path);
  // The subtitle file beside a medium that opened, read off the UI thread.
  void FindSubtitlesBeside(const QString& MediaPath);
  void ForgetSubtitleFiles();
  bool SubtitleFileShown() const { return FShown >= 0; }
  void ShiftSubtitleDelay(int Milliseconds);
  int SubtitleDelayMs() const { return FDelayMs; }
  // The text of the subtitle file's cue now due (empty for none).
  QString ExternalSubtitleText() const;

  // --- fullscreen: the controls go 2 s after the pointer stopped ----------------------
  void FullscreenStarted();
  void FullscreenEnded();
  void PointerMoved(); // over the window, in fullscreen
  bool ControlsHidden() const { return FControlsHidden; }

  // The medium open, when it has no video (the cover may come a moment
  // after the start).
  TAudioPicture AudioPicture() const;

  // --- the session bus --------------------------------------------------------------
  TMprisState MprisState() override;
  void MprisRaise() override { emit RaiseRequested(); }
  void MprisQuit() override { emit QuitRequested(); }
  void MprisPlay() override;
  void MprisPause() override;
  void MprisPlayPause() override;
  void MprisStop() override { MprisPause(); }
  void MprisNext() override;
  void MprisPrevious() override;
  void MprisSetPosition(double Seconds) override;
  void MprisSetVolume(double Volume) override;
  void MprisOpenUri(const QString& Uri) override;
  void MprisSetRate(double Rate) override;

signals:
  void VolumeChanged(double Effective);
  // The text of a subtitle file's cue to show over the picture (empty:
  // none); Hidden: the file's track is no longer the one shown.
  void ExternalSubtitle(const QString& Text);
  void ExternalSubtitleHidden();
  void ControlsShown(bool Shown);
  void Status(const QString& Text);
  void RaiseRequested();
  void QuitRequested();

private:
  void ForgetOtherMediumsSubtitles();
  bool AddSubtitleFile(const QString& Path, QList<TSubtitleCue> Cues);
  void ShowExternalSubtitle();
  // Queued by the search's thread, by name: the call carries nothing of its own.
  Q_INVOKABLE void TakeSubtitlesBeside();

  TAVPlayer* FPlayer;
  TPlaybackController& FPlayback;
  double FLevel = 1;
  bool FMuted = false;
  // Subtitles from files: those loaded for this medium, the one shown (-1
  // for none), the delay of every subtitle track.
  struct TExternalTrack {
    QString Path;
    QList<TSubtitleCue> Cues;
  };
  std::vector<TExternalTrack> FExternal;
  uint64_t FExternalMediumId = 0; // the medium they were loaded for
  QString FExternalMedium;
  int FShown = -1;
  QTimer FExternalTimer;
  int FDelayMs = 0;
  uint64_t FBesideTicket = 0; // the open whose search counts
  // Fullscreen.
  QTimer FHideControls;
  bool FControlsHidden = false;
  bool FFullscreen = false;
  // The bus: the medium the track number stands for.
  uint64_t FMprisMedium = 0;
  QString FMprisPath;
  int FTrack = 0;
  QTemporaryDir FCoverDir;
  QString FCoverFile; // the cover written for FTrack, empty for none
  // Last: joined first when the controller goes, while everything else stands.
  TLatestRequestWorker<TBesideSearch, TBesideFound> FBeside;
};
