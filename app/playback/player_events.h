// TPlayerEvents: the player's events as Qt signals of the main thread.
//
// Made before the player opens anything and destroyed on the main thread.
// Started, ConnectionError and PlaybackFinished are raised by the player on
// the main thread and are emitted at once. Subtitle events come on the
// player's refresh thread many times a second; the latest one is kept
// under a lock and handed to the main thread, so a burst becomes one signal.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class TAVPlayer;

class TPlayerEvents : public QObject {
  Q_OBJECT
public:
  explicit TPlayerEvents(TAVPlayer* Player, QObject* Parent = nullptr);
  ~TPlayerEvents() override;

  // Subtitle events received from the player (main thread), for tests.
  int SubtitleEvents() const { return FSubtitleEvents; }

signals:
  void Started();
  void ConnectionError(const QString& Message);
  void PlaybackFinished();
  // The text of the subtitle due now (plain text, else the text of its ASS
  // line).
  void Subtitle(const QString& Text);

private:
  struct TMailbox;
  Q_INVOKABLE void DrainSubtitle();

  TAVPlayer* FPlayer;
  std::shared_ptr<TMailbox> FMailbox; // shared with the refresh thread's handler
  int FSubtitleEvents = 0;
};
