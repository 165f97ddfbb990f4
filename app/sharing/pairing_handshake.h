// TPairingHandshake: the pairing of one peer link as a state machine over
// frames, without sockets, run inside the link's TLS channel once both
// certificates are known.
//
//   initiator                                responder
//   Hello {version, id, texts, known}   ->
//                                       <-   Challenge {id, texts, known, salt, B}
//   Proof {A, M1}                       ->                     (code mode)
//                                       <-   Proof {M2}
//
// When both sides remember the other's certificate (each says so with
// Known), the Challenge has no salt and the link is paired by the pinned
// certificates, with no code. Otherwise the four-digit code authenticates
// SRP-6a (Botan, the 2048-bit group of RFC 5054, SHA-256); the SRP user
// name is both certificates' fingerprints, so a key agreed through a party
// that swapped certificates differs on the two sides. M1 and M2 are
// HMAC-SHA256 under the agreed key over the whole exchange, the initiator's
// sent first: a wrong code shows only as a wrong M1 or a refusal, and a
// peer learns whether one guess was right, per attempt, and nothing it can
// test offline.
//
// Each side checks that the peer's Id is the start of the fingerprint of
// the certificate its TLS link presented.
#pragma once

#include "app/sharing/share_protocol.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Botan {
class SRP6_Server_Session;
}

namespace share {

struct TPeerSide {
  QByteArray Id;
  QString ManagerText, ProfileText;
  QByteArray Fingerprint;
};

// The service's verdict on a Hello, given before the responder answers it.
struct TAdmission {
  TReason Reason = TReason::None;
  uint32_t RetryAfterMs = 0;
};

class TPairingHandshake {
public:
  enum class TRole : uint8_t { Initiator, Responder };
  enum class TState : uint8_t { Start, AwaitChallenge, AwaitProof, AwaitPeerProof, Paired, Failed };

  struct TSetup {
    TRole Role = TRole::Initiator;
    TPeerSide Local;              // Fingerprint: our certificate's
    QByteArray PeerFingerprint;   // the certificate the peer's TLS presented
    QString Code;                 // four digits; empty when none is set
    bool PeerRemembered = false;  // we pinned PeerFingerprint at an earlier pairing
    // Responder: asked once a Hello is in order, with the peer's side and
    // whether the pairing would need the code.
    std::function<TAdmission(const TPeerSide& Peer, bool NeedsCode)> Admit;
  };

  explicit TPairingHandshake(TSetup Setup);
  ~TPairingHandshake();
  TPairingHandshake(const TPairingHandshake&) = delete;
  TPairingHandshake& operator=(const TPairingHandshake&) = delete;

  // Initiator: the frame that opens the pairing.
  TFrame Hello();
  // Takes the peer's next frame; appends what to send to Out. After
  // Paired or Failed nothing more is taken.
  void Receive(const TFrame& F, std::vector<TFrame>& Out);

  TState State() const { return FState; }
  bool Finished() const { return FState == TState::Paired || FState == TState::Failed; }
  // Why it failed; for a refusal by the peer, the peer's reason.
  TReason Reason() const { return FReason; }
  uint32_t RetryAfterMs() const { return FRetryAfterMs; }
  // A code was put to the test: its failure is a spent guess.
  bool CodeTried() const { return FCodeTried; }
  // Paired by the code (not by remembered certificates).
  bool ByCode() const { return FByCode; }
  const TPeerSide& Peer() const { return FPeer; }

private:
  void Fail(TReason Reason, std::vector<TFrame>* Out = nullptr);
  QByteArray Transcript() const;
  QByteArray Confirmation(char Role) const;
  bool PeerIdMatches(const QByteArray& Id) const;
  std::string SrpUser() const;
  void OnHello(const TFrame& F, std::vector<TFrame>& Out);
  void OnChallenge(const TFrame& F, std::vector<TFrame>& Out);
  void OnProof(const TFrame& F, std::vector<TFrame>& Out);
  void OnPeerProof(const TFrame& F);

  TSetup FSetup;
  TState FState = TState::Start;
  TReason FReason = TReason::None;
  uint32_t FRetryAfterMs = 0;
  bool FCodeTried = false;
  bool FByCode = false;
  bool FSentKnown = false;
  TPeerSide FPeer;
  QByteArray FSalt, FA, FB, FKey, FM1;
  std::unique_ptr<Botan::SRP6_Server_Session> FServer;
};

} // namespace share
