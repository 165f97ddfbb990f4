// The pairing handshake as a state machine, without sockets: pairing by
// the code and by remembered certificates, a party in the middle, frames of
// the wrong size or order, and what an attacker can learn from one attempt.
#include "app/sharing/pairing_handshake.h"
#include "app/sharing/device_store.h"
#include "app/sharing/pairing_limits.h"

#include <botan/bigint.h>
#include <botan/dl_group.h>
#include <botan/hash.h>
#include <botan/mac.h>
#include <botan/numthry.h>
#include <botan/pow_mod.h>
#include <botan/srp6.h>
#include <botan/system_rng.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <numeric>
#include <gtest/gtest.h>

using namespace share;
using THandshake = TPairingHandshake;

namespace {

QByteArray Fingerprint(char Seed) { return QCryptographicHash::hash(QByteArray(8, Seed), QCryptographicHash::Sha256); }

struct TEnd {
  QByteArray Fingerprint;
  QString Code;
  bool Remembers = false;
};

THandshake::TSetup MakeSetup(THandshake::TRole Role, const TEnd& Me, const QByteArray& SeenPeer) {
  THandshake::TSetup s;
  s.Role = Role;
  s.Local = {Me.Fingerprint.left(IdSize), QStringLiteral("Vantorel"),
             Role == THandshake::TRole::Initiator ? QStringLiteral("Vantorel1:ann 7") : QStringLiteral("Vantorel1:bob 9"),
             Me.Fingerprint};
  s.PeerFingerprint = SeenPeer;
  s.Code = Me.Code;
  s.PeerRemembered = Me.Remembers;
  return s;
}

// Runs both sides to the end, each frame rebuilt and parsed as on the wire.
// Relay may change a frame on its way (a party in the middle).
void Exchange(THandshake& I, THandshake& R, const std::function<void(TFrame&)>& Relay = {}) {
  std::vector<TFrame> toR{I.Hello()}, toI;
  for (int round = 0; round < 8 && !(I.Finished() && R.Finished()); ++round) {
    for (TFrame& f : std::exchange(toR, {})) {
      if (Relay)
        Relay(f);
      const QByteArray wire = BuildFrame(f);
      R.Receive(*ParseFrameBody(QByteArrayView(wire).sliced(4)), toI);
    }
    for (TFrame& f : std::exchange(toI, {})) {
      if (Relay)
        Relay(f);
      const QByteArray wire = BuildFrame(f);
      I.Receive(*ParseFrameBody(QByteArrayView(wire).sliced(4)), toR);
    }
  }
}

} // namespace

TEST(PairingHandshake, PairsByTheCodeOrByRememberedCertificatesAndOnlyThen) {
  const QByteArray fa = Fingerprint('a'), fb = Fingerprint('b');
  const struct {
    const char* What;
    TEnd A, B;
    bool Paired;
    bool ByCode;
    TReason Why; // the opener's reason when not paired
  } cases[] = {
      {"the same code", {fa, "4821"}, {fb, "4821"}, true, true, TReason::None},
      {"other codes", {fa, "4821"}, {fb, "4822"}, false, false, TReason::WrongPassword},
      {"no code at the responder", {fa, "4821"}, {fb, ""}, false, false, TReason::NoPassword},
      {"no code at the opener", {fa, ""}, {fb, "4821"}, false, false, TReason::NoPassword},
      {"both remember, no codes", {fa, "", true}, {fb, "", true}, true, false, TReason::None},
      {"both remember, other codes", {fa, "1111", true}, {fb, "2222", true}, true, false, TReason::None},
      {"only the opener remembers", {fa, "4821", true}, {fb, "4821"}, true, true, TReason::None},
      {"only the responder remembers", {fa, "", false}, {fb, "", true}, false, false, TReason::NoPassword},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    THandshake i(MakeSetup(THandshake::TRole::Initiator, c.A, fb)), r(MakeSetup(THandshake::TRole::Responder, c.B, fa));
    Exchange(i, r);
    EXPECT_EQ(i.State() == THandshake::TState::Paired, c.Paired);
    EXPECT_EQ(r.State() == THandshake::TState::Paired, c.Paired);
    if (c.Paired) {
      EXPECT_EQ(i.ByCode(), c.ByCode);
      EXPECT_EQ(r.ByCode(), c.ByCode);
      EXPECT_EQ(i.Peer().ProfileText, "Vantorel1:bob 9");
      EXPECT_EQ(r.Peer().ProfileText, "Vantorel1:ann 7");
      EXPECT_EQ(r.Peer().Fingerprint, fa);
    } else {
      // The opener hears a refusal from the service; the handshake says why
      // on the side that decided.
      EXPECT_TRUE(i.Reason() == c.Why || r.Reason() == c.Why) << int(i.Reason()) << " " << int(r.Reason());
    }
    // A guess is spent only where a code was put to the test.
    EXPECT_EQ(r.CodeTried(), c.ByCode || c.Why == TReason::WrongPassword);
  }
}

TEST(PairingHandshake, APartyInTheMiddleWithItsOwnCertificatesFailsEvenWithTheRightCode) {
  // Each side's TLS ended at the party in the middle, so each saw its
  // certificate; the party rewrites the identities to match and relays.
  const QByteArray fa = Fingerprint('a'), fb = Fingerprint('b'), m1 = Fingerprint('m'), m2 = Fingerprint('n');
  THandshake i(MakeSetup(THandshake::TRole::Initiator, {fa, "4821"}, m1));
  THandshake r(MakeSetup(THandshake::TRole::Responder, {fb, "4821"}, m2));
  Exchange(i, r, [&](TFrame& F) {
    if (F.Type == TFrameType::Hello)
      F.Id = m2.left(IdSize);
    if (F.Type == TFrameType::Challenge)
      F.Id = m1.left(IdSize);
  });
  EXPECT_EQ(r.State(), THandshake::TState::Failed);
  EXPECT_EQ(r.Reason(), TReason::WrongPassword);
  EXPECT_NE(i.State(), THandshake::TState::Paired);

  // Without rewriting, the identities give the swap away at once.
  THandshake i2(MakeSetup(THandshake::TRole::Initiator, {fa, "4821"}, m1));
  THandshake r2(MakeSetup(THandshake::TRole::Responder, {fb, "4821"}, m2));
  Exchange(i2, r2);
  EXPECT_EQ(r2.Reason(), TReason::OtherCertificate);
  EXPECT_FALSE(r2.CodeTried());
}

TEST(PairingHandshake, KeyExchangeFramesOfTheWrongSizeOrOrderEndTheAttempt) {
  const QByteArray fa = Fingerprint('a'), fb = Fingerprint('b');
  // A responder, at its challenge; the opener's honest proof.
  auto atProof = [&](THandshake& R, TFrame& Proof) {
    THandshake i(MakeSetup(THandshake::TRole::Initiator, {fa, "4821"}, fb));
    std::vector<TFrame> out, back;
    R.Receive(i.Hello(), out);
    i.Receive(out.at(0), back);
    Proof = back.at(0);
  };
  const struct {
    const char* What;
    std::function<void(TFrame&)> Change;
  } proofs[] = {
      {"A one byte short", [](TFrame& F) { F.Public.chop(1); }},
      {"A one byte long", [](TFrame& F) { F.Public.append('\0'); }},
      {"A zero", [](TFrame& F) { F.Public.fill('\0'); }},
      {"A the group's modulus or more", [](TFrame& F) { F.Public.fill('\xff'); }},
      {"no A", [](TFrame& F) { F.Public.clear(); }},
      {"a short confirmation", [](TFrame& F) { F.Mac.chop(1); }},
      {"a hello in place of the proof", [](TFrame& F) { F.Type = TFrameType::Hello; }},
      {"a challenge in place of the proof", [](TFrame& F) { F.Type = TFrameType::Challenge; }},
  };
  for (const auto& p : proofs) {
    SCOPED_TRACE(p.What);
    THandshake r(MakeSetup(THandshake::TRole::Responder, {fb, "4821"}, fa));
    TFrame proof;
    atProof(r, proof);
    p.Change(proof);
    std::vector<TFrame> out;
    r.Receive(proof, out);
    EXPECT_EQ(r.State(), THandshake::TState::Failed);
    EXPECT_NE(r.Reason(), TReason::None);
    // Nothing that confirms a key goes back.
    for (const TFrame& f : out)
      EXPECT_EQ(f.Type, TFrameType::Refused);
    out.clear();
    r.Receive(proof, out);
    EXPECT_TRUE(out.empty()) << "nothing is taken after the end";
  }

  const struct {
    const char* What;
    std::function<void(TFrame&)> Change;
  } challenges[] = {
      {"a short salt", [](TFrame& F) { F.Salt.chop(1); }},
      {"B one byte long", [](TFrame& F) { F.Public.append('\0'); }},
      {"B zero", [](TFrame& F) { F.Public.fill('\0'); }},
      {"B past the modulus", [](TFrame& F) { F.Public.fill('\xff'); }},
      {"no salt, no B, though the opener does not remember", [](TFrame& F) { F.Salt.clear(), F.Public.clear(); }},
      {"another identity", [](TFrame& F) { F.Id = Fingerprint('z').left(IdSize); }},
      {"a proof first", [](TFrame& F) { F.Type = TFrameType::Proof; }},
  };
  for (const auto& c : challenges) {
    SCOPED_TRACE(c.What);
    THandshake r(MakeSetup(THandshake::TRole::Responder, {fb, "4821"}, fa));
    THandshake i(MakeSetup(THandshake::TRole::Initiator, {fa, "4821"}, fb));
    std::vector<TFrame> out, back;
    r.Receive(i.Hello(), out);
    TFrame challenge = out.at(0);
    c.Change(challenge);
    i.Receive(challenge, back);
    EXPECT_EQ(i.State(), THandshake::TState::Failed);
    EXPECT_TRUE(back.empty()) << "no proof leaves for a bad challenge";
    EXPECT_FALSE(i.CodeTried());
  }

  // A responder takes a Hello first and nothing else.
  THandshake r(MakeSetup(THandshake::TRole::Responder, {fb, "4821"}, fa));
  TFrame proof;
  proof.Type = TFrameType::Proof;
  std::vector<TFrame> out;
  r.Receive(proof, out);
  EXPECT_EQ(r.State(), THandshake::TState::Failed);
}

// What a peer that pretends to be the responder learns from one attempt:
// it must commit to one guess in B before it sees anything, and the
// opener's confirmation can be checked against that guess alone. Here the
// attacker uses everything it holds (its secret b, the salt, both public
// values) to try all 10,000 codes against the captured confirmation.
TEST(PairingHandshake, AFakeResponderTestsTheOneCodeItCommittedToAndNoOther) {
  const QByteArray fa = Fingerprint('a'), fake = Fingerprint('f');
  const QString code = QStringLiteral("4821");
  const Botan::DL_Group group("modp/srp/2048");
  const Botan::BigInt& p = group.get_p();
  const Botan::BigInt& g = group.get_g();
  const size_t pBytes = group.p_bytes();
  Botan::System_RNG rng;
  auto sha = [](std::initializer_list<QByteArray> Parts) {
    auto h = Botan::HashFunction::create_or_throw("SHA-256");
    for (const QByteArray& part : Parts)
      h->update(reinterpret_cast<const uint8_t*>(part.constData()), size_t(part.size()));
    const auto out = h->final();
    return QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size()));
  };
  auto pad = [&](const Botan::BigInt& N) {
    const auto b = Botan::BigInt::encode_1363(N, pBytes);
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
  };
  auto big = [](const QByteArray& B) { return Botan::BigInt::decode(reinterpret_cast<const uint8_t*>(B.constData()), size_t(B.size())); };
  const QByteArray user = fa.toHex() + fake.toHex();

  // One attempt against an honest opener whose code is `code`, by an
  // attacker that commits to Guess; the codes whose confirmation matches,
  // of those in Tried.
  auto attack = [&](const QString& Guess, const std::vector<int>& Tried) {
    const QByteArray salt(SaltSize, 's');
    const Botan::BigInt b(rng, 256);
    const std::vector<uint8_t> saltBytes(salt.begin(), salt.end());
    const Botan::BigInt v = Botan::generate_srp6_verifier(user.toStdString(), Guess.toStdString(), saltBytes, "modp/srp/2048", "SHA-256");
    const Botan::BigInt k = big(sha({pad(p), pad(g)}));
    const Botan::BigInt B = (k * v + Botan::power_mod(g, b, p)) % p;

    THandshake opener(MakeSetup(THandshake::TRole::Initiator, {fa, code}, fake));
    opener.Hello();
    TFrame challenge;
    challenge.Type = TFrameType::Challenge;
    challenge.Id = fake.left(IdSize);
    challenge.ManagerText = QStringLiteral("Vantorel");
    challenge.Salt = salt;
    challenge.Public = pad(B);
    std::vector<TFrame> out;
    opener.Receive(challenge, out);
    EXPECT_EQ(out.size(), 1u);
    const QByteArray A = out.at(0).Public, m1 = out.at(0).Mac;

    const Botan::BigInt u = big(sha({A, challenge.Public}));
    const Botan::BigInt Ab = Botan::power_mod(big(A), b, p);
    const Botan::BigInt gub = Botan::power_mod(g, (u * b) % (p - 1), p);
    Botan::Fixed_Base_Power_Mod gubTo(gub, p);
    const QByteArray transcript = QByteArray("quillon pairing 2") + fa + fake + salt + A + challenge.Public;
    std::vector<int> matches;
    for (int c : Tried) {
      const QByteArray guess = QString::number(c).rightJustified(4, '0').toUtf8();
      const Botan::BigInt x = big(sha({salt, sha({user, ":", guess})}));
      const Botan::BigInt S = (Ab * gubTo(x)) % p; // (A * v^u)^b
      auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-256)");
      const QByteArray key = pad(S);
      mac->set_key(reinterpret_cast<const uint8_t*>(key.constData()), size_t(key.size()));
      mac->update('I');
      mac->update(reinterpret_cast<const uint8_t*>(transcript.constData()), size_t(transcript.size()));
      const auto m = mac->final();
      if (QByteArray(reinterpret_cast<const char*>(m.data()), qsizetype(m.size())) == m1)
        matches.push_back(c);
    }
    return matches;
  };

  // Committed to the right code: the attacker's arithmetic is right, and
  // the one code it committed to is confirmed (the other codes tried, not).
  EXPECT_EQ(attack(code, {4821, 4820, 1234, 0}), std::vector<int>{4821});
  // Committed to another code: all 10,000 codes tried, none stands out.
  std::vector<int> all(10000);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_TRUE(attack(QStringLiteral("1111"), all).empty());
}

// A peer that pretends to be an opener learns one verdict per attempt.
// The handshake answers a wrong confirmation with nothing at all: the
// refusal the service sends holds only the reason and the wait, the same
// whichever code was tried.
TEST(PairingHandshake, AFakeOpenerGetsOneVerdictThatDoesNotDependOnTheCode) {
  const QByteArray fa = Fingerprint('a'), fb = Fingerprint('b');
  for (const char* guess : {"0000", "4820", "9999"}) {
    SCOPED_TRACE(guess);
    THandshake r(MakeSetup(THandshake::TRole::Responder, {fb, "4821"}, fa));
    THandshake i(MakeSetup(THandshake::TRole::Initiator, {fa, QString::fromLatin1(guess)}, fb));
    std::vector<TFrame> out, back;
    r.Receive(i.Hello(), out);
    i.Receive(out.at(0), back);
    out.clear();
    r.Receive(back.at(0), out);
    EXPECT_EQ(r.Reason(), TReason::WrongPassword);
    EXPECT_TRUE(r.CodeTried());
    EXPECT_TRUE(out.empty());
  }
}

TEST(PairingLimits, AddressesWaitIdentitiesBlockAndTheBudgetPausesUntilTheUserActs) {
  TPairingLimits limits;
  int64_t wait = 0;
  const QByteArray x = Fingerprint('x'), y = Fingerprint('y');
  EXPECT_EQ(limits.Check("10.0.0.1", x, 0, wait), TReason::None);
  EXPECT_EQ(limits.Failed("10.0.0.1", x, 0), TPairingThrottle::BaseDelayMs);
  EXPECT_EQ(limits.Check("10.0.0.1", y, 10, wait), TReason::RetryLater);
  EXPECT_GT(wait, 0);
  EXPECT_EQ(limits.Check("10.0.0.2", y, 10, wait), TReason::None) << "another address, another identity";

  // Three failures of one identity, from three addresses: blocked until
  // the user unblocks it.
  limits.Failed("10.0.0.2", x, 100000);
  limits.Failed("10.0.0.3", x, 200000);
  EXPECT_EQ(limits.Check("10.0.0.9", x, 300000, wait), TReason::Blocked);
  EXPECT_EQ(limits.Blocked(), QList<QByteArray>{x});
  limits.Unblock(x);
  EXPECT_EQ(limits.Check("10.0.0.9", x, 300000, wait), TReason::None);

  // Ten failures within the hour, each a new identity from a new address:
  // pairing pauses for everyone until resumed.
  TPairingLimits budget;
  for (int i = 0; i < TPairingLimits::MaxFailuresPerHour - 1; ++i)
    budget.Failed(QStringLiteral("10.1.0.%1").arg(i), Fingerprint(char('A' + i)), i * 1000);
  EXPECT_FALSE(budget.Paused());
  budget.Failed("10.1.1.1", Fingerprint('!'), 9000);
  EXPECT_TRUE(budget.Paused());
  EXPECT_EQ(budget.Check("10.2.0.1", Fingerprint('?'), 10 * TPairingLimits::HourMs, wait), TReason::Paused);
  budget.Resume();
  EXPECT_EQ(budget.Check("10.2.0.1", Fingerprint('?'), 10 * TPairingLimits::HourMs, wait), TReason::None);

  // Failures spread over more than an hour do not add up.
  TPairingLimits slow;
  for (int i = 0; i < 3 * TPairingLimits::MaxFailuresPerHour; ++i)
    slow.Failed(QStringLiteral("10.3.0.%1").arg(i), Fingerprint(char('a' + i)), int64_t(i) * TPairingLimits::HourMs / 8);
  EXPECT_FALSE(slow.Paused());
}

// Blocks and the pause wait for the user across a restart: the store keeps
// them with the remembered devices.
TEST(PairingLimits, BlocksAndThePauseOutliveARestart) {
  QTemporaryDir dir;
  const QString path = dir.filePath("devices.sqlite");
  const QByteArray x = Fingerprint('x'), y = Fingerprint('y');
  {
    TDeviceStore store(path);
    TPairingLimits limits;
    for (int i = 0; i < TPairingLimits::MaxIdentityFailures; ++i)
      limits.Failed("10.0.0.1", x, i);
    for (int i = 0; i < TPairingLimits::MaxFailuresPerHour; ++i)
      limits.Failed(QStringLiteral("10.0.1.%1").arg(i), Fingerprint(char('A' + i)), 10 + i);
    ASSERT_TRUE(limits.Paused());
    store.SaveLimits(limits.Blocked(), limits.Paused());
    store.Remember(y, "Vantorel1:y 1", 100);
  }
  TDeviceStore store(path);
  TPairingLimits limits;
  limits.Restore(store.BlockedIdentities(), store.PairingPaused());
  int64_t wait = 0;
  EXPECT_EQ(limits.Check("10.9.9.9", Fingerprint('?'), 0, wait), TReason::Paused);
  limits.Resume();
  EXPECT_EQ(limits.Check("10.9.9.9", x, 0, wait), TReason::Blocked);
  EXPECT_TRUE(limits.Blocked().contains(x));
  ASSERT_EQ(store.List().size(), 1);
  EXPECT_EQ(store.List()[0].Fingerprint, y);
  store.SaveLimits({}, false);
  EXPECT_TRUE(store.BlockedIdentities().isEmpty());
  EXPECT_FALSE(store.PairingPaused());
}
