// The player on the session bus as an MPRIS2 media player
// (org.mpris.MediaPlayer2.quillon), so that media keys, desktop widgets
// and playerctl drive it.
//
// The service knows nothing of windows: a host (the main window) answers
// for the player's state and carries out the requests. The service polls
// the host's state and sends PropertiesChanged for what changed, and
// Seeked when the position jumps.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

// What the bus is told about the player.
struct TMprisState {
  QString PlaybackStatus = QStringLiteral("Stopped"); // "Playing", "Paused" or "Stopped"
  double Volume = 1;
  double Position = 0; // seconds
  double Rate = 1;
  bool CanGoNext = false;
  bool CanGoPrevious = false;
  bool CanPlay = false;
  bool CanPause = false;
  bool CanSeek = false;
  // The medium.
  int TrackNumber = 0; // changes with every medium opened; 0 for none
  double Length = 0;   // seconds, 0 when unknown
  QString Url;
  QString Title;
  QStringList Artists;
  QString Album;
  QString ArtUrl; // file:// address of the cover picture, empty for none
  QString Chapter; // the title of the chapter playing, empty for none

  bool operator==(const TMprisState&) const = default;
};

class IMprisHost {
public:
  virtual ~IMprisHost() = default;
  virtual TMprisState MprisState() = 0;
  virtual void MprisRaise() = 0;
  virtual void MprisQuit() = 0;
  virtual void MprisPlay() = 0;
  virtual void MprisPause() = 0;
  virtual void MprisPlayPause() = 0;
  virtual void MprisStop() = 0;
  virtual void MprisNext() = 0;
  virtual void MprisPrevious() = 0;
  virtual void MprisSetPosition(double Seconds) = 0;
  virtual void MprisSetVolume(double Volume) = 0;
  virtual void MprisSetRate(double Rate) = 0;
  virtual void MprisOpenUri(const QString& Uri) = 0;
};

// The xesam/mpris metadata map of a state.
QVariantMap MprisMetadata(const TMprisState& State);
// The track's object path of a state.
QDBusObjectPath MprisTrackId(const TMprisState& State);

class TMprisService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* ServiceName = "org.mpris.MediaPlayer2.quillon";
  static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";

  explicit TMprisService(IMprisHost* Host, QObject* Parent = nullptr);
  ~TMprisService() override;

  // Puts the player on Bus: the object, then the name (or, when another
  // player holds it, the name with ".instance<pid>" appended). False when
  // the bus is not connected or refuses; the program goes on without it.
  bool Register(QDBusConnection Bus);
  bool Registered() const { return FRegistered; }
  const QString& RegisteredName() const { return FName; }

  IMprisHost* Host() const { return FHost; }
  TMprisState State();
  // Compares the host's state with what was last told and signals the
  // changes (also run every 250 ms while registered).
  void Update();

private:
  void EmitSeeked(double Seconds);

  IMprisHost* FHost;
  QDBusConnection FBus{QString()};
  QString FName;
  bool FRegistered = false;
  QTimer FPoll;
  TMprisState FLast;
  QElapsedTimer FSinceLast;
};

// org.mpris.MediaPlayer2
class TMprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ CanQuit)
  Q_PROPERTY(bool CanRaise READ CanRaise)
  Q_PROPERTY(bool HasTrackList READ HasTrackList)
  Q_PROPERTY(QString Identity READ Identity)
  Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
  Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
  explicit TMprisRootAdaptor(TMprisService* Service);
  bool CanQuit() const { return true; }
  bool CanRaise() const { return true; }
  bool HasTrackList() const { return false; }
  QString Identity() const { return QStringLiteral("Quillon Media Player"); }
  QString DesktopEntry() const { return QStringLiteral("quillon"); }
  QStringList SupportedUriSchemes() const;
  QStringList SupportedMimeTypes() const;
public slots:
  void Raise();
  void Quit();

private:
  TMprisService* FService;
};

// org.mpris.MediaPlayer2.Player
class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
  Q_PROPERTY(QString LoopStatus READ LoopStatus)
  Q_PROPERTY(double Rate READ Rate WRITE SetRate)
  Q_PROPERTY(bool Shuffle READ Shuffle)
  Q_PROPERTY(QVariantMap Metadata READ Metadata)
  Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
  Q_PROPERTY(qlonglong Position READ Position)
  Q_PROPERTY(double MinimumRate READ MinimumRate)
  Q_PROPERTY(double MaximumRate READ MaximumRate)
  Q_PROPERTY(bool CanGoNext READ CanGoNext)
  Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
  Q_PROPERTY(bool CanPlay READ CanPlay)
  Q_PROPERTY(bool CanPause READ CanPause)
  Q_PROPERTY(bool CanSeek READ CanSeek)
  Q_PROPERTY(bool CanControl READ CanControl)
public:
  explicit TMprisPlayerAdaptor(TMprisService* Service);
  QString PlaybackStatus() const { return FService->State().PlaybackStatus; }
  QString LoopStatus() const { return QStringLiteral("None"); }
  double Rate() const { return FService->State().Rate; }
  // 0 pauses; other rates go to the nearest speed the player has.
  void SetRate(double Value);
  bool Shuffle() const { return false; }
  QVariantMap Metadata() const { return MprisMetadata(FService->State()); }
  double Volume() const { return FService->State().Volume; }
  void SetVolume(double Value);
  qlonglong Position() const;
  double MinimumRate() const;
  double MaximumRate() const;
  bool CanGoNext() const { return FService->State().CanGoNext; }
  bool CanGoPrevious() const { return FService->State().CanGoPrevious; }
  bool CanPlay() const { return FService->State().CanPlay; }
  bool CanPause() const { return FService->State().CanPause; }
  bool CanSeek() const { return FService->State().CanSeek; }
  bool CanControl() const { return true; }
public slots:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  void Seek(qlonglong Offset);
  void SetPosition(const QDBusObjectPath& TrackId, qlonglong Position);
  void OpenUri(const QString& Uri);
signals:
  void Seeked(qlonglong Position);

private:
  TMprisService* FService;
};
