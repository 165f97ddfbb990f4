// The discovery table's rules against forgers: an identity belongs to the
// source it was first heard from, and made-up identities never push out a
// live, remembered or paired one.
#include "app/sharing/discovery_table.h"

#include <gtest/gtest.h>

#include <set>

using share::TDatagram;

namespace {

// Feeds hand-made announcements to the discovery table, with source address, port and time as
// plain arguments, so no socket or clock takes part. The first test checks that an entry is
// changed or removed only from the source it is bound to; the second fills the table and checks
// who may still enter. The predicate passed to Heard() tells which identities are protected, and
// the result tells whether one was new, known or ignored and which one had to go. Names are padded
// to the fixed identity size, so lookups need the padded form.
TDatagram Announce(const QByteArray& Id, const QString& Profile = QStringLiteral("Vantorel1:x 1")) {
  TDatagram d;
  d.Id = Id.leftJustified(share::IdSize, '.');
  d.TcpPort = 4000;
  d.ManagerText = QStringLiteral("Vantorel");
  d.ProfileText = Profile;
  return d;
}

const QHostAddress Alice(QStringLiteral("192.168.1.10")), Mallory(QStringLiteral("192.168.1.66"));

} // namespace

TEST(DiscoveryTable, AnIdentityBelongsToTheSourceItWasFirstHeardFrom) {
  TDiscoveryTable t;
  const auto none = [](const QByteArray&) { return false; };
  const TDatagram alice = Announce("alice", "Vantorel1:alice 1");
  EXPECT_EQ(t.Heard(alice, Alice, 45871, 0, none).Heard, TDiscoveryTable::THeard::New);
  EXPECT_EQ(t.Heard(alice, Alice, 45871, 10, none).Heard, TDiscoveryTable::THeard::Known);

  const struct {
    const char* What;
    QHostAddress From;
    uint16_t Port;
  } forged[] = {
      {"another address", Mallory, 45871},
      {"another port of the same address", Alice, 45872},
  };
  for (const auto& f : forged) {
    SCOPED_TRACE(f.What);
    // The forgery carries another profile and port, so anything taken over from it would show in
    // the entry checked below.
    TDatagram moved = Announce("alice", "Vantorel1:mallory 6");
    moved.TcpPort = 6666;
    EXPECT_EQ(t.Heard(moved, f.From, f.Port, 20, none).Heard, TDiscoveryTable::THeard::Ignored);
    // Knowing the identity is not enough to remove it; the goodbye must come from the same address
    // and port.
    EXPECT_FALSE(t.Goodbye(alice.Id, f.From, f.Port));
    ASSERT_TRUE(t.Find(alice.Id));
    EXPECT_EQ(t.Find(alice.Id)->Address, Alice);
    EXPECT_EQ(t.Find(alice.Id)->TcpPort, 4000);
    EXPECT_EQ(t.Find(alice.Id)->ProfileText, "Vantorel1:alice 1");
  }
  EXPECT_TRUE(t.Goodbye(alice.Id, Alice, 45871));
  EXPECT_FALSE(t.Find(alice.Id));

  // An entry made for a paired link takes the first source on its address.
  const QByteArray bob = Announce("bob").Id;
  t.AddForLink(bob, "Vantorel", "Vantorel1:bob 9", Alice, 30);
  EXPECT_FALSE(t.Goodbye(bob, Alice, 45871)) << "not heard on discovery yet";
  EXPECT_EQ(t.Heard(Announce("bob"), Mallory, 45871, 40, none).Heard, TDiscoveryTable::THeard::Ignored);
  // The link gave an address but no port, so the first announcement from there settles it: 45900
  // counts from now on, and a goodbye from 45871 is refused.
  EXPECT_EQ(t.Heard(Announce("bob"), Alice, 45900, 40, none).Heard, TDiscoveryTable::THeard::Known);
  EXPECT_FALSE(t.Goodbye(bob, Alice, 45871));
  EXPECT_TRUE(t.Goodbye(bob, Alice, 45900));
}

TEST(DiscoveryTable, AFloodOfMadeUpIdentitiesNeverPushesOutAProtectedOneAndLeavesRoomForOthers) {
  TDiscoveryTable t;
  std::set<QByteArray> remembered;
  // Holds the set by reference, so identities inserted later are protected without a new
  // predicate.
  const auto isProtected = [&](const QByteArray& Id) { return remembered.contains(Id); };
  const TDatagram alice = Announce("alice");
  t.Heard(alice, Alice, 45871, 0, isProtected);

  // One forger, a thousand identities: it gets its share of the table.
  int taken = 0;
  for (int i = 0; i < 1000; ++i)
    taken += t.Heard(Announce("m" + QByteArray::number(i)), Mallory, 45871, i, isProtected).Heard == TDiscoveryTable::THeard::New;
  EXPECT_EQ(taken, int(TDiscoveryTable::MaxPerAddress));
  // Alice is not in the remembered set yet, so no protection helps her here.
  EXPECT_TRUE(t.Find(alice.Id));
  EXPECT_EQ(t.Heard(Announce("carol"), QHostAddress("192.168.1.11"), 45871, 2000, isProtected).Heard,
            TDiscoveryTable::THeard::New)
      << "a newcomer from elsewhere is still heard";

  // Forgers on many addresses fill the table; a remembered device that
  // comes back takes the place of one of theirs, a stranger does not.
  int address = 0;
  // Ends because each new address still adds entries while there is room.
  while (t.Entries().size() < TDiscoveryTable::MaxManagers) {
    const QHostAddress from(QStringLiteral("10.0.%1.%2").arg(address / 200).arg(address % 200 + 1));
    for (size_t k = 0; k < TDiscoveryTable::MaxPerAddress && t.Entries().size() < TDiscoveryTable::MaxManagers; ++k)
      t.Heard(Announce("f" + QByteArray::number(address) + "-" + QByteArray::number(int(k))), from, 45871, 3000, isProtected);
    ++address;
  }
  EXPECT_EQ(t.Heard(Announce("stranger"), QHostAddress("192.168.1.12"), 45871, 4000, isProtected).Heard,
            TDiscoveryTable::THeard::Ignored);
  const TDatagram dave = Announce("dave");
  remembered.insert(dave.Id);
  remembered.insert(alice.Id);
  const TDiscoveryTable::TResult r = t.Heard(dave, QHostAddress("192.168.1.13"), 45871, 4000, isProtected);
  EXPECT_EQ(r.Heard, TDiscoveryTable::THeard::New);
  ASSERT_TRUE(r.Evicted);
  EXPECT_FALSE(remembered.contains(*r.Evicted));
  // Carol is unprotected too, but as the only entry from her address she must not be the one to
  // go.
  EXPECT_NE(*r.Evicted, QByteArray("carol").leftJustified(share::IdSize, '.'));
  // One out, one in: the table stays exactly at its limit.
  EXPECT_EQ(t.Entries().size(), TDiscoveryTable::MaxManagers);
  EXPECT_TRUE(t.Find(alice.Id)) << "the remembered one stays";
}
