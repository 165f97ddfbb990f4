// TShareService's pairing: links opened to a manager heard in discovery,
// the limits on attempts that put the code to the test (admission, failures
// counted, blocks and the pause), the handshake's frames, and a link that
// paired (remembered, its twin dropped).
#include "app/sharing/share_links.h"
#include "app/sharing/share_service.h"

#include <QDateTime>
#include <QNetworkProxy>
#include <QSslSocket>

#include <algorithm>

using namespace share;

void TShareService::PairManager(const QByteArray& ManagerId) {
  const TDiscoveryEntry* m = FTable.Find(ManagerId);
  if (!m || !FServer || HasLink(ManagerId) || m->TcpPort == 0)
    return;
  const std::optional<TRememberedDevice> remembered = FStore->FindById(ManagerId);
  if (FConfig.Settings.Password.isEmpty() && !remembered) {
    PairingFailed(ManagerId, m->ManagerText, TReason::NoPassword, 0);
    return;
  }
  auto* socket = new QSslSocket(this);
  socket->setProxy(QNetworkProxy::NoProxy);
  TLink* l = AddLink(socket, true);
  l->PeerId = ManagerId;
  l->PeerManager = m->ManagerText;
  l->PeerAddress = m->Address.toString();
  socket->connectToHostEncrypted(m->Address.toString(), m->TcpPort);
}

void TShareService::UnPairManager(const QByteArray& ManagerId) {
  for (auto& link : FLinks)
    if (!link->Dead && link->PeerId == ManagerId)
      CloseLink(link.get());
}

void TShareService::ForgetDevice(const QByteArray& Fingerprint) {
  FStore->Forget(Fingerprint);
  for (auto& link : FLinks)
    if (!link->Dead && link->PeerFingerprint == Fingerprint)
      CloseLink(link.get());
  TrustChanged();
}

void TShareService::UnblockDevice(const QByteArray& Fingerprint) {
  FLimits.Unblock(Fingerprint);
  LimitsChanged();
}

void TShareService::ResumePairing() {
  FLimits.Resume();
  LimitsChanged();
}

// Blocks and the pause wait for the user, also across a restart.
void TShareService::LimitsChanged() {
  FStore->SaveLimits(FLimits.Blocked(), FLimits.Paused());
  TrustChanged();
}

// A responder's attempt that would put the code to the test: one at a
// time per address and per identity, within the limits.
TAdmission TShareService::Admit(TLink* L, const TPeerSide& Peer, bool NeedsCode) {
  L->PeerId = Peer.Id;
  L->PeerManager = Peer.ManagerText;
  L->PeerProfile = Peer.ProfileText;
  if (!NeedsCode)
    return {};
  int64_t wait = 0;
  const TReason why = FLimits.Check(L->PeerAddress, L->PeerFingerprint, Now(), wait);
  if (why != TReason::None)
    return {why, static_cast<uint32_t>(wait)};
  // Links in parallel would each get a guess before the first failure
  // makes the address wait; a failure closes its link, so the next attempt
  // meets the wait above.
  if (AttemptInProgress(L))
    return {TReason::RetryLater, static_cast<uint32_t>(TPairingThrottle::BaseDelayMs)};
  L->Admitted = true;
  return {};
}

bool TShareService::AttemptInProgress(const TLink* L) const {
  return std::any_of(FLinks.begin(), FLinks.end(), [&](const auto& Other) {
    return Other.get() != L && !Other->Dead && !Other->Closing && Other->Admitted && Other->State == TLink::Pairing &&
           (Other->PeerAddress == L->PeerAddress || Other->PeerFingerprint == L->PeerFingerprint);
  });
}

// A failed guess, on either side: the limits learn of it.
void TShareService::CountFailure(TLink* L, int64_t& WaitMs) {
  const bool paused = FLimits.Paused();
  const auto blocked = FLimits.Blocked().size();
  WaitMs = FLimits.Failed(L->PeerAddress, L->PeerFingerprint, Now());
  if (FLimits.Paused() != paused || FLimits.Blocked().size() != blocked)
    LimitsChanged();
}

void TShareService::HandleHandshake(TLink* L, const TFrame& F) {
  std::vector<TFrame> out;
  L->Handshake->Receive(F, out);
  for (const TFrame& f : out)
    Send(L, f);
  switch (L->Handshake->State()) {
  case TPairingHandshake::TState::Paired:
    return Paired(L);
  case TPairingHandshake::TState::Failed:
    return PairingEnded(L);
  default:
    return;
  }
}

// The attempt failed: a spent guess is counted (and the responder refuses
// with the wait it imposes), the user hears of what concerns them, and the
// link closes, so the proof is checked once per link.
void TShareService::PairingEnded(TLink* L) {
  const TPairingHandshake& h = *L->Handshake;
  const TReason reason = h.Reason();
  int64_t wait = h.RetryAfterMs();
  if (h.CodeTried()) {
    int64_t ours = 0;
    CountFailure(L, ours);
    wait = std::max(wait, ours);
  }
  if (L->Initiator || h.CodeTried() || reason == TReason::OtherCertificate)
    PairingFailed(L->PeerId, L->PeerManager, reason, wait);
  if (!L->Initiator && h.CodeTried())
    return Refuse(L, TReason::WrongPassword, static_cast<uint32_t>(wait));
  CloseLink(L);
}

void TShareService::Paired(TLink* L) {
  L->State = TLink::Linked;
  L->Deadline->stop();
  const TPeerSide& peer = L->Handshake->Peer();
  L->PeerId = peer.Id;
  L->PeerManager = peer.ManagerText;
  L->PeerProfile = peer.ProfileText;
  FLimits.Succeeded(L->PeerAddress, L->PeerFingerprint);
  const int64_t now = QDateTime::currentSecsSinceEpoch();
  if (L->Handshake->ByCode()) {
    FStore->Remember(L->PeerFingerprint, L->PeerProfile, now);
    TrustChanged();
  } else {
    FStore->Seen(L->PeerFingerprint, L->PeerProfile, now);
  }
  // Both sides may have opened a link at once: both keep the one opened
  // by the smaller identity.
  for (auto& other : FLinks) {
    if (other.get() == L || other->Dead || other->State != TLink::Linked || other->PeerId != L->PeerId)
      continue;
    const QByteArray openerL = L->Initiator ? FId : L->PeerId;
    const QByteArray openerOther = other->Initiator ? FId : other->PeerId;
    TLink* loser = openerL < openerOther ? other.get() : L;
    Rehome(loser, loser == L ? other.get() : L); // nothing under way is lost with it
    loser->State = TLink::Pairing; // no shutdown is reported for it
    CloseLink(loser);
    if (loser == L)
      return;
  }
  OfferAgain(L); // what a dropped twin of this link was sending
  FTable.AddForLink(L->PeerId, L->PeerManager, L->PeerProfile, QHostAddress(L->PeerAddress), Now());
  TShareEvent e;
  e.Kind = TShareEvent::TKind::ProfilesChanged;
  e.Profiles = RemoteProfiles();
  emit Event(e);
}
