#include "app/playback/player_events.h"

#include "app/playback/subtitle_text.h"
#include "engine/av_player.h"

#include <QMetaObject>
#include <QPointer>

#include <mutex>
#include <utility>

// The refresh thread's handler writes here; the main thread drains it.
struct TPlayerEvents::TMailbox {
  std::mutex Lock;
  TPlayerEvents* Owner = nullptr; // under Lock; null once the owner is gone
  QString Text, Ass;              // under Lock: the latest event
  int Events = 0;                 // under Lock: events since the last drain
  bool Posted = false;            // under Lock: a drain is on its way
};

TPlayerEvents::TPlayerEvents(TAVPlayer* Player, QObject* Parent)
    : QObject(Parent), FPlayer(Player), FMailbox(std::make_shared<TMailbox>()) {
  if (!FPlayer)
    return;
  FMailbox->Owner = this;
  FPlayer->OnStart = [this](TAVPlayer*) { emit Started(); };
  FPlayer->OnConnectionError = [this](TAVPlayer*, const QString& Message) { emit ConnectionError(Message); };
  FPlayer->OnPlaybackFinished = [this](TAVPlayer*) { emit PlaybackFinished(); };
  FPlayer->OnSubtitle = [mailbox = FMailbox](TAVPlayer*, const QString& Text, const QString& Ass) {
    std::lock_guard guard(mailbox->Lock);
    if (!mailbox->Owner)
      return;
    mailbox->Text = Text;
    mailbox->Ass = Ass;
    ++mailbox->Events;
    if (!mailbox->Posted) {
      mailbox->Posted = true;
      QMetaObject::invokeMethod(mailbox->Owner, "DrainSubtitle", Qt::QueuedConnection);
    }
  };
}

TPlayerEvents::~TPlayerEvents() {
  {
    std::lock_guard guard(FMailbox->Lock);
    FMailbox->Owner = nullptr;
  }
  if (!FPlayer)
    return;
  FPlayer->OnStart = nullptr;
  FPlayer->OnConnectionError = nullptr;
  FPlayer->OnPlaybackFinished = nullptr;
  // The refresh thread reads its handler while it runs; with none running
  // the handler can go (it only reaches the orphaned mailbox otherwise).
  if (!FPlayer->Playing())
    FPlayer->OnSubtitle = nullptr;
}

void TPlayerEvents::DrainSubtitle() {
  QString text, ass;
  {
    std::lock_guard guard(FMailbox->Lock);
    FMailbox->Posted = false;
    text = FMailbox->Text;
    ass = FMailbox->Ass;
    FSubtitleEvents += std::exchange(FMailbox->Events, 0);
  }
  emit Subtitle(SubtitleEventText(text, ass));
}
