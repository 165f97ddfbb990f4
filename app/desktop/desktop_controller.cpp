/*
 * Joins the player and the playback controller to what shows or steers them: volume, track choice,
 * subtitle files, the controls in fullscreen and the state for the session bus. Track positions
 * count the medium's own subtitle streams first and the loaded files after them; FShown is the
 * index of the file on show, or -1. Loaded files are tied to a medium id and path, and are dropped
 * when either no longer matches. The search for a file beside the medium answers later through a
 * queued call, and a ticket tells whether the answer is still wanted.
 */
#include "app/desktop/desktop_controller.h"

#include "app/desktop/now_playing.h"
#include "app/desktop/shortcut_table.h"
#include "app/playback/playback_controller.h"
#include "app/playback/subtitle_file.h"
#include "app/settings/settings.h"
#include "medialib/stream_properties.h"
#include "engine/av_player.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// The medium's address as the bus gives it: a file:// address for a file.
QString MediumUrl(const QString& Path) {
  if (Path.isEmpty())
    return {};
  const QUrl url(Path);
  if (url.isValid() && url.scheme().size() > 1)
    return Path;
  return QUrl::fromLocalFile(QFileInfo(Path).absoluteFilePath()).toString();
}

std::vector<TStreamInfo> Streams(const TAVPlayer::TStreamPropList& List) {
  std::vector<TStreamInfo> out;
  for (const auto& p : List)
    out.push_back({p->Metas(), p->CodecName()});
  return out;
}

} // namespace

TDesktopController::TDesktopController(TAVPlayer* Player, TPlaybackController& Playback, QObject* Parent)
    : QObject(Parent), FPlayer(Player), FPlayback(Playback),
      FBeside(
          [](const TBesideSearch& Search) {
            // The ticket goes back unchanged for TakeSubtitlesBeside to compare. The leading :: is
            // needed, as the plain name would find the member LoadSubtitleFile, which reports by
            // Status and returns a bool.
            TBesideFound found{Search.Ticket, SubtitleFileBeside(Search.MediaPath), {}};
            if (!found.Path.isEmpty())
              found.Cues = ::LoadSubtitleFile(found.Path);
            return found;
          },
          [this] { QMetaObject::invokeMethod(this, "TakeSubtitlesBeside", Qt::QueuedConnection); }) {
  // A shown file's text is looked up ten times a second; the timer runs only while a file is
  // selected.
  FExternalTimer.setInterval(100);
  connect(&FExternalTimer, &QTimer::timeout, this, &TDesktopController::ShowExternalSubtitle);
  FHideControls.setSingleShot(true);
  FHideControls.setInterval(2000);
  connect(&FHideControls, &QTimer::timeout, this, [this] {
    if (!FFullscreen)
      return;
    FControlsHidden = true;
    emit ControlsShown(false);
  });
  // Whatever belonged to the previous medium goes when another opens; the
  // file beside the new one is looked for once it has opened.
  connect(&FPlayback, &TPlaybackController::OpenBegins, this, &TDesktopController::ForgetSubtitleFiles);
  connect(&FPlayback, &TPlaybackController::Opened, this,
          [this](TOpenKind, const QString& Path) { FindSubtitlesBeside(Path); });
}

TDesktopController::~TDesktopController() = default;

// --- remembering ------------------------------------------------------------------

void TDesktopController::Load(const TSettings& Settings) {
  FLevel = std::clamp(Settings.Volume, 0.0, 1.0);
  FMuted = Settings.Muted;
  OpenFolder = Settings.OpenFolder;
  // ApplyVolume instead of SetLevel, so restoring the level sends no Status text.
  ApplyVolume();
}

void TDesktopController::Save(TSettings& Settings) const {
  // Level and mute are stored apart, so a program closed while muted still knows its level.
  Settings.Volume = FLevel;
  Settings.Muted = FMuted;
  Settings.OpenFolder = OpenFolder;
}

// --- volume -----------------------------------------------------------------------------

void TDesktopController::SetLevel(double Level) {
  FLevel = std::clamp(Level, 0.0, 1.0);
  ApplyVolume();
  QString text = QStringLiteral("Volume %1 %").arg(std::lround(FLevel * 100));
  if (FMuted)
    text += QStringLiteral(" (muted)");
  emit Status(text);
}

void TDesktopController::SetMuted(bool Muted) {
  FMuted = Muted;
  // The level is unchanged; the call is there to apply the new mute state and to tell it.
  SetLevel(FLevel);
}

void TDesktopController::StepLevel(int Steps) {
  SetLevel(SteppedVolume(FLevel, Steps));
}

// Only records the level and unmutes. Unlike SetLevel it neither calls the player nor emits
// VolumeChanged or Status.
void TDesktopController::TakeBarLevel(double Level) {
  FLevel = std::clamp(Level, 0.0, 1.0);
  FMuted = false;
}

void TDesktopController::SetPlayerVolume(double Volume) {
  if (FPlayer)
    FPlayer->SetVolume(Volume);
}

void TDesktopController::ApplyVolume() {
  SetPlayerVolume(EffectiveVolume());
  emit VolumeChanged(EffectiveVolume());
}

// --- tracks -------------------------------------------------------------------------------

std::vector<TTrackEntry> TDesktopController::AudioTracks() const {
  if (!FPlayer || !FPlayer->Playing())
    return {};
  return TrackEntries(Streams(FPlayer->AudioStreamProperties()), FPlayer->AudioStreamIndex(), false);
}

std::vector<TTrackEntry> TDesktopController::SubtitleTracks() {
  ForgetOtherMediumsSubtitles();
  const bool open = FPlayer && FPlayer->Playing();
  const int embedded = open ? FPlayer->SubtitleStreamCount() : 0;
  // -1 is the index for no subtitle stream, so while a file is shown -2 is passed, which matches
  // neither a stream nor that choice.
  std::vector<TTrackEntry> tracks =
      TrackEntries(open ? Streams(FPlayer->SubtitleStreamProperties()) : std::vector<TStreamInfo>{},
                   FShown >= 0 ? -2 : (open ? FPlayer->SubtitleStreamIndex() : -1), true);
  // With two embedded streams the files get positions 2, 3 and so on; SelectSubtitleTrack takes
  // the same sum apart, so the two must change together.
  for (int i = 0; i < static_cast<int>(FExternal.size()); ++i)
    tracks.push_back({embedded + i, QStringLiteral("File: ") + QFileInfo(FExternal[static_cast<size_t>(i)].Path).fileName(),
                      i == FShown});
  return tracks;
}

void TDesktopController::SelectAudioTrack(int Position) {
  if (!FPlayer || !FPlayer->Playing() || Position < 0 || Position >= FPlayer->AudioStreamCount())
    return;
  // A std::exception from the player ends here as a Status text and does not reach the caller.
  try {
    FPlayer->SetAudioStreamIndex(Position);
    const auto& stream = FPlayer->AudioStreamProperties()[static_cast<size_t>(Position)];
    emit Status(TrackLabel(Position, {stream->Metas(), stream->CodecName()}));
  } catch (const std::exception& e) {
    emit Status(QString::fromUtf8(e.what()));
  }
}

void TDesktopController::SelectSubtitleTrack(int Position) {
  const bool open = FPlayer && FPlayer->Playing();
  const int embedded = open ? FPlayer->SubtitleStreamCount() : 0;
  // With two embedded streams, position 3 is file 1, while position 1 gives -1 and is a stream. A
  // negative position turns subtitles off. One past the last file hides a shown file but leaves
  // the player's stream alone.
  const int file = Position - embedded;
  if (Position >= 0 && file >= 0 && file < static_cast<int>(FExternal.size())) {
    FShown = file;
    if (open)
      FPlayer->SetSubtitleStreamIndex(-1);
    FExternalTimer.start();
  } else {
    // Tested before FShown is reset, so the signal goes out only when a file was on show.
    if (FShown >= 0)
      emit ExternalSubtitleHidden();
    FShown = -1;
    FExternalTimer.stop();
    if (open && Position < embedded)
      FPlayer->SetSubtitleStreamIndex(Position < 0 ? -1 : Position);
  }
  // Shows the text at once instead of at the next timer tick; after the other branch FShown is -1
  // and nothing is sent.
  ShowExternalSubtitle();
}

// --- subtitle files -------------------------------------------------------------------------

// Subtitle files belong to the medium they were loaded for; another medium,
// however it was opened, starts without them.
void TDesktopController::ForgetOtherMediumsSubtitles() {
  if (FExternal.empty())
    return;
  // Either difference is enough: the same path opened again under another id also drops the files.
  if (FPlayback.MediumId() != FExternalMediumId || FPlayback.CurrentPath != FExternalMedium)
    ForgetSubtitleFiles();
}

void TDesktopController::ForgetSubtitleFiles() {
  ++FBesideTicket; // and the one beside the medium, if still being read
  FExternal.clear();
  FShown = -1;
  FExternalTimer.stop();
}

bool TDesktopController::LoadSubtitleFile(const QString& Path) {
  QFile file(Path);
  const QString name = QFileInfo(Path).fileName();
  // A missing file has size 0 and passes this test, so it is reported by the failed open below,
  // with the system's reason.
  if (file.size() > MaxSubtitleFileBytes) {
    emit Status(QStringLiteral("%1 is too large for a subtitle file.").arg(name));
    return false;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    emit Status(QStringLiteral("%1 cannot be read: %2").arg(name, file.errorString()));
    return false;
  }
  // Opened only to learn whether it can be read and why not; the cues are loaded by path.
  file.close();
  if (!AddSubtitleFile(Path, ::LoadSubtitleFile(Path))) {
    emit Status(QStringLiteral("%1 holds no subtitles.").arg(name));
    return false;
  }
  emit Status(QStringLiteral("Subtitles: %1").arg(name));
  return true;
}

void TDesktopController::FindSubtitlesBeside(const QString& MediaPath) {
  // A new ticket makes earlier searches stale. If this one goes out as 5 and another medium then
  // begins to open, ForgetSubtitleFiles raises the ticket to 6 and the answer 5 is ignored.
  FBeside.Post({++FBesideTicket, MediaPath});
}

void TDesktopController::TakeSubtitlesBeside() {
  std::optional<TBesideFound> found = FBeside.Take();
  // The result of AddSubtitleFile is ignored on purpose of silence: finding no file, or one
  // without cues, is no error here and gives no message.
  if (found && found->Ticket == FBesideTicket && !FPlayback.PlayingPath().isEmpty())
    AddSubtitleFile(found->Path, std::move(found->Cues));
}

// The cues of the file at Path become the medium's last subtitle track, and
// the one shown.
bool TDesktopController::AddSubtitleFile(const QString& Path, QList<TSubtitleCue> Cues) {
  if (Cues.isEmpty())
    return false;
  // Has to run before the id and path are overwritten, or files of the previous medium would pass
  // as belonging to this one.
  ForgetOtherMediumsSubtitles();
  FExternalMediumId = FPlayback.MediumId();
  FExternalMedium = FPlayback.CurrentPath;
  FExternal.push_back({Path, std::move(Cues)});
  const int embedded = FPlayer && FPlayer->Playing() ? FPlayer->SubtitleStreamCount() : 0;
  // The new file is last: two streams and one file give position 2 + 1 - 1 = 2.
  SelectSubtitleTrack(embedded + static_cast<int>(FExternal.size()) - 1);
  return true;
}

void TDesktopController::ShiftSubtitleDelay(int Milliseconds) {
  FDelayMs += Milliseconds;
  if (FPlayer)
    FPlayer->SetSubtitleDelay(FDelayMs / 1000.0);
  // A negative number brings its own sign, so only "+" is added: "+50 ms", "-50 ms", "0 ms".
  emit Status(QStringLiteral("Subtitle delay %1%2 ms").arg(FDelayMs > 0 ? QStringLiteral("+") : QString()).arg(FDelayMs));
  ShowExternalSubtitle();
}

QString TDesktopController::ExternalSubtitleText() const {
  if (FShown < 0 || !FPlayer || !FPlayer->Playing())
    return {};
  const double position = FPlayer->Position();
  if (!std::isfinite(position))
    return {};
  // A positive delay shows cues later: at 10.0 s with 500 ms the text for 9.5 s is looked up.
  return CueTextAt(FExternal[static_cast<size_t>(FShown)].Cues, position - FDelayMs / 1000.0);
}

void TDesktopController::ShowExternalSubtitle() {
  // Comes before the test, as it may set FShown to -1; no text of the previous medium is then
  // sent.
  ForgetOtherMediumsSubtitles();
  if (FShown >= 0)
    emit ExternalSubtitle(ExternalSubtitleText());
}

// --- fullscreen ------------------------------------------------------------------------------

void TDesktopController::FullscreenStarted() {
  FFullscreen = true;
  // The controls start hidden and the timer is not started; the first PointerMoved brings them
  // back.
  FControlsHidden = true;
  emit ControlsShown(false);
}

void TDesktopController::FullscreenEnded() {
  FFullscreen = false;
  FHideControls.stop();
  FControlsHidden = false;
  emit ControlsShown(true);
}

void TDesktopController::PointerMoved() {
  if (!FFullscreen)
    return;
  if (FControlsHidden) {
    FControlsHidden = false;
    emit ControlsShown(true);
  }
  // Starting a running timer begins its 2000 ms anew, so the controls stay while the pointer keeps
  // moving.
  FHideControls.start();
}

TAudioPicture TDesktopController::AudioPicture() const {
  TAudioPicture p;
  if (!FPlayer || !FPlayback.Ready() || FPlayback.PlayingPath().isEmpty() || FPlayer->VideoStreamCount() > 0)
    return p;
  p.AudioOnly = true;
  p.Cover = FPlayer->CoverImage();
  p.Title = NowPlaying(FPlayer->Metadatas(), QString(), FPlayer->GetShoutcastMetaHeader(), FPlayback.PlayingPath()).Title;
  return p;
}

// --- the session bus ----------------------------------------------------------------------------

void TDesktopController::MprisPlay() {
  // TogglePause works both ways, so it is called only when paused; a repeated Play does not pause,
  // and with nothing playing it does nothing.
  if (FPlayback.Playing() && FPlayback.Paused())
    FPlayback.TogglePause();
}

void TDesktopController::MprisPause() {
  if (FPlayback.Playing() && !FPlayback.Paused())
    FPlayback.TogglePause();
}

void TDesktopController::MprisPlayPause() {
  FPlayback.TogglePause();
}

void TDesktopController::MprisNext() {
  FPlayback.OpenSelectionEntry(FPlayback.SelectionPlaying + 1);
}

void TDesktopController::MprisPrevious() {
  FPlayback.OpenSelectionEntry(FPlayback.SelectionPlaying - 1);
}

void TDesktopController::MprisSetPosition(double Seconds) {
  FPlayback.SeekExact(Seconds);
}

void TDesktopController::MprisSetVolume(double Volume) {
  // Cleared first, so SetLevel already applies and reports the level as not muted.
  FMuted = false;
  SetLevel(Volume);
}

// Played as a file of the open dialog is, with its History entry.
void TDesktopController::MprisSetRate(double Rate) {
  FPlayback.SetRate(Rate);
}

void TDesktopController::MprisOpenUri(const QString& Uri) {
  const QUrl url(Uri);
  FPlayback.OpenSelection({url.isLocalFile() ? url.toLocalFile() : Uri});
}

// Not a plain read: calls also advance the track number and save the cover file, and later calls
// build on both.
TMprisState TDesktopController::MprisState() {
  TMprisState s;
  if (!FPlayer)
    return s;
  s.Volume = FPlayer->Volume();
  const bool playing = FPlayer->Playing();
  s.PlaybackStatus = !playing ? QStringLiteral("Stopped") : FPlayer->Paused() ? QStringLiteral("Paused") : QStringLiteral("Playing");
  // SelectionLast is the last index, not a count. With 2 there and entry 0 playing, there is a
  // next but no previous; with 0 there is neither.
  s.CanGoNext = FPlayback.SelectionLast > 0 && FPlayback.SelectionPlaying < FPlayback.SelectionLast;
  s.CanGoPrevious = FPlayback.SelectionLast > 0 && FPlayback.SelectionPlaying > 0;
  s.CanPlay = s.CanPause = playing;
  if (!playing)
    return s;
  const double position = FPlayer->Position();
  // A position that is not finite, or is below zero, is given as 0.
  s.Position = std::isfinite(position) ? std::max(0.0, position) : 0;
  s.Length = FPlayer->Duration();
  s.CanSeek = s.Length > 0;
  s.Rate = FPlayback.Rate();
  // A new medium (or path) is a new track.
  const QString& current = FPlayback.CurrentPath;
  // The test for 0 makes the first medium a track even if its id and path equal the fields'
  // starting values.
  if (FPlayback.MediumId() != FMprisMedium || current != FMprisPath || FTrack == 0) {
    FMprisMedium = FPlayback.MediumId();
    FMprisPath = current;
    ++FTrack;
    FCoverFile.clear();
  }
  // The cover picture may come a moment after the start.
  if (FCoverFile.isEmpty() && FCoverDir.isValid()) {
    // Asked again on later calls until a cover has been saved. The track number in the name gives
    // each track's cover an address of its own.
    const QImage cover = FPlayer->CoverImage();
    const QString file = FCoverDir.filePath(QStringLiteral("cover-%1.png").arg(FTrack));
    if (!cover.isNull() && cover.save(file, "PNG"))
      FCoverFile = file;
  }
  s.TrackNumber = FTrack;
  s.Url = MediumUrl(current);
  const TNowPlaying now = NowPlaying(FPlayer->Metadatas(), FPlayer->GetShoutcastMeta(), FPlayer->GetShoutcastMetaHeader(), current);
  s.Title = now.Title;
  s.Artists = now.Artists;
  s.Album = now.Album;
  const int chapter = FPlayback.Chapter();
  // A negative index means no chapter, and the field keeps its default.
  if (chapter >= 0)
    s.Chapter = ChapterTitle(FPlayback.Chapters(), chapter);
  if (!FCoverFile.isEmpty())
    s.ArtUrl = QUrl::fromLocalFile(FCoverFile).toString();
  return s;
}
