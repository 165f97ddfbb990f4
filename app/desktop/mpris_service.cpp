/*
 * Exports the host's player state through two MPRIS2 adaptors and turns their calls into calls on
 * the host. Reads of changing properties fetch a fresh state, while Update compares one with FLast
 * and signals the differences. Requests such as Play or SetVolume run Update at once instead of
 * waiting for the poll; Seek and SetPosition leave their jump for the next Update to find. Update
 * does nothing until Register has succeeded.
 */
#include "app/desktop/mpris_service.h"

#include "app/desktop/shortcut_table.h"
#include "app/playback/speed_steps.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <algorithm>
#include <cmath>

namespace {

constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";

// MPRIS times are whole microseconds: 1.5 s becomes 1500000. NaN and infinity have no integer
// value, so they become 0 without reaching llround.
qlonglong Microseconds(double Seconds) {
  return std::isfinite(Seconds) ? static_cast<qlonglong>(std::llround(Seconds * 1e6)) : 0;
}

} // namespace

// The number is part of the path (3 gives one ending in track/3), which lets SetPosition recognise
// a request meant for an earlier track. Zero and below give the NoTrack path.
QDBusObjectPath MprisTrackId(const TMprisState& State) {
  if (State.TrackNumber <= 0)
    return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
  return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/quillon/track/%1").arg(State.TrackNumber));
}

// Empty or unknown fields are left out, and without a track the id is the only entry. Update
// compares two of these maps, so a field added here is watched for changes as well.
QVariantMap MprisMetadata(const TMprisState& State) {
  QVariantMap m;
  m.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(MprisTrackId(State)));
  if (State.TrackNumber <= 0)
    return m;
  if (State.Length > 0)
    m.insert(QStringLiteral("mpris:length"), Microseconds(State.Length));
  if (!State.Url.isEmpty())
    m.insert(QStringLiteral("xesam:url"), State.Url);
  if (!State.Title.isEmpty())
    m.insert(QStringLiteral("xesam:title"), State.Title);
  if (!State.Artists.isEmpty())
    m.insert(QStringLiteral("xesam:artist"), State.Artists);
  if (!State.Album.isEmpty())
    m.insert(QStringLiteral("xesam:album"), State.Album);
  if (!State.ArtUrl.isEmpty())
    m.insert(QStringLiteral("mpris:artUrl"), State.ArtUrl);
  // Not an xesam field: the player's own key, for the applets that show it.
  if (!State.Chapter.isEmpty())
    m.insert(QStringLiteral("quillon:chapter"), State.Chapter);
  return m;
}

// --- service ---------------------------------------------------------------

TMprisService::TMprisService(IMprisHost* Host, QObject* Parent) : QObject(Parent), FHost(Host) {
  // The service owns both adaptors as its children; ExportAdaptors and the findChild in EmitSeeked
  // rely on that.
  new TMprisRootAdaptor(this);
  new TMprisPlayerAdaptor(this);
  FPoll.setInterval(250);
  connect(&FPoll, &QTimer::timeout, this, &TMprisService::Update);
}

TMprisService::~TMprisService() {
  if (FRegistered) {
    FBus.unregisterObject(QLatin1String(ObjectPath));
    FBus.unregisterService(FName);
  }
}

bool TMprisService::Register(QDBusConnection Bus) {
  if (FRegistered || !Bus.isConnected())
    return false;
  // The object goes first, so a client that sees the name appear can already call it. If neither
  // name can be had, the object is withdrawn.
  if (!Bus.registerObject(QLatin1String(ObjectPath), this, QDBusConnection::ExportAdaptors))
    return false;
  QString name = QLatin1String(ServiceName);
  if (!Bus.registerService(name)) {
    name += QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
    if (!Bus.registerService(name)) {
      Bus.unregisterObject(QLatin1String(ObjectPath));
      return false;
    }
  }
  FBus = Bus;
  FName = name;
  FRegistered = true;
  // This state is the baseline, so the first Update signals only what changed since. The clock
  // starts with it because the seek check needs the time passed since FLast was taken.
  FLast = State();
  FSinceLast.start();
  FPoll.start();
  return true;
}

TMprisState TMprisService::State() {
  return FHost->MprisState();
}

void TMprisService::Update() {
  if (!FRegistered)
    return;
  const TMprisState now = State();
  const double elapsed = FSinceLast.restart() / 1000.0;
  QVariantMap changed;
  if (now.PlaybackStatus != FLast.PlaybackStatus)
    changed.insert(QStringLiteral("PlaybackStatus"), now.PlaybackStatus);
  if (now.Volume != FLast.Volume)
    changed.insert(QStringLiteral("Volume"), now.Volume);
  if (now.Rate != FLast.Rate)
    changed.insert(QStringLiteral("Rate"), now.Rate);
  const QVariantMap metadata = MprisMetadata(now);
  if (metadata != MprisMetadata(FLast))
    changed.insert(QStringLiteral("Metadata"), metadata);
  const std::pair<const char*, bool TMprisState::*> flags[] = {
      {"CanGoNext", &TMprisState::CanGoNext}, {"CanGoPrevious", &TMprisState::CanGoPrevious},
      {"CanPlay", &TMprisState::CanPlay},     {"CanPause", &TMprisState::CanPause},
      {"CanSeek", &TMprisState::CanSeek}};
  for (const auto& [name, flag] : flags)
    if (now.*flag != FLast.*flag)
      changed.insert(QLatin1String(name), now.*flag);
  // A jump of the position that playing does not explain is a seek.
  const double expected = FLast.Position + (FLast.PlaybackStatus == QLatin1String("Playing") ? elapsed * FLast.Rate : 0);
  // Playing at double speed from 10 s, 10.5 is expected after 0.25 s: 10.8 counts as drift, 40 as
  // a seek. A new track is no seek; its id in Metadata tells of it. Both values must be worked out
  // before FLast is overwritten.
  const bool sameTrack = now.TrackNumber == FLast.TrackNumber;
  FLast = now;
  if (!changed.isEmpty()) {
    // QtDBus does not send PropertiesChanged for adaptor properties by itself. The empty list is
    // that of invalidated properties: the changed values travel in the signal, so none needs
    // fetching.
    QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    signal << QLatin1String(PlayerInterface) << changed << QStringList();
    FBus.send(signal);
  }
  if (sameTrack && std::abs(now.Position - expected) > 1.0)
    EmitSeeked(now.Position);
}

void TMprisService::EmitSeeked(double Seconds) {
  if (auto* adaptor = findChild<TMprisPlayerAdaptor*>())
    emit adaptor->Seeked(Microseconds(Seconds));
}

// --- org.mpris.MediaPlayer2 -------------------------------------------------

TMprisRootAdaptor::TMprisRootAdaptor(TMprisService* Service) : QDBusAbstractAdaptor(Service), FService(Service) {}

QStringList TMprisRootAdaptor::SupportedUriSchemes() const {
  return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("rtmp"),
          QStringLiteral("rtsp"), QStringLiteral("mms")};
}

QStringList TMprisRootAdaptor::SupportedMimeTypes() const {
  return {QStringLiteral("video/mp4"),       QStringLiteral("video/x-msvideo"), QStringLiteral("video/x-matroska"),
          QStringLiteral("video/webm"),      QStringLiteral("video/mpeg"),      QStringLiteral("video/x-flv"),
          QStringLiteral("video/x-ms-wmv"),  QStringLiteral("audio/mpeg"),      QStringLiteral("audio/x-wav"),
          QStringLiteral("audio/flac"),      QStringLiteral("audio/ogg"),       QStringLiteral("audio/x-ms-wma"),
          QStringLiteral("audio/aac"),       QStringLiteral("audio/mp4")};
}

void TMprisRootAdaptor::Raise() {
  FService->Host()->MprisRaise();
}

void TMprisRootAdaptor::Quit() {
  FService->Host()->MprisQuit();
}

// --- org.mpris.MediaPlayer2.Player ------------------------------------------

TMprisPlayerAdaptor::TMprisPlayerAdaptor(TMprisService* Service) : QDBusAbstractAdaptor(Service), FService(Service) {
  setAutoRelaySignals(false);
}

void TMprisPlayerAdaptor::SetVolume(double Value) {
  // clamp would let NaN through, so non-finite values are replaced before it.
  FService->Host()->MprisSetVolume(std::isfinite(Value) ? std::clamp(Value, 0.0, 1.0) : 0.0);
  FService->Update();
}

void TMprisPlayerAdaptor::SetRate(double Value) {
  if (!std::isfinite(Value) || Value < 0)
    return;
  if (Value == 0)
    FService->Host()->MprisPause();
  else
    FService->Host()->MprisSetRate(Value);
  FService->Update();
}

double TMprisPlayerAdaptor::MinimumRate() const {
  // The first and last steps are the limits only while SpeedSteps runs from slowest to fastest.
  return SpeedSteps.front();
}

double TMprisPlayerAdaptor::MaximumRate() const {
  return SpeedSteps.back();
}

qlonglong TMprisPlayerAdaptor::Position() const {
  return Microseconds(FService->State().Position);
}

void TMprisPlayerAdaptor::Next() {
  FService->Host()->MprisNext();
  FService->Update();
}

void TMprisPlayerAdaptor::Previous() {
  FService->Host()->MprisPrevious();
  FService->Update();
}

void TMprisPlayerAdaptor::Pause() {
  FService->Host()->MprisPause();
  FService->Update();
}

void TMprisPlayerAdaptor::PlayPause() {
  FService->Host()->MprisPlayPause();
  FService->Update();
}

void TMprisPlayerAdaptor::Stop() {
  FService->Host()->MprisStop();
  FService->Update();
}

void TMprisPlayerAdaptor::Play() {
  FService->Host()->MprisPlay();
  FService->Update();
}

void TMprisPlayerAdaptor::Seek(qlonglong Offset) {
  const TMprisState s = FService->State();
  if (!s.CanSeek)
    return;
  // Offset is relative and may be negative: at 3 s, -5000000 would lead to -2 s and SeekTarget
  // makes it 0. Past a known end it gives the end.
  const double target = SeekTarget(s.Position, static_cast<double>(Offset) / 1e6, s.Length);
  FService->Host()->MprisSetPosition(target);
}

// Comparing the track id keeps a late request from moving a medium opened since. The end is
// compared in microseconds, rounded as mpris:length is, so a seek to exactly the published length
// passes; with length 0, unknown, there is no upper limit.
void TMprisPlayerAdaptor::SetPosition(const QDBusObjectPath& TrackId, qlonglong Position) {
  const TMprisState s = FService->State();
  // A request for another track, or outside this one, is ignored.
  if (!s.CanSeek || TrackId != MprisTrackId(s) || Position < 0 || (s.Length > 0 && Position > Microseconds(s.Length)))
    return;
  FService->Host()->MprisSetPosition(static_cast<double>(Position) / 1e6);
}

void TMprisPlayerAdaptor::OpenUri(const QString& Uri) {
  FService->Host()->MprisOpenUri(Uri);
  FService->Update();
}
