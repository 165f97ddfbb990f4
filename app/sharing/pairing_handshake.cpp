/*
 * Runs one pairing attempt as a state machine, using SRP6 from Botan so that the code itself is
 * not sent. Hello starts the initiator; Receive handles a frame according to the state and appends
 * replies to Out. The responder answers a hello with a challenge, then the initiator and after it
 * the responder prove the shared key with a MAC. When both remember each other, the challenge ends
 * the exchange without a code. Salt, public values, key and first MAC are members because later
 * steps compute over them.
 */
#include "app/sharing/pairing_handshake.h"

#include <botan/bigint.h>
#include <botan/mac.h>
#include <botan/srp6.h>
#include <botan/system_rng.h>

namespace share {
namespace {

const std::string Group = "modp/srp/2048";
const std::string Hash = "SHA-256";

// Pads with leading zeros to PakePublicSize bytes, so a small number still passes the receiver's
// exact length check and both sides hash equal bytes.
QByteArray Encode(const Botan::BigInt& N) {
  const auto bytes = Botan::BigInt::encode_1363(N, PakePublicSize);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

Botan::BigInt Decode(const QByteArray& Bytes) {
  return Botan::BigInt::decode(reinterpret_cast<const uint8_t*>(Bytes.constData()), static_cast<size_t>(Bytes.size()));
}

Botan::RandomNumberGenerator& Rng() {
  thread_local Botan::System_RNG rng;
  return rng;
}

} // namespace

TPairingHandshake::TPairingHandshake(TSetup Setup) : FSetup(std::move(Setup)) {}

TPairingHandshake::~TPairingHandshake() = default;

// Only a responder tells the peer, and only when given Out. FRetryAfterMs must be set before the
// call, as it is copied into the frame.
void TPairingHandshake::Fail(TReason Reason, std::vector<TFrame>* Out) {
  FState = TState::Failed;
  FReason = Reason;
  if (Out && FSetup.Role == TRole::Responder) {
    TFrame f;
    f.Type = TFrameType::Refused;
    f.Reason = Reason;
    f.RetryAfterMs = FRetryAfterMs;
    Out->push_back(f);
  }
}

// The Id must be the first IdSize bytes of the expected fingerprint; both sizes are checked before
// that part is cut out.
bool TPairingHandshake::PeerIdMatches(const QByteArray& Id) const {
  return Id.size() == IdSize && FSetup.PeerFingerprint.size() == FingerprintSize &&
         SameBytes(Id, QByteArrayView(FSetup.PeerFingerprint).first(IdSize));
}

// The initiator's fingerprint comes first on both sides, whichever is local, so both derive the
// same SRP user name. If the two ends see different certificates, their keys differ and the proofs
// fail.
std::string TPairingHandshake::SrpUser() const {
  const bool initiator = FSetup.Role == TRole::Initiator;
  const QByteArray& fpI = initiator ? FSetup.Local.Fingerprint : FSetup.PeerFingerprint;
  const QByteArray& fpR = initiator ? FSetup.PeerFingerprint : FSetup.Local.Fingerprint;
  return (fpI.toHex() + fpR.toHex()).toStdString();
}

// What both sides must agree on, in one fixed order; a change here breaks pairing unless both ends
// have it. FSalt, FA and FB must be set before.
QByteArray TPairingHandshake::Transcript() const {
  const bool initiator = FSetup.Role == TRole::Initiator;
  QByteArray t("quillon pairing 2");
  t += initiator ? FSetup.Local.Fingerprint : FSetup.PeerFingerprint;
  t += initiator ? FSetup.PeerFingerprint : FSetup.Local.Fingerprint;
  t += FSalt;
  t += FA;
  t += FB;
  return t;
}

// MAC under the session key over a role byte and the transcript. The role byte keeps one side's
// proof from serving as the other's. 'R' also covers FM1, so FM1 must be stored before that proof
// is made or checked.
QByteArray TPairingHandshake::Confirmation(char Role) const {
  auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-256)");
  mac->set_key(reinterpret_cast<const uint8_t*>(FKey.constData()), static_cast<size_t>(FKey.size()));
  mac->update(static_cast<uint8_t>(Role));
  const QByteArray t = Transcript();
  mac->update(reinterpret_cast<const uint8_t*>(t.constData()), static_cast<size_t>(t.size()));
  if (Role == 'R')
    mac->update(reinterpret_cast<const uint8_t*>(FM1.constData()), static_cast<size_t>(FM1.size()));
  const auto out = mac->final();
  return QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size()));
}

TFrame TPairingHandshake::Hello() {
  TFrame f;
  f.Type = TFrameType::Hello;
  f.Version = LinkVersion;
  f.Id = FSetup.Local.Id;
  f.ManagerText = FSetup.Local.ManagerText;
  f.ProfileText = FSetup.Local.ProfileText;
  // FSentKnown is kept for OnChallenge, which accepts pairing without a code only if this side had
  // offered it.
  f.Known = FSentKnown = FSetup.PeerRemembered;
  FState = TState::AwaitChallenge;
  return f;
}

void TPairingHandshake::Receive(const TFrame& F, std::vector<TFrame>& Out) {
  if (Finished())
    return;
  try {
    // A refusal may come in any unfinished state; one without a reason is recorded as Failed.
    if (F.Type == TFrameType::Refused && FSetup.Role == TRole::Initiator) {
      FRetryAfterMs = F.RetryAfterMs;
      return Fail(F.Reason == TReason::None ? TReason::Failed : F.Reason);
    }
    switch (FState) {
    case TState::Start:
      return FSetup.Role == TRole::Responder && F.Type == TFrameType::Hello ? OnHello(F, Out) : Fail(TReason::Failed, &Out);
    case TState::AwaitChallenge:
      return F.Type == TFrameType::Challenge ? OnChallenge(F, Out) : Fail(TReason::Failed);
    case TState::AwaitProof:
      return F.Type == TFrameType::Proof ? OnProof(F, Out) : Fail(TReason::Failed, &Out);
    case TState::AwaitPeerProof:
      return F.Type == TFrameType::Proof ? OnPeerProof(F) : Fail(TReason::Failed);
    case TState::Paired:
    case TState::Failed:
      return;
    }
  } catch (const std::exception&) {
    // A group element out of range, or the library refusing one: the
    // attempt ends like any other malformed exchange.
    Fail(TReason::Failed, FSetup.Role == TRole::Responder ? &Out : nullptr);
  }
}

void TPairingHandshake::OnHello(const TFrame& F, std::vector<TFrame>& Out) {
  if (F.Version != LinkVersion)
    return Fail(TReason::OtherVersion, &Out);
  if (F.Id == FSetup.Local.Id)
    return Fail(TReason::Failed, &Out);
  if (F.ManagerText != FSetup.Local.ManagerText)
    return Fail(TReason::OtherManager, &Out);
  if (!PeerIdMatches(F.Id))
    return Fail(TReason::OtherCertificate, &Out);
  FPeer = {F.Id, F.ManagerText, F.ProfileText, FSetup.PeerFingerprint};
  // Both sides must remember: if only the initiator does, known is false and the code is needed
  // after all.
  const bool known = F.Known && FSetup.PeerRemembered;
  if (FSetup.Admit) {
    // The second argument tells Admit whether this attempt needs the code. If it refuses with a
    // wait of 5000 ms, that number reaches the peer in the Refused frame.
    const TAdmission a = FSetup.Admit(FPeer, !known);
    if (a.Reason != TReason::None) {
      FRetryAfterMs = a.RetryAfterMs;
      return Fail(a.Reason, &Out);
    }
  }
  if (!known && FSetup.Code.isEmpty())
    return Fail(TReason::NoPassword, &Out);
  TFrame c;
  c.Type = TFrameType::Challenge;
  c.Id = FSetup.Local.Id;
  c.ManagerText = FSetup.Local.ManagerText;
  c.ProfileText = FSetup.Local.ProfileText;
  c.Known = FSetup.PeerRemembered;
  // A challenge without salt and public value tells the initiator that no code is needed.
  if (known) {
    Out.push_back(c);
    FState = TState::Paired;
    return;
  }
  FSalt = QByteArray(SaltSize, Qt::Uninitialized);
  Rng().randomize(reinterpret_cast<uint8_t*>(FSalt.data()), SaltSize);
  const std::vector<uint8_t> salt(FSalt.begin(), FSalt.end());
  const Botan::BigInt v = Botan::generate_srp6_verifier(SrpUser(), FSetup.Code.toStdString(), salt, Group, Hash);
  // Kept as a member until the proof arrives, since step2 needs the secret state of step1.
  FServer = std::make_unique<Botan::SRP6_Server_Session>();
  FB = Encode(FServer->step1(v, Group, Hash, Rng()));
  c.Salt = FSalt;
  c.Public = FB;
  Out.push_back(c);
  FState = TState::AwaitProof;
}

void TPairingHandshake::OnChallenge(const TFrame& F, std::vector<TFrame>& Out) {
  if (F.ManagerText != FSetup.Local.ManagerText)
    return Fail(TReason::OtherManager);
  if (!PeerIdMatches(F.Id))
    return Fail(TReason::OtherCertificate);
  FPeer = {F.Id, F.ManagerText, F.ProfileText, FSetup.PeerFingerprint};
  if (F.Salt.isEmpty() && F.Public.isEmpty()) {
    // Paired by the pinned certificates: only when both said they remember.
    if (!(F.Known && FSentKnown))
      return Fail(TReason::Failed);
    FState = TState::Paired;
    return;
  }
  if (F.Salt.size() != SaltSize || F.Public.size() != PakePublicSize)
    return Fail(TReason::Failed);
  if (FSetup.Code.isEmpty())
    return Fail(TReason::NoPassword);
  FSalt = F.Salt;
  FB = F.Public;
  const std::vector<uint8_t> salt(FSalt.begin(), FSalt.end());
  const auto [a, key] = Botan::srp6_client_agree(SrpUser(), FSetup.Code.toStdString(), Group, Hash, salt, Decode(FB), Rng());
  FA = Encode(a);
  FKey = QByteArray(reinterpret_cast<const char*>(key.begin()), static_cast<qsizetype>(key.length()));
  // Reads FSalt, FA, FB and FKey, so it must come after all four are set.
  FM1 = Confirmation('I');
  TFrame p;
  p.Type = TFrameType::Proof;
  p.Public = FA;
  p.Mac = FM1;
  Out.push_back(p);
  FCodeTried = true;
  FState = TState::AwaitPeerProof;
}

void TPairingHandshake::OnProof(const TFrame& F, std::vector<TFrame>& Out) {
  if (F.Public.size() != PakePublicSize || F.Mac.size() != MacSize)
    return Fail(TReason::Failed, &Out);
  FA = F.Public;
  // A wrong code shows only as a different key, which the MAC comparison below detects.
  const Botan::SymmetricKey key = FServer->step2(Decode(FA));
  FKey = QByteArray(reinterpret_cast<const char*>(key.begin()), static_cast<qsizetype>(key.length()));
  FServer.reset();
  FCodeTried = true;
  if (!SameBytes(F.Mac, Confirmation('I')))
    return Fail(TReason::WrongPassword); // the service refuses, with the wait it imposes
  FM1 = F.Mac;
  TFrame p;
  p.Type = TFrameType::Proof;
  p.Mac = Confirmation('R');
  Out.push_back(p);
  FByCode = true;
  FState = TState::Paired;
}

void TPairingHandshake::OnPeerProof(const TFrame& F) {
  // The responder's public value came with the challenge, so its proof must carry none. A matching
  // MAC shows the initiator that the responder derived the same key.
  if (!F.Public.isEmpty() || F.Mac.size() != MacSize || !SameBytes(F.Mac, Confirmation('R')))
    return Fail(TReason::WrongPassword);
  FByCode = true;
  FState = TState::Paired;
}

} // namespace share
