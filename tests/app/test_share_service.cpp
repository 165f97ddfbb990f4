// Sharing services talking over loopback: discovery through announce
// targets (no broadcast leaves the machine), pairing, refusals and their
// growing delay, pictures and files both ways, and senders that lie, break
// off or send hostile names.
#include "tests/app/share_test_support.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <thread>

// Three services run on loopback, each with the ports of the other two as its announce targets.
// The steps build on one another: the discovery fills the list that pairing picks from, the
// pairing gives the link for the picture and the file, and the third service, whose ManagerText
// differs, must never appear as paired.
TEST(ShareService, PeersDiscoverPairAndExchangeAPictureAndA200MBFileWhileAStrangerStaysUnpaired) {
  QTemporaryDir root;
  const uint16_t pa = FreeUdpPort(), pb = FreeUdpPort(), pc = FreeUdpPort();
  TServiceHost a(LoopbackConfig(pa, {pb, pc}, Pin, root.filePath("a"), "Vantorel1:ann 7"));
  TServiceHost b(LoopbackConfig(pb, {pa, pc}, Pin, root.filePath("b"), "Vantorel1:bob 9"));
  TShareService::TConfig other = LoopbackConfig(pc, {pa, pb}, Pin, root.filePath("c"), "Vantorel1:carl 3");
  other.ManagerText = QStringLiteral("Otherel");
  TServiceHost c(other);

  // One discovery has to bring in both others, so the wait asks for two entries in the newest
  // list. Exactly two also shows that a does not list itself.
  a.Call([](TShareService& S) { S.DiscoverManagers(); });
  ASSERT_TRUE(a.WaitFor([&] { return !a.ManagerLists.empty() && a.ManagerLists.back().size() == 2; }));
  // The order of the entries is not fixed, so each one is matched by Id before its texts are
  // compared. Pairing is asked for just where the ManagerText equals a's own. The other service is
  // tried later, so that its refusal is the first entry in a.Failures.
  for (const TRemoteManager& m : a.ManagerLists.back()) {
    EXPECT_EQ(m.ProfileText, m.Id == b.Id ? "Vantorel1:bob 9" : "Vantorel1:carl 3");
    EXPECT_EQ(m.ManagerText, m.Id == b.Id ? "Vantorel" : "Otherel");
    if (m.ManagerText == QLatin1String("Vantorel"))
      a.Call([&](TShareService& S) { S.PairManager(m.Id); });
  }
  // Each side records the pairing for itself, so both must be waited for. With a's side alone,
  // b.ProfileLists could still be empty when back() is read below.
  ASSERT_TRUE(a.WaitFor([&] { return a.PairedWith(b.Id) && b.PairedWith(a.Id); }));
  ASSERT_EQ(a.ProfileLists.back().size(), 1);
  EXPECT_EQ(a.ProfileLists.back()[0].ProfileText, "Vantorel1:bob 9");
  EXPECT_EQ(b.ProfileLists.back()[0].ProfileText, "Vantorel1:ann 7");

  // The stranger answers discovery but refuses a pairing attempt.
  a.Call([&](TShareService& S) { S.PairManager(c.Id); });
  // No failure was recorded before this attempt, so the first one belongs to it. The empty
  // ProfileLists of c show that the refused side did not list a either.
  ASSERT_TRUE(a.WaitFor([&] { return !a.Failures.empty(); }));
  EXPECT_EQ(a.Failures.back().Reason, int(TReason::OtherManager));
  EXPECT_FALSE(a.PairedWith(c.Id));
  EXPECT_TRUE(c.ProfileLists.empty());

  // Each channel stays within a byte: x * 4 reaches 252, y * 5 reaches 235 and (x ^ y) * 3 reaches
  // 189. Neighbouring pixels differ and alpha is full, so a shifted, scaled or lossy picture would
  // not compare equal.
  QImage picture(64, 48, QImage::Format_ARGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      picture.setPixel(x, y, qRgba(x * 4, y * 5, (x ^ y) * 3, 255));
  // The id is made before the send so that the test can look up the outcome under the same key in
  // a.Finished.
  const uint32_t sent = TShareService::NewTransferId();
  a.Call([&](TShareService& S) { S.SendPicture(sent, b.Id, share::PictureDescription("Vantorel1:bob 9", "clip.mp4"), picture); });
  ASSERT_TRUE(b.WaitFor([&] { return !b.Pictures.empty() && a.Finished.contains(sent); }));
  // QImage counts images of different formats as different, so the decoded picture is brought to
  // the format of the original before the two are compared.
  EXPECT_EQ(b.Pictures[0].convertToFormat(QImage::Format_ARGB32), picture);
  EXPECT_EQ(a.Finished[sent].Reason, int(TReason::None));

  const QString big = root.filePath("big.bin");
  WriteRandomFile(big, qint64(200) << 20);
  QElapsedTimer clock;
  clock.start();
  // The two ends know the transfer by different ids: a.Finished is keyed by this one, while b's
  // answer and b.Finished use the Transfer that came with b's offer.
  const uint32_t file = TShareService::NewTransferId();
  a.Call([&](TShareService& S) { S.SendFile(file, b.Id, big, share::FileDescription("big.bin", "ann")); });
  ASSERT_TRUE(b.WaitFor([&] { return !b.Offers.empty(); }));
  EXPECT_EQ(b.Offers[0].FileName, "big.bin");
  EXPECT_EQ(b.Offers[0].Description, "Filebig.bin - ann");
  EXPECT_EQ(b.Offers[0].Size, qint64(200) << 20);
  EXPECT_FALSE(QFileInfo::exists(root.filePath("b/big.bin"))) << "nothing is written before the answer";
  b.Call([&](TShareService& S) { S.AnswerFiles(b.Offers[0].Transfer, true); });
  // Both ends must report before either result is read. The wait is much longer than elsewhere
  // because 200 MB are encrypted, hashed and written before the transfer can finish.
  ASSERT_TRUE(a.WaitFor([&] { return a.Finished.contains(file) && b.Finished.contains(b.Offers[0].Transfer); }, 180000));
  EXPECT_EQ(a.Finished[file].Reason, int(TReason::None)) << a.Finished[file].Detail.toStdString();
  std::printf("200 MB over loopback in %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_EQ(b.Finished[b.Offers[0].Transfer].SavedPath, root.filePath("b/big.bin"));
  EXPECT_TRUE(SameFile(root.filePath("b/big.bin"), big));
  // More than 100 events for 209,715,200 bytes means that progress comes, on average, more often
  // than once every 2 MiB.
  EXPECT_GT(b.ProgressEvents, 100);
  // Tree also lists hidden files, so a partial file left beside big.bin would make the size 2.
  EXPECT_EQ(Tree(root.filePath("b")).size(), 1u) << "no temporary file is left";
}

TEST(ShareService, AWrongPasswordIsRefusedAndEachFailureMakesTheAddressWaitLonger) {
  // The first code is A's and the second is B's. A opens the link with a code that B does not
  // have, so B's delay for the loopback address begins here.
  TPair pair(QStringLiteral("9999"), Pin);
  ASSERT_FALSE(pair.Link());
  ASSERT_FALSE(pair.A->Failures.empty());
  EXPECT_EQ(pair.A->Failures.back().Reason, int(TReason::WrongPassword));
  EXPECT_FALSE(pair.B->PairedWith(pair.A->Id));

  // The same address right away: refused unheard, even with the right code.
  TRawPeer soon;
  // This peer is not A, but it comes from the same loopback address, and the delay is kept by
  // address. Being turned away here does not count as another failure: the next wrong code gets
  // 2000 ms, which is one doubling of the first 1000.
  ASSERT_TRUE(soon.Connect(pair.B->TcpPort));
  uint32_t wait = 0;
  EXPECT_EQ(soon.Pair(Pin, QStringLiteral("Vantorel"), &wait), TReason::RetryLater);
  // The value is what is left of the first delay, so it lies above zero and at most at the full
  // 1000 ms.
  EXPECT_GT(wait, 0u);
  EXPECT_LE(wait, 1000u);

  // The pause has to outlast the delay of 1000 ms. Otherwise the next peer would get RetryLater
  // and its wrong code would never be judged.
  QTest::qWait(1100);
  TRawPeer second;
  ASSERT_TRUE(second.Connect(pair.B->TcpPort));
  EXPECT_EQ(second.Pair(QStringLiteral("0000"), QStringLiteral("Vantorel"), &wait), TReason::WrongPassword);
  EXPECT_EQ(wait, 2000u) << "the wait doubles";

  // This is again 100 ms more than the delay just given, here 2000 ms. After it the right code is
  // accepted at the first try, in spite of the two failures before.
  QTest::qWait(2100);
  TRawPeer right;
  ASSERT_TRUE(right.Connect(pair.B->TcpPort));
  EXPECT_EQ(right.Pair(Pin), TReason::None);
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->PairedWith(right.Id); }));
}

// One guess per attempt, whatever a peer pipelines or opens in parallel:
// proofs written behind a refused one are never read, and while one link
// from an address is at the proof, other links from it are refused unheard.
TEST(ShareService, PipelinedOrParallelProofsGetOneGuess) {
  QTemporaryDir root;
  TServiceHost b(LoopbackConfig(FreeUdpPort(), {}, Pin, root.path(), "Vantorel1:bob 9"));
  // Sends just the opening frame and leaves the proof to the test, which can then choose how many
  // proofs to send, with which codes and when. Pair would run through the whole exchange.
  auto hello = [](TRawPeer& Peer) { Peer.Send(Peer.Opener(Pin)->Hello()); };

  {
    // 60 codes in one write, the right one last.
    TRawPeer peer;
    // The 59 codes from 2000 to 2058 and then Pin make up the 60. Each proof is computed for the
    // same challenge, so the last one would be valid if the service read that far.
    ASSERT_TRUE(peer.Connect(b.TcpPort));
    hello(peer);
    const std::optional<share::TFrame> challenge = peer.Read();
    ASSERT_TRUE(challenge && challenge->Type == share::TFrameType::Challenge);
    QByteArray burst;
    for (int code = 2000; code < 2059; ++code)
      burst += peer.ProofFor(QString::number(code), *challenge);
    burst += peer.ProofFor(Pin, *challenge);
    // The proofs go out as one block of bytes, so the later ones can already be waiting at the
    // service while it judges the first.
    peer.SendRaw(burst);
    const std::optional<share::TFrame> answer = peer.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Type, share::TFrameType::Refused);
    EXPECT_EQ(answer->Reason, share::TReason::WrongPassword);
    EXPECT_FALSE(peer.Read(1000)) << "nothing follows the refusal";
    EXPECT_TRUE(peer.Closed());
    ASSERT_TRUE(b.WaitFor([&] { return !b.Failures.empty(); }));
    // A condition that is never true turns WaitFor into a fixed pause in which the host still
    // takes in signals. A second failure for this link would arrive here and be counted below.
    b.WaitFor([] { return false; }, 200);
    EXPECT_EQ(b.Failures.size(), 1u) << "one verdict for the link";
    EXPECT_FALSE(b.PairedWith(peer.Id));
  }

  // Eight links at once, once the address may try again: one reaches the
  // proof, the others are told to wait.
  QTest::qWait(int(TPairingThrottle::BaseDelayMs) + 100);
  // The peers are held by pointer because each has a socket as a member. Qt's sockets can be
  // neither copied nor moved, which a vector of the peers themselves would need when it grows.
  std::vector<std::unique_ptr<TRawPeer>> peers;
  for (int i = 0; i < 8; ++i) {
    peers.push_back(std::make_unique<TRawPeer>());
    ASSERT_TRUE(peers.back()->Connect(b.TcpPort));
  }
  // The hellos are sent in a loop of their own, after all eight links are open, so that the
  // attempts overlap. Connecting and greeting one after the other would let an early link finish
  // first.
  for (int i = 0; i < 8; ++i)
    hello(*peers[size_t(i)]);
  int challenged = 0, told = 0;
  // Which of the eight is challenged depends on timing, so the loop sorts the replies by type and
  // counts them. A hello that is handled after the wrong proof sent here is told to wait too,
  // because that failure starts a new delay for the address.
  for (int i = 0; i < 8; ++i) {
    TRawPeer& peer = *peers[size_t(i)];
    const std::optional<share::TFrame> reply = peer.Read();
    ASSERT_TRUE(reply) << i;
    if (reply->Type == share::TFrameType::Challenge) {
      ++challenged;
      peer.SendRaw(peer.ProofFor(QStringLiteral("0000"), *reply));
      const std::optional<share::TFrame> verdict = peer.Read();
      ASSERT_TRUE(verdict);
      EXPECT_EQ(verdict->Reason, share::TReason::WrongPassword);
    } else {
      EXPECT_EQ(reply->Type, share::TFrameType::Refused) << i;
      EXPECT_EQ(reply->Reason, share::TReason::RetryLater) << i;
      EXPECT_GT(reply->RetryAfterMs, 0u) << i;
      ++told;
    }
  }
  // One and seven add up to the eight links, so no link got a second challenge and none was left
  // without a reply.
  EXPECT_EQ(challenged, 1);
  EXPECT_EQ(told, 7);
}

TEST(ShareService, WithoutAPasswordAnInstanceIsDiscoverableButPairsWithNobody) {
  // A has no code and B has one. The test tries both directions, because the side without a code
  // must refuse as opener and as responder alike.
  TPair pair(QString(), Pin);
  ASSERT_FALSE(pair.Link());
  EXPECT_EQ(pair.A->Failures.back().Reason, int(TReason::NoPassword));

  pair.B->Call([](TShareService& S) { S.DiscoverManagers(); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return !pair.B->ManagerLists.empty(); }));
  // B's list holds A, so a missing code does not hide an instance. The attempt that follows still
  // fails with NoPassword, although B itself has a code to offer.
  ASSERT_EQ(pair.B->ManagerLists.back().size(), 1);
  EXPECT_EQ(pair.B->ManagerLists.back()[0].Id, pair.A->Id);
  pair.B->Call([&](TShareService& S) { S.PairManager(pair.A->Id); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return !pair.B->Failures.empty(); }));
  EXPECT_EQ(pair.B->Failures.back().Reason, int(TReason::NoPassword));
  EXPECT_TRUE(pair.A->ProfileLists.empty());
  EXPECT_TRUE(pair.B->ProfileLists.empty());
}

// Each name goes through a complete transfer over one paired link, and the whole tree is compared
// at the end. The receive folder lies one level down in it, next to outside.txt, so a name that
// climbed out of the folder would show up as a changed or an extra entry.
TEST(ShareService, HostileFileNamesLandAsPlainNamesInsideTheReceiveFolder) {
  QTemporaryDir root;
  const QString recv = root.filePath("tree/recv");
  QDir().mkpath(recv);
  {
    QFile outside(root.filePath("tree/outside.txt"));
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.write("outside, never touched");
    QFile existing(recv + "/existing.txt");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("an older file");
  }
  // The snapshot comes after the block above, whose end closes both files. Taken earlier, it could
  // hash files whose bytes were still in a buffer.
  const std::map<QString, QByteArray> before = Tree(root.filePath("tree"));
  TServiceHost b(LoopbackConfig(FreeUdpPort(), {}, Pin, recv, "Vantorel1:bob 9"));
  auto raw = PairedRawPeer(b);
  // This name stands in when nothing usable is left. Of "trailing/.." the part after the last
  // separator is "..", and without its dots it is empty; "movie.mp4/" has nothing after the
  // separator to begin with.
  const QString fallback = QStringLiteral("received-file");
  // The saved name is the part after the last slash or backslash, without control characters and
  // without dots and spaces in front: "C:\boot.ini" gives "boot.ini" and ". . .. .profile" gives
  // "profile". An escape sequence loses just its escape character, so "[31m" stays in the name.
  const struct {
    // Long names are cut to 255 bytes in UTF-8 and never inside a character. 10,000 letters of one
    // byte become 255, while 200 letters of two bytes become 127, which is 254 bytes, since a
    // 128th would make 256.
    QString Sent, Saved;
  } names[] = {
      {"../../etc/passwd", "passwd"},
      {"..\\..\\windows\\win.ini", "win.ini"},
      {"/etc/shadow", "shadow"},
      {"C:\\boot.ini", "boot.ini"},
      {"..", fallback},
      {".", fallback},
      {"", fallback},
      {QString(QChar(0)), fallback},
      {"a\nb\tc\x7f.mp4", "abc.mp4"},
      {"\x1b[31mred.mp4", "[31mred.mp4"},
      {QString(10000, QLatin1Char('x')), QString(255, QLatin1Char('x'))},
      {QString(200, QChar(0xE9)), QString(127, QChar(0xE9))},
      {".hidden", "hidden"},
      {"...dots.mp4", "dots.mp4"},
      {"existing.txt", "existing.txt"},
      {"../outside.txt", "outside.txt"},
      {"recv/../../x", "x"},
      {"movie.mp4/", fallback},
      {"  spaced name.mp4  ", "spaced name.mp4"},
      {"trailing/..", fallback},
      {"a/b/c/.ssh/authorized_keys", "authorized_keys"},
      {QString::fromUtf8("line\u2028sep.txt"), "linesep.txt"},
      {QString::fromUtf8("nul\0inside.mp4", 14), "nulinside.mp4"},
      {". . .. .profile", "profile"},
  };
  std::map<QString, QByteArray> expected;
  // The transfers share one link, so each needs a number of its own. The first one used is 101.
  uint32_t number = 100;
  for (const auto& n : names) {
    SCOPED_TRACE(n.Sent.left(40).toStdString());
    // The body is built from the name that was sent, so that the hash of a stored file tells which
    // row wrote it. The cut at 40 characters keeps the row of 10,000 letters small.
    const QByteArray body = "bytes of " + n.Sent.left(40).toUtf8();
    raw->Send(Offer(++number, share::TResourceKind::File, body.size(), "File" + n.Sent + " - mallory", n.Sent, Sha256(body)));
    const size_t offers = b.Offers.size();
    ASSERT_TRUE(b.WaitFor([&] { return b.Offers.size() == offers + 1; }));
    EXPECT_EQ(b.Offers.back().FileName, n.Saved);
    b.Call([&](TShareService& S) { S.AnswerFiles(b.Offers.back().Transfer, true); });
    std::optional<TFrame> accept = raw->Read();
    ASSERT_TRUE(accept && accept->Type == TFrameType::Accept);
    raw->Send(Simple(TFrameType::Chunk, number, body));
    raw->Send(Simple(TFrameType::Done, number));
    std::optional<TFrame> done = raw->Read();
    // Done and Cancel can come from either end of a transfer. ReceiverBit marks the receiver's,
    // which keeps them apart from frames about a transfer that the receiver itself sends under the
    // same number. Accept comes back with the plain number.
    ASSERT_TRUE(done && done->Type == TFrameType::Done && done->Transfer == (number | share::ReceiverBit));
    ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(b.Offers.back().Transfer); }));
    EXPECT_EQ(b.Finished[b.Offers.back().Transfer].SavedPath, recv + "/" + n.Saved);
    // Several rows end in the same name, and existing.txt was there before. A later file replaces
    // the earlier one, so the map keeps the hash of the last body for each name, just as the
    // folder does.
    expected["recv/" + n.Saved] = Sha256(body);
  }
  std::map<QString, QByteArray> after = Tree(root.filePath("tree"));
  // The file beside the receive folder is checked by itself and then taken out, together with the
  // entry for the folder. What remains must match the expected map exactly, so an extra file fails
  // the comparison as surely as a missing one.
  EXPECT_EQ(after["outside.txt"], before.at("outside.txt"));
  after.erase("outside.txt");
  after.erase("recv");
  EXPECT_EQ(after, expected) << "every file is one of the expected plain names in the receive folder";
}

// One service lives through a series of bad senders, each on a link of its own. The outcome on the
// wire and in the signals is checked after each, and the receive folder once at the end, so a file
// left by any of them shows up there.
TEST(ShareService, OversizedLyingAndBrokenSendersLeaveNothingBehind) {
  QTemporaryDir root;
  const QString recv = root.filePath("recv");
  TServiceHost b(LoopbackConfig(FreeUdpPort(), {}, Pin, recv, "Vantorel1:bob 9"));
  // Offers a file, answers yes for the user and reads the Accept. It returns false when the offer
  // does not show up or something else comes back. Afterwards b.Offers.back() is this transfer,
  // which the callers rely on. AnyHash will do where the transfer never gets as far as comparing
  // hashes.
  auto accepted = [&](TRawPeer& Raw, uint32_t Number, uint64_t Size, const QByteArray& Hash = AnyHash) {
    Raw.Send(Offer(Number, share::TResourceKind::File, Size, "Filex.bin - mallory", "x.bin", Hash));
    const size_t offers = b.Offers.size();
    if (!b.WaitFor([&] { return b.Offers.size() == offers + 1; }))
      return false;
    b.Call([&](TShareService& S) { S.AnswerFiles(b.Offers.back().Transfer, true); });
    std::optional<TFrame> f = Raw.Read();
    return f && f->Type == TFrameType::Accept;
  };

  {
    SCOPED_TRACE("announces 10 GB");
    auto raw = PairedRawPeer(b);
    // The cast makes the shift a 64-bit one: 10 GiB is 10,737,418,240, which does not fit in 32
    // bits.
    raw->Send(Offer(1, share::TResourceKind::File, uint64_t(10) << 30, "Filehuge.bin - mallory", "huge.bin"));
    std::optional<TFrame> f = raw->Read();
    ASSERT_TRUE(f && f->Type == TFrameType::Decline);
    EXPECT_EQ(f->Reason, TReason::TooLarge);
    // An offer over the size limit is reported through Refusals and not through Offers, so the
    // user can learn of it without having a question to answer.
    ASSERT_TRUE(b.WaitFor([&] { return b.Refusals.size() == 1; }));
    EXPECT_TRUE(b.Offers.empty()) << "the user is not asked";
  }
  {
    SCOPED_TRACE("announces 2 KB, sends 1 KB and says done");
    auto raw = PairedRawPeer(b);
    ASSERT_TRUE(accepted(*raw, 2, 2048));
    raw->Send(Simple(TFrameType::Chunk, 2, QByteArray(1024, 'x')));
    // Done arrives with 1024 of the 2048 bytes received. The receiver must count for itself and
    // not take the sender's word, so it answers with Cancel and the transfer fails.
    raw->Send(Simple(TFrameType::Done, 2));
    std::optional<TFrame> f = raw->Read();
    ASSERT_TRUE(f && f->Type == TFrameType::Cancel);
    ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(b.Offers.back().Transfer); }));
    EXPECT_EQ(b.Finished[b.Offers.back().Transfer].Reason, int(TReason::Failed));
  }
  {
    SCOPED_TRACE("disconnects halfway");
    auto raw = PairedRawPeer(b);
    // The halves are 524,288 bytes. Each scenario fills its bytes with another letter, and this
    // one uses 'y', which is how the partial file found at the end is traced back to the broken
    // link.
    ASSERT_TRUE(accepted(*raw, 3, 1 << 20));
    raw->Send(Simple(TFrameType::Chunk, 3, QByteArray(1 << 19, 'y')));
    raw->Socket.disconnectFromHost();
    ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(b.Offers.back().Transfer); }));
    EXPECT_EQ(b.Finished[b.Offers.back().Transfer].Reason, int(TReason::Failed));
  }
  {
    SCOPED_TRACE("cancelled by the receiver halfway");
    auto raw = PairedRawPeer(b);
    ASSERT_TRUE(accepted(*raw, 4, 1 << 20));
    raw->Send(Simple(TFrameType::Chunk, 4, QByteArray(1 << 19, 'z')));
    ASSERT_TRUE(b.WaitFor([&] { return b.ProgressEvents > 0; }));
    b.Call([&](TShareService& S) { S.CancelTransfer(b.Offers.back().Transfer); });
    std::optional<TFrame> f = raw->Read();
    // The Cancel that goes out for the user's decision carries ReceiverBit and the reason
    // Cancelled, which tells the sender that this was no failure.
    ASSERT_TRUE(f && f->Type == TFrameType::Cancel && f->Transfer == (4 | share::ReceiverBit));
    EXPECT_EQ(f->Reason, TReason::Cancelled);
  }
  // These break the protocol itself, so the whole link is closed and not just one transfer. The
  // raw five bytes are a length of 0xffffffff and a type: the service has to refuse on the length
  // alone, as the body never comes.
  const struct {
    const char* What;
    // gtest's fatal assertions can be used just in functions that return void, hence this
    // signature. A failed one leaves the action but not the test, which goes on to check the link.
    std::function<void(TRawPeer&)> Act;
  } breaches[] = {
      {"more bytes than announced",
       [&](TRawPeer& R) {
         // The offer says 10 bytes and the single chunk brings 20, so the limit is passed within
         // one frame.
         ASSERT_TRUE(accepted(R, 5, 10));
         R.Send(Simple(TFrameType::Chunk, 5, QByteArray(20, 'm')));
       }},
      {"bytes before the answer",
       [](TRawPeer& R) {
         // The chunk follows the offer at once, without reading a reply, so it reaches the service
         // while the question to the user is still open.
         R.Send(Offer(6, share::TResourceKind::File, 10, "Filey.bin - m", "y.bin"));
         R.Send(Simple(TFrameType::Chunk, 6, QByteArray(10, 'm')));
       }},
      {"a length past the frame limit", [](TRawPeer& R) { R.SendRaw(QByteArray("\xff\xff\xff\xff\x08", 5)); }},
      {"a pairing frame on a paired link", [](TRawPeer& R) { R.Pair(Pin); }},
  };
  // Each breach costs the peer its link, so every row pairs again. These breaches do not count as
  // wrong codes, or the next pairing would have to wait.
  for (const auto& breach : breaches) {
    SCOPED_TRACE(breach.What);
    auto raw = PairedRawPeer(b);
    breach.Act(*raw);
    EXPECT_TRUE(raw->Closed()) << "the link is closed";
  }
  {
    SCOPED_TRACE("an offer before pairing");
    b.WaitFor([] { return false; }, 100); // the breaches' signals come in
    TRawPeer raw;
    ASSERT_TRUE(raw.Connect(b.TcpPort));
    // The count is taken after the pause above, because the breach that sends bytes early also
    // makes an offer. If that offer came in later, it would look like one from the unpaired peer.
    const size_t offers = b.Offers.size();
    raw.Send(Offer(7, share::TResourceKind::File, 10, "Filez.bin - m", "z.bin"));
    EXPECT_TRUE(raw.Closed());
    QTest::qWait(50);
    EXPECT_EQ(b.Offers.size(), offers);
  }
  b.WaitFor([] { return false; }, 100);
  // Only the transfer the link broke keeps what it received, hidden, to go
  // on from when the same sender offers the same file again.
  const std::map<QString, QByteArray> left = Tree(recv);
  ASSERT_EQ(left.size(), 1u) << "no file and no other partial file";
  EXPECT_TRUE(left.begin()->first.startsWith(".quillon-partial-")) << left.begin()->first.toStdString();
  // The hash of the 'y' bytes shows that the file left is the one from the lost link. A short
  // Done, a cancel and a breach of the protocol each remove what they had received, so a partial
  // file survives a lost connection but not a bad sender.
  EXPECT_EQ(left.begin()->second, Sha256(QByteArray(1 << 19, 'y')));

  // Still usable: a proper transfer goes through.
  auto raw = PairedRawPeer(b);
  // This transfer does finish, so it needs the true hash of its three bytes. It also takes the
  // name x.bin, which the failed transfers had used.
  ASSERT_TRUE(accepted(*raw, 8, 3, Sha256("abc")));
  raw->Send(Simple(TFrameType::Chunk, 8, "abc"));
  raw->Send(Simple(TFrameType::Done, 8));
  ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(b.Offers.back().Transfer); }));
  EXPECT_EQ(ReadAll(recv + "/x.bin"), "abc");
}

// Pictures are taken without asking the user. What an offer gives away, its size and its
// description, is refused with Decline; what shows in the bytes is refused after Done with Cancel.
// Either way PictureFailures grows by one, and later checks build on that count.
TEST(ShareService, PicturesAreDecodedWithinLimitsAndMustSayTheyArePictures) {
  QTemporaryDir root;
  TServiceHost b(LoopbackConfig(FreeUdpPort(), {}, Pin, root.filePath("recv"), "Vantorel1:bob 9"));
  auto raw = PairedRawPeer(b);
  const QString description = share::PictureDescription("Vantorel1:bob 9", "clip.mp4");
  const struct {
    const char* What;
    // The service has to go by the size the header claims and refuse before it makes room for the
    // pixels: at four bytes each, 20,000 x 20,000 would take 1.6 GB and 100,000 x 100,000 would
    // take 40 GB.
    QByteArray Bytes;
  } bad[] = {
      {"claims 100,000 x 100,000 pixels", PngClaiming(100000, 100000)},
      {"claims 20,000 x 20,000 pixels", PngClaiming(20000, 20000)},
      {"is not a picture", QByteArray("certainly not a PNG")},
  };
  uint32_t number = 0;
  for (const auto& picture : bad) {
    SCOPED_TRACE(picture.What);
    const int failures = b.PictureFailures;
    raw->Send(Offer(++number, share::TResourceKind::Picture, picture.Bytes.size(), description));
    std::optional<TFrame> f = raw->Read();
    ASSERT_TRUE(f && f->Type == TFrameType::Accept) << "a picture within the size limit is taken at once";
    raw->Send(Simple(TFrameType::Chunk, number, picture.Bytes));
    raw->Send(Simple(TFrameType::Done, number));
    std::optional<TFrame> f2 = raw->Read();
    ASSERT_TRUE(f2 && f2->Type == TFrameType::Cancel && f2->Transfer == (number | share::ReceiverBit));
    ASSERT_TRUE(b.WaitFor([&] { return b.PictureFailures == failures + 1; }));
    EXPECT_TRUE(b.Pictures.empty());
  }
  // The kind and the description have to agree in both directions, since the description is what
  // tells a picture from a file for the user. The first row fails on size alone: 1 GiB against a
  // limit of 64 MiB.
  const struct {
    const char* What;
    TFrame Offered;
  } refused[] = {
      {"a picture over the limit", Offer(10, share::TResourceKind::Picture, uint64_t(1) << 30, description)},
      {"a picture described as a file", Offer(11, share::TResourceKind::Picture, 10, "Fileclip.png - m", "clip.png")},
      {"a file described as a picture", Offer(12, share::TResourceKind::File, 10, description, "clip.png")},
  };
  for (const auto& offer : refused) {
    SCOPED_TRACE(offer.What);
    raw->Send(offer.Offered);
    std::optional<TFrame> f = raw->Read();
    ASSERT_TRUE(f && f->Type == TFrameType::Decline);
  }
  EXPECT_TRUE(b.Offers.empty());
  EXPECT_TRUE(Tree(root.filePath("recv")).empty()) << "pictures are never written to disk";

  // Unfinished pictures in flight: a few at a time, and within one
  // picture's limit (64 MiB) in all, however many a peer offers.
  ASSERT_TRUE(b.WaitFor([&] { return b.PictureFailures == 5; })) << "the refused pictures above";
  // The count is 5 here: the three that could not be decoded and the two picture offers declined
  // above. The file described as a picture was offered as a file and is not counted.
  const int failures = b.PictureFailures;
  // Makes an offer and never sends its bytes, so that an accepted picture stays in flight and goes
  // on counting against the limits. Refused stands for no reply at all, which matches neither type
  // the checks ask for.
  auto answer = [&](uint32_t N, uint64_t MiB) {
    raw->Send(Offer(N, share::TResourceKind::Picture, MiB << 20, description));
    std::optional<TFrame> f = raw->Read();
    return f ? f->Type : TFrameType::Refused;
  };
  // The sum decides first: 40 MiB fit, 30 more would make 70 and are declined, and 10 make 50.
  // From then on the number decides: another 1 MiB would give 51, well under 64, but it would be
  // the third picture.
  EXPECT_EQ(answer(20, 40), TFrameType::Accept);
  EXPECT_EQ(answer(21, 30), TFrameType::Decline) << "70 MiB in flight would be over the limit";
  EXPECT_EQ(answer(22, 10), TFrameType::Accept);
  int declined = 0;
  for (uint32_t n = 30; n < 130; ++n)
    declined += answer(n, 1) == TFrameType::Decline;
  EXPECT_EQ(declined, 100) << "two pictures at a time";
  // The 101 are the hundred small offers and the one of 30 MiB. The two accepted pictures are
  // still waiting for their bytes and have not failed.
  ASSERT_TRUE(b.WaitFor([&] { return b.PictureFailures == failures + 101; })) << b.PictureFailures - failures;
}

// A transfer can end early in three ways: the receiver says no, the sender withdraws, or the file
// cannot be read. The receive folder is looked at once at the end, which covers all three.
TEST(ShareService, ADeclinedOrCancelledFileTellsTheSenderAndWritesNothing) {
  TPair pair;
  ASSERT_TRUE(pair.Link());
  const QString file = pair.Root.filePath("clip.bin");
  WriteRandomFile(file, 3 << 20);

  const uint32_t declined = TShareService::NewTransferId();
  pair.A->Call([&](TShareService& S) { S.SendFile(declined, pair.B->Id, file, share::FileDescription("clip.bin", "ann")); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Offers.size() == 1; }));
  pair.B->Call([&](TShareService& S) { S.AnswerFiles(pair.B->Offers[0].Transfer, false); });
  ASSERT_TRUE(pair.A->WaitFor([&] { return pair.A->Finished.contains(declined); }));
  EXPECT_EQ(pair.A->Finished[declined].Reason, int(TReason::Declined));

  // The sender gives up while the receiver's user is still asked.
  const uint32_t withdrawn = TShareService::NewTransferId();
  pair.A->Call([&](TShareService& S) { S.SendFile(withdrawn, pair.B->Id, file, share::FileDescription("clip.bin", "ann")); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Offers.size() == 2; }));
  // The sender cancels by its own id, and the receiver sees the end under the id of its offer. A
  // transfer that ends this way must also ignore the answer the user gives afterwards.
  pair.A->Call([&](TShareService& S) { S.CancelTransfer(withdrawn); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Finished.contains(pair.B->Offers[1].Transfer); }));
  EXPECT_EQ(pair.B->Finished[pair.B->Offers[1].Transfer].Reason, int(TReason::Cancelled));
  pair.B->Call([&](TShareService& S) { S.AnswerFiles(pair.B->Offers[1].Transfer, true); }); // too late: nothing happens

  // A file that is gone by the time it is sent.
  const uint32_t missing = TShareService::NewTransferId();
  pair.A->Call([&](TShareService& S) { S.SendFile(missing, pair.B->Id, pair.Root.filePath("gone.bin"), "Filegone.bin - ann"); });
  ASSERT_TRUE(pair.A->WaitFor([&] { return pair.A->Finished.contains(missing); }));
  EXPECT_EQ(pair.A->Finished[missing].Reason, int(TReason::Failed));
  // The late yes and the failed send have time to take effect before the folder is checked.
  // Without the pause the check could pass just because it came too soon.
  pair.B->WaitFor([] { return false; }, 100);
  EXPECT_FALSE(QFileInfo::exists(pair.Received())) << "not even the receive folder was made";
}

TEST(ShareService, AManagerThatSaysGoodbyeOrFallsSilentIsDropped) {
  TPair pair;
  // The first A has to be gone before its replacement starts, since both use PortA. The
  // replacement announces every 100 ms and drops a peer after 500 ms of silence, so the test need
  // not sit through longer intervals.
  pair.A.reset();
  TShareService::TConfig config = LoopbackConfig(pair.PortA, {pair.PortB}, Pin, pair.Root.filePath("a"), "Vantorel1:ann 7");
  config.AnnounceIntervalMs = 100;
  config.PeerTimeoutMs = 500;
  pair.A = std::make_unique<TServiceHost>(config);
  ASSERT_TRUE(pair.Link());

  // A manager heard once and never again.
  QUdpSocket silent;
  silent.setProxy(QNetworkProxy::NoProxy);
  share::TDatagram hello;
  hello.Id = QByteArray(share::IdSize, 's');
  hello.TcpPort = 9;
  hello.ManagerText = QStringLiteral("Vantorel");
  hello.ProfileText = QStringLiteral("Vantorel1:silent 1");
  // One datagram is enough to be listed. Nothing follows it, so the only way this id can get into
  // Shutdowns is the timeout, as it neither has a link nor says goodbye.
  silent.writeDatagram(share::BuildDatagram(hello), QHostAddress::LocalHost, pair.PortA);
  ASSERT_TRUE(pair.A->WaitFor([&] {
    return std::find(pair.A->Shutdowns.begin(), pair.A->Shutdowns.end(), hello.Id) != pair.A->Shutdowns.end();
  }));
  EXPECT_TRUE(pair.A->PairedWith(pair.B->Id)) << "a paired manager stays while its link is open";

  // The id is copied first, because the host that holds it is destroyed on the next line and the
  // checks after that still need it.
  const QByteArray b = pair.B->Id;
  pair.B.reset(); // says goodbye
  ASSERT_TRUE(pair.A->WaitFor([&] {
    return std::find(pair.A->Shutdowns.begin(), pair.A->Shutdowns.end(), b) != pair.A->Shutdowns.end();
  }));
  EXPECT_TRUE(pair.A->ProfileLists.back().isEmpty());
  // RemoteManagers belongs to the service's thread, so each look goes through Call and brings the
  // answer out in a local variable. It is repeated until the list is empty or the wait runs out.
  EXPECT_TRUE(pair.A->WaitFor([&] {
    bool none = false;
    pair.A->Call([&](TShareService& S) { none = S.RemoteManagers().isEmpty(); });
    return none;
  })) << "the manager is forgotten";
}

// Paired once with the code, two instances that keep their data folders
// pair again by their pinned certificates after both restart, with no
// code set on either side; forgetting one side brings the code back.
TEST(ShareService, ARememberedDeviceReconnectsWithoutTheCodeAfterBothSidesRestart) {
  QTemporaryDir root;
  const uint16_t pa = FreeUdpPort(), pb = FreeUdpPort();
  // Name picks both folders, so the same name gives the same data folder in both blocks below.
  // That folder is what makes a new host the same device, with its key and its remembered peers.
  auto config = [&](uint16_t Mine, uint16_t Other, const QString& Code, const char* Name, const char* Profile) {
    TShareService::TConfig c = LoopbackConfig(Mine, {Other}, Code, root.filePath(Name), Profile);
    c.DataFolder = root.filePath(QStringLiteral("data-") + Name);
    return c;
  };
  QByteArray idA, idB, fingerprintA;
  {
    // The end of this block is the restart: both hosts are destroyed and just the data folders
    // stay. Ids and the fingerprint are therefore copied to variables outside it.
    TServiceHost a(config(pa, pb, Pin, "a", "Vantorel1:ann 7")), b(config(pb, pa, Pin, "b", "Vantorel1:bob 9"));
    a.Call([](TShareService& S) { S.DiscoverManagers(); });
    ASSERT_TRUE(a.WaitFor([&] { return !a.ManagerLists.empty(); }));
    a.Call([&](TShareService& S) { S.PairManager(b.Id); });
    ASSERT_TRUE(a.WaitFor([&] { return a.PairedWith(b.Id) && b.PairedWith(a.Id); }));
    idA = a.Id;
    idB = b.Id;
    a.Call([&](TShareService& S) { fingerprintA = S.Fingerprint(); });
    QList<TRememberedDevice> remembered;
    b.Call([&](TShareService& S) { remembered = S.RememberedDevices(); });
    ASSERT_EQ(remembered.size(), 1);
    EXPECT_EQ(remembered[0].Fingerprint, fingerprintA);
    EXPECT_EQ(remembered[0].Name, "Vantorel1:ann 7");
  }
  const QFileInfo key(root.filePath("data-a/sharing-key.pem"));
  ASSERT_TRUE(key.exists());
  // The mask leaves out the owner's bits and asks that no read or write right for the group or for
  // others is set.
  EXPECT_EQ(key.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0)
      << "the private key is the user's alone";

  // Both restart without a code: the same identities, paired by the pins.
  {
    // Both codes are empty, which in a first meeting ends in NoPassword. If the two pair here, it
    // can only be by what they kept in their data folders.
    TServiceHost a(config(pa, pb, {}, "a", "Vantorel1:ann 7")), b(config(pb, pa, {}, "b", "Vantorel1:bob 9"));
    EXPECT_EQ(a.Id, idA);
    EXPECT_EQ(b.Id, idB);
    a.Call([](TShareService& S) { S.DiscoverManagers(); });
    ASSERT_TRUE(a.WaitFor([&] { return !a.ManagerLists.empty(); }));
    a.Call([&](TShareService& S) { S.PairManager(b.Id); });
    // The wait also ends on a failure, so a refusal shows at once in the two checks below and not
    // as a long timeout.
    ASSERT_TRUE(a.WaitFor([&] { return (a.PairedWith(b.Id) && b.PairedWith(a.Id)) || !a.Failures.empty(); }));
    EXPECT_TRUE(a.PairedWith(b.Id));
    EXPECT_TRUE(a.Failures.empty());

    // B forgets A: the link closes and the next attempt needs a code, which
    // neither has.
    b.Call([&](TShareService& S) { S.ForgetDevice(fingerprintA); });
    // B forgets and A does not, and still A needs a code again: being remembered on one side is
    // not enough. Failures was empty until now, so the entry read below belongs to the new
    // attempt.
    ASSERT_TRUE(a.WaitFor([&] { return !a.PairedWith(b.Id); }));
    a.Call([&](TShareService& S) { S.PairManager(b.Id); });
    ASSERT_TRUE(a.WaitFor([&] { return !a.Failures.empty(); }));
    EXPECT_EQ(a.Failures.back().Reason, int(TReason::NoPassword));
  }
}

// A peer that names a paired device's identity but presents another
// certificate is refused, and the user hears of it; so is a peer of the
// plain-TCP version, in words it understands.
TEST(ShareService, AnotherCertificateForAPairedIdentityOrAnOlderVersionIsRefusedAndTold) {
  TPair pair;
  ASSERT_TRUE(pair.Link());
  TRawPeer impostor;
  ASSERT_TRUE(impostor.Connect(pair.B->TcpPort));
  // The hello is made with the right code, so a wrong password cannot be the cause of the refusal.
  // What does not fit is the id of A together with a certificate that B has not seen from A.
  auto hello = impostor.Opener(Pin)->Hello();
  hello.Id = pair.A->Id; // A's name, the impostor's certificate
  impostor.Send(hello);
  const std::optional<TFrame> answer = impostor.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Type, TFrameType::Refused);
  EXPECT_EQ(answer->Reason, TReason::OtherCertificate);
  ASSERT_TRUE(pair.B->WaitFor([&] { return !pair.B->Failures.empty(); }));
  EXPECT_EQ(pair.B->Failures.back().Reason, int(TReason::OtherCertificate));
  EXPECT_TRUE(pair.B->PairedWith(pair.A->Id)) << "the real A stays paired";

  // A version-1 opener: plain TCP, its Hello as it was.
  QTcpSocket old;
  // The old peer is written out by hand, as it speaks no TLS. The service has to tell it from a
  // TLS client by the first bytes it sends on the same port.
  old.setProxy(QNetworkProxy::NoProxy);
  old.connectToHost(QHostAddress::LocalHost, pair.B->TcpPort);
  ASSERT_TRUE(old.waitForConnected(5000));
  // The hello is a type byte, an id, two texts that each have a length of two bytes in front, and
  // 32 more bytes. The texts take 2 + 8 + 2 + 3 = 15 bytes, given as a number because the zero
  // bytes would end a plain C string early.
  QByteArray v1Hello("\x01", 1);
  v1Hello += QByteArray(share::IdSize, 'o') + QByteArray("\x00\x08Vantorel\x00\x03old", 15) + QByteArray(32, 'n');
  // A frame starts with its length as four bytes, highest first. The length covers the type byte
  // and what follows, but not itself.
  QByteArray framed(4, '\0');
  qToBigEndian(uint32_t(v1Hello.size()), framed.data());
  old.write(framed + v1Hello);
  QByteArray reply;
  QElapsedTimer t;
  t.start();
  while (old.state() == QAbstractSocket::ConnectedState && t.elapsed() < 5000)
    if (old.waitForReadyRead(50))
      reply += old.readAll();
  // The last bytes may come in together with the end of the connection, which ends the loop before
  // it reads them, so the buffer is emptied once more.
  reply += old.readAll();
  ASSERT_EQ(reply.size(), 10) << "one refusal in the old layout, then the end";
  // The length takes the first four of the ten bytes, so the type is at index 4 and the reason at
  // index 5. The peer is told OtherManager, while B's own user hears OtherVersion.
  EXPECT_EQ(reply[4], char(TFrameType::Refused));
  EXPECT_EQ(reply[5], char(TReason::OtherManager)) << "a reason the old version can put in words";
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Failures.back().Reason == int(TReason::OtherVersion); }));
}

namespace {

// Takes connections as TLS sockets that start encryption as a server.
class TTlsServer : public QTcpServer {
protected:
  // The stock QTcpServer makes a plain QTcpSocket here, which cannot start encryption. The socket
  // has to be handed on with addPendingConnection, or nextPendingConnection would never return it.
  // The server is its parent and frees it.
  void incomingConnection(qintptr Descriptor) override {
    auto* socket = new QSslSocket(this);
    socket->setSocketDescriptor(Descriptor);
    addPendingConnection(socket);
  }
};

} // namespace

// A device that announces itself and answers the pairing as a responder
// that does not know the code: it takes the opener's proof and hangs up.
// The opener spends one guess on it and then waits before it tries again,
// without ever contacting it in between.
TEST(ShareService, AForgedAnnouncerGetsOneProofAndThenTheOpenerWaits) {
  // A has no announce targets, so the forged announcement is the only thing that can fill its
  // list. The fake responder runs on its own thread with blocking sockets, while the test thread
  // drives A and reads the counters.
  QTemporaryDir root;
  const uint16_t pa = FreeUdpPort();
  TServiceHost a(LoopbackConfig(pa, {}, Pin, root.filePath("a"), "Vantorel1:ann 7"));
  const TShareIdentity forger = TRawPeer::NewIdentity();
  // Both threads use these, so they are atomic. They are declared before the thread on purpose: it
  // is then destroyed, and joined, first, while the variables it uses still exist.
  std::atomic<int> proofs{0}, links{0};
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stop{false};
  std::jthread fake([&] {
    TTlsServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // The port is published after listen has succeeded in taking one, and the test waits until it
    // is no longer 0. The announcement therefore names a port that already takes connections.
    port = server.serverPort();
    while (!stop) {
      // The short wait lets the loop look at stop about 20 times a second, so the thread ends soon
      // after it is told to.
      if (!server.waitForNewConnection(50))
        continue;
      auto* socket = qobject_cast<QSslSocket*>(server.nextPendingConnection());
      ++links;
      socket->setSslConfiguration(forger.Tls(socket->sslConfiguration()));
      socket->startServerEncryption();
      if (!socket->waitForEncrypted(5000))
        continue;
      // The fake uses the real handshake, fed with the certificates both ends really show, so A
      // finds nothing amiss before it sends its proof. The wrong code does not come into it,
      // because the link is cut before the responder checks anything.
      share::TPairingHandshake::TSetup setup;
      setup.Role = share::TPairingHandshake::TRole::Responder;
      setup.Local = {forger.Fingerprint.left(share::IdSize), "Vantorel", "Vantorel1:forger 1", forger.Fingerprint};
      setup.PeerFingerprint = TShareIdentity::FingerprintOf(socket->peerCertificate());
      setup.Code = QStringLiteral("0000");
      share::TPairingHandshake responder(setup);
      share::TFrameReader reader;
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < 5000 && socket->state() == QAbstractSocket::ConnectedState) {
        // What came in with the end of the TLS handshake is read too.
        if (socket->bytesAvailable() > 0 || socket->waitForReadyRead(50))
          reader.Append(socket->readAll());
        // One read can bring several frames, so they are taken until none is complete. Those
        // before the proof go to the responder, whose replies bring A on to the next step; the
        // proof itself is counted and ends the link.
        while (std::optional<TFrame> f = reader.Next()) {
          if (f->Type == TFrameType::Proof) {
            ++proofs; // kept for offline guessing; no answer
            socket->abort();
            break;
          }
          std::vector<TFrame> out;
          responder.Receive(*f, out);
          for (const TFrame& o : out)
            socket->write(share::BuildFrame(o));
          socket->flush();
        }
      }
      socket->abort();
    }
  });
  ASSERT_TRUE(a.WaitFor([&] { return port != 0; }));

  // The forged announcement, straight to A's discovery port.
  QUdpSocket udp;
  udp.setProxy(QNetworkProxy::NoProxy);
  share::TDatagram d;
  d.Id = forger.Fingerprint.left(share::IdSize);
  d.TcpPort = port;
  d.ManagerText = QStringLiteral("Vantorel");
  d.ProfileText = QStringLiteral("Vantorel1:forger 1");
  udp.writeDatagram(share::BuildDatagram(d), QHostAddress::LocalHost, pa);
  ASSERT_TRUE(a.WaitFor([&] { return !a.ManagerLists.empty(); }));
  a.Call([&](TShareService& S) { S.PairManager(d.Id); });
  ASSERT_TRUE(a.WaitFor([&] { return !a.Failures.empty(); })) << links << " links, " << proofs << " proofs";
  EXPECT_EQ(proofs, 1);

  // At once again, as discovery would: refused before anything is sent.
  a.Call([&](TShareService& S) { S.PairManager(d.Id); });
  // The second failure comes from A itself. At least half a second must be left of its delay, and
  // the count of proofs stays at 1, so the forger has learned nothing from the new attempt.
  ASSERT_TRUE(a.WaitFor([&] { return a.Failures.size() == 2; }));
  EXPECT_EQ(a.Failures.back().Reason, int(TReason::RetryLater));
  EXPECT_GE(a.Failures.back().RetryAfterMs, 500);
  EXPECT_EQ(proofs, 1) << "no second proof";
  EXPECT_FALSE(a.PairedWith(d.Id));
  // The thread is joined when it goes out of scope, and its outer loop ends only through this
  // flag.
  stop = true;
}

// Discovery answers no larger than it was asked, so a forged source address
// cannot use it to amplify; and a goodbye counts only from the source the
// identity was heard from.
TEST(ShareService, DiscoveryRepliesAreNoLargerThanTheAnnouncementAndForgedGoodbyesAreIgnored) {
  QTemporaryDir root;
  const uint16_t pb = FreeUdpPort();
  // The profile has 200 characters outside ASCII, so that a reply carrying it in full would
  // outgrow the shorter requests below. That is what puts the size rule to the test.
  TServiceHost b(LoopbackConfig(pb, {}, Pin, root.path(), "Vantorel1:" + QString(200, QChar(0x00e9)) + " 9"));
  auto udp = [] {
    // Binding gives each socket a port of its own. Replies find their way back to it, and the
    // service can tell two senders on the same machine apart.
    auto s = std::make_unique<QUdpSocket>();
    s->setProxy(QNetworkProxy::NoProxy);
    s->bind(QHostAddress::LocalHost, 0);
    return s;
  };
  // What comes back to Socket within a short while.
  auto replies = [&](QUdpSocket& Socket) {
    std::vector<QByteArray> got;
    // The condition collects what has arrived and then always returns false, so the wait runs its
    // full 300 ms and later replies are caught as well.
    b.WaitFor([&] {
      while (Socket.hasPendingDatagrams())
        got.push_back(Socket.receiveDatagram().data());
      return false;
    }, 300);
    return got;
  };
  share::TDatagram d;
  d.Id = QByteArray(share::IdSize, 'q');
  d.TcpPort = 9;
  // The requests grow from no text at all, through a short profile, to 300 characters. Each uses a
  // new socket, so a late reply to one is not measured against the size of the next.
  for (const QString& profile : {QString(), QStringLiteral("Vantorel1:q 1"), QString(300, QLatin1Char('x'))}) {
    SCOPED_TRACE(profile.size());
    d.ProfileText = profile;
    d.ManagerText = profile.isEmpty() ? QString() : QStringLiteral("Vantorel");
    auto s = udp();
    const QByteArray request = share::BuildDatagram(d);
    s->writeDatagram(request, QHostAddress::LocalHost, pb);
    for (const QByteArray& reply : replies(*s)) {
      EXPECT_LE(reply.size(), request.size());
      const std::optional<share::TDatagram> r = share::ParseDatagram(reply);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->Id, b.Id);
    }
  }

  // Alice is heard from one socket; a goodbye in her name from another is
  // ignored, hers is not.
  auto alice = udp(), mallory = udp();
  d.Id = QByteArray(share::IdSize, 'a');
  d.Type = share::TDatagramType::Announce;
  d.ProfileText = QStringLiteral("Vantorel1:alice 1");
  alice->writeDatagram(share::BuildDatagram(d), QHostAddress::LocalHost, pb);
  // Looks for d.Id in the service's own list, on the service's thread. It serves both as the
  // condition of a wait and as a plain check further down.
  auto listed = [&] {
    bool found = false;
    b.Call([&](TShareService& S) {
      for (const TRemoteManager& m : S.RemoteManagers())
        found |= m.Id == d.Id;
    });
    return found;
  };
  ASSERT_TRUE(b.WaitFor(listed));
  d.Type = share::TDatagramType::Goodbye;
  // The bytes are the same as in the goodbye that counts; just the port they come from differs.
  // The pause after it gives the service time to act on them, so that being still listed means
  // something.
  mallory->writeDatagram(share::BuildDatagram(d), QHostAddress::LocalHost, pb);
  b.WaitFor([] { return false; }, 200);
  EXPECT_TRUE(listed());
  EXPECT_TRUE(b.Shutdowns.empty());
  alice->writeDatagram(share::BuildDatagram(d), QHostAddress::LocalHost, pb);
  ASSERT_TRUE(b.WaitFor([&] { return !b.Shutdowns.empty(); }));
  EXPECT_FALSE(listed());
}

namespace {

const QString FileName = QStringLiteral("clip.bin");
// Built from FileName, so it has to stay below it: variables at this level are set up in the order
// they are written in the file.
const QString FileText = share::FileDescription(FileName, "ann");
// The file has 4,194,304 bytes and Half is 2,097,152. The checks compare exact byte counts with
// Half, so it has to fall on the edge of a chunk.
constexpr qint64 ResumeSize = qint64(4) << 20;
constexpr qint64 Half = ResumeSize / 2;

// A receiver that keeps its identity and remembered devices across
// restarts, and the bytes of the file the tests send it.
struct TResumeFixture {
  // Root comes first because Path is made from it, and members are set up in the order of their
  // declaration.
  QTemporaryDir Root;
  uint16_t PortA = FreeUdpPort(), PortB = FreeUdpPort();
  QByteArray Bytes;
  QString Path = Root.filePath(FileName);

  TResumeFixture() {
    WriteRandomFile(Path, ResumeSize);
    Bytes = ReadAll(Path);
  }
  QString Received() const { return Root.filePath("recv"); }
  TShareService::TConfig Config(bool Sender) const {
    TShareService::TConfig c = Sender ? LoopbackConfig(PortA, {PortB}, Pin, Root.filePath("a"), "Vantorel1:ann 7")
                                      : LoopbackConfig(PortB, {PortA}, Pin, Received(), "Vantorel1:bob 9");
    // Each side gets the same data folder every time, so a second host made from this
    // configuration is the same device as the first, with its key and what it remembers.
    c.DataFolder = Root.filePath(Sender ? "data-a" : "data-b");
    return c;
  }
  // The sender's identity, as its service will load it.
  TShareIdentity SenderIdentity() const {
    QString error;
    // Uses the folder that Config gives the sending service. A raw peer with this identity and a
    // service started later are thus one sender to the receiver, which a resume depends on.
    std::optional<TShareIdentity> id = TShareIdentity::LoadOrMake(Root.filePath("data-a"), error);
    EXPECT_TRUE(id) << error.toStdString();
    return id ? *id : TShareIdentity();
  }
  // The partial files in the receive folder, with their sizes.
  std::map<QString, qint64> Partials() const {
    std::map<QString, qint64> found;
    // Names that begin with a dot are hidden, and QDir leaves them out unless it is asked for
    // them.
    for (const QFileInfo& f : QDir(Received()).entryInfoList({".quillon-partial-*"}, QDir::Files | QDir::Hidden))
      found[f.fileName()] = f.size();
    return found;
  }
};

// Raw offers the file as transfer Number; once B's user says yes, the
// Accept that comes back.
std::optional<TFrame> OfferAccepted(TRawPeer& Raw, TServiceHost& B, uint32_t Number, const QByteArray& Bytes) {
  // Name, text, size and hash are the same each time it is called with the same bytes, so a second
  // call offers the same file again under another number. The caller looks at Offset and Hash in
  // the returned Accept to see whether a resume was proposed.
  const size_t offers = B.Offers.size();
  Raw.Send(Offer(Number, share::TResourceKind::File, Bytes.size(), FileText, FileName, Sha256(Bytes)));
  if (!B.WaitFor([&] { return B.Offers.size() == offers + 1; }))
    return std::nullopt;
  B.Call([&](TShareService& S) { S.AnswerFiles(B.Offers.back().Transfer, true); });
  std::optional<TFrame> f = Raw.Read();
  if (!f || f->Type != TFrameType::Accept)
    return std::nullopt;
  return f;
}

// A sender that breaks off after the first half of the file: its link
// dies without a word, as when the program is killed.
void InterruptHalfway(TResumeFixture& F, TServiceHost& B, TRawPeer& Raw) {
  ASSERT_TRUE(Raw.Connect(B.TcpPort));
  ASSERT_EQ(Raw.Pair(Pin), TReason::None);
  const std::optional<TFrame> accept = OfferAccepted(Raw, B, 1, F.Bytes);
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->Offset, 0u) << "nothing to resume yet";
  Raw.SendChunks(1, QByteArrayView(F.Bytes).first(Half));
  const uint32_t local = B.Offers.back().Transfer;
  // The link is cut after the receiver has counted the whole half. An earlier abort could throw
  // away bytes on their way, and the size of the partial file would vary from run to run.
  ASSERT_TRUE(B.WaitFor([&] { return B.LastDone[local] == Half; }));
  Raw.Socket.abort();
  ASSERT_TRUE(B.WaitFor([&] { return B.Finished.contains(local); }));
  EXPECT_EQ(B.Finished[local].Reason, int(TReason::Failed));
}

// A pairs with B and sends the file, B's user says yes, and both ends of
// the transfer finish.
void SendWhole(const TResumeFixture& F, TServiceHost& A, TServiceHost& B, uint32_t Transfer, uint32_t& Local) {
  // The result comes back through Local because a function with fatal assertions must return void.
  // Callers wrap the call in ASSERT_NO_FATAL_FAILURE, since a failure in here does not end their
  // test by itself.
  A.Call([](TShareService& S) { S.DiscoverManagers(); });
  ASSERT_TRUE(A.WaitFor([&] { return !A.ManagerLists.empty(); }));
  A.Call([&](TShareService& S) { S.PairManager(B.Id); });
  ASSERT_TRUE(A.WaitFor([&] { return A.PairedWith(B.Id) && B.PairedWith(A.Id); }));
  const size_t offers = B.Offers.size();
  A.Call([&](TShareService& S) { S.SendFile(Transfer, B.Id, F.Path, FileText); });
  ASSERT_TRUE(B.WaitFor([&] { return B.Offers.size() == offers + 1; }));
  Local = B.Offers.back().Transfer;
  B.Call([&](TShareService& S) { S.AnswerFiles(Local, true); });
  ASSERT_TRUE(A.WaitFor([&] { return A.Finished.contains(Transfer) && B.Finished.contains(Local); }));
}

} // namespace

// Killed halfway, either side: the receiver keeps the half it stored, and
// when the same sender offers the same file again, only the other half
// crosses the link and the stored file is the original.
TEST(ShareService, AFileInterruptedHalfwayResumesFromTheStoredBytesAfterEitherSideRestarts) {
  // The first block restarts the receiver and plays the sender by hand, which shows the frames of
  // a resume. The second keeps the receiver running and lets a real service finish what a raw peer
  // began.
  TResumeFixture f;
  const TShareIdentity sender = f.SenderIdentity();
  {
    SCOPED_TRACE("the receiver is stopped halfway and started again");
    auto b = std::make_unique<TServiceHost>(f.Config(false));
    TRawPeer first(sender);
    ASSERT_TRUE(first.Connect(b->TcpPort));
    ASSERT_EQ(first.Pair(Pin), TReason::None);
    ASSERT_TRUE(OfferAccepted(first, *b, 1, f.Bytes));
    first.SendChunks(1, QByteArrayView(f.Bytes).first(Half));
    const uint32_t local = b->Offers.back().Transfer;
    ASSERT_TRUE(b->WaitFor([&] { return b->LastDone[local] == Half; }));
    b.reset(); // closes its links, as a quit does
    ASSERT_EQ(f.Partials().size(), 1u);
    EXPECT_EQ(f.Partials().begin()->second, Half);

    b = std::make_unique<TServiceHost>(f.Config(false));
    TRawPeer again(sender);
    ASSERT_TRUE(again.Connect(b->TcpPort));
    ASSERT_EQ(again.Pair(Pin), TReason::None);
    const std::optional<TFrame> accept = OfferAccepted(again, *b, 2, f.Bytes);
    ASSERT_TRUE(accept);
    // The proposal is an offset with the hash of everything before it, so that the sender can
    // compare it with its own file. The transfer number is a new one, so the partial file was not
    // found by the number.
    EXPECT_EQ(accept->Offset, uint64_t(Half));
    EXPECT_EQ(accept->Hash, Sha256(QByteArrayView(f.Bytes).first(Half)));
    // A proposal has to be answered with Start before any bytes, since the receiver must know
    // whether they go on at the offset or begin again at 0.
    TFrame start = Simple(TFrameType::Start, 2);
    start.Offset = accept->Offset;
    again.Send(start);
    again.SendChunks(2, QByteArrayView(f.Bytes).sliced(Half)); // the second half only
    again.Send(Simple(TFrameType::Done, 2));
    const std::optional<TFrame> done = again.Read();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->Type, TFrameType::Done);
    const uint32_t second = b->Offers.back().Transfer;
    ASSERT_TRUE(b->WaitFor([&] { return b->Finished.contains(second); }));
    EXPECT_EQ(b->Finished[second].Reason, int(TReason::None)) << b->Finished[second].Detail.toStdString();
    EXPECT_EQ(b->FirstDone[second], Half) << "the resumed bytes count as done";
    EXPECT_EQ(ReadAll(b->Finished[second].SavedPath), f.Bytes);
    // The finished file is removed so that the next block begins with an empty receive folder.
    QFile::remove(b->Finished[second].SavedPath);
  }
  {
    SCOPED_TRACE("the sender is killed halfway and its service sends the file again");
    TServiceHost b(f.Config(false));
    TRawPeer killed(sender);
    InterruptHalfway(f, b, killed);
    ASSERT_EQ(f.Partials().size(), 1u);

    // The service starts after the raw peer is gone and loads the same key from its data folder,
    // so B takes it for the sender that broke off.
    TServiceHost a(f.Config(true));
    const uint32_t transfer = TShareService::NewTransferId();
    uint32_t local = 0;
    ASSERT_NO_FATAL_FAILURE(SendWhole(f, a, b, transfer, local));
    EXPECT_EQ(a.Finished[transfer].Reason, int(TReason::None)) << a.Finished[transfer].Detail.toStdString();
    EXPECT_EQ(b.Finished[local].Reason, int(TReason::None)) << b.Finished[local].Detail.toStdString();
    EXPECT_EQ(a.FirstDone[transfer], Half) << "the sender went on from the half the receiver had";
    EXPECT_EQ(b.FirstDone[local], Half);
    EXPECT_TRUE(SameFile(b.Finished[local].SavedPath, f.Path));
    EXPECT_EQ(FileHash(b.Finished[local].SavedPath), Sha256(f.Bytes));
    EXPECT_TRUE(f.Partials().empty()) << "the partial file became the file";
  }
}

// The receiver's first part is not the sender's (a byte changed on disk):
// the sender says so, and the file comes whole from the start.
TEST(ShareService, AResumeWhoseFirstPartHashesOtherwiseStartsFromZeroAndStillEndsRight) {
  TResumeFixture f;
  TServiceHost b(f.Config(false));
  TRawPeer killed(f.SenderIdentity());
  InterruptHalfway(f, b, killed);
  ASSERT_EQ(f.Partials().size(), 1u);
  {
    // The block closes the file, which writes the change out before the receiver reads the part
    // again.
    QFile part(QDir(f.Received()).filePath(f.Partials().begin()->first));
    ASSERT_TRUE(part.open(QIODevice::ReadWrite));
    part.seek(1000);
    // Flipping one bit is sure to change the byte, whatever it was. Its place, 1000, lies inside
    // the first half, so the hash of the proposed part changes while its length does not.
    const char flipped = char(f.Bytes[1000] ^ 0x40);
    part.write(&flipped, 1);
  }
  TServiceHost a(f.Config(true));
  const uint32_t transfer = TShareService::NewTransferId();
  uint32_t local = 0;
  ASSERT_NO_FATAL_FAILURE(SendWhole(f, a, b, transfer, local));
  EXPECT_EQ(b.Finished[local].Reason, int(TReason::None)) << b.Finished[local].Detail.toStdString();
  // The two ends start at different counts: B reports its proposal before it has the answer, and A
  // finds another hash for its own first half and begins at 0. The bytes that B had are then
  // replaced, not added to.
  EXPECT_EQ(b.FirstDone[local], Half) << "the receiver proposed its half";
  EXPECT_EQ(a.FirstDone[transfer], 0) << "the sender started over";
  EXPECT_EQ(ReadAll(b.Finished[local].SavedPath), f.Bytes);
  EXPECT_TRUE(f.Partials().empty());
}

// The sender's side of a resume, against a receiver written by hand: it
// goes on from the proposed offset only when the proposed first part
// hashes as its own, and from the start for anything else.
TEST(ShareService, ASenderGoesOnFromTheProposedOffsetOnlyWhenItsFirstPartHashesTheSame) {
  TResumeFixture f;
  TServiceHost a(f.Config(true));
  const QByteArray head = Sha256(QByteArrayView(f.Bytes).first(Half));
  // From is where the sender must start. The second row has the right length but is taken one byte
  // further on, so just the hash gives it away. A proposal of the whole file is valid and leaves
  // nothing to send, while 4,194,305 is one past the end and falls back to 0.
  const struct {
    const char* What;
    uint64_t Offset;
    QByteArray Hash;
    uint64_t From;
  } cases[] = {
      {"the same first half", Half, head, Half},
      {"another first half", Half, Sha256(QByteArrayView(f.Bytes).sliced(1, Half)), 0},
      {"the whole file", ResumeSize, Sha256(f.Bytes), ResumeSize},
      {"past the end", ResumeSize + 1, head, 0},
      {"a hash of the wrong length", Half, head.left(31), 0},
      {"no hash", Half, {}, 0},
  };
  auto raw = PairedRawPeer(a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const uint32_t transfer = TShareService::NewTransferId();
    a.Call([&](TShareService& S) { S.SendFile(transfer, raw->Id, f.Path, FileText); });
    const std::optional<TFrame> offer = raw->Read();
    ASSERT_TRUE(offer && offer->Type == TFrameType::Offer);
    EXPECT_EQ(offer->Size, uint64_t(ResumeSize));
    EXPECT_EQ(offer->Hash, Sha256(f.Bytes));
    // The id given to SendFile is also the number on the wire, so the hand-written receiver can
    // answer with it directly.
    TFrame accept = Simple(TFrameType::Accept, transfer);
    accept.Offset = c.Offset;
    accept.Hash = c.Hash;
    raw->Send(accept);
    const std::optional<TFrame> start = raw->Read();
    // A proposed offset is answered with Start even when the sender turns it down; it then says 0.
    // Without that, the receiver could not tell that its first part is to be dropped.
    ASSERT_TRUE(start && start->Type == TFrameType::Start);
    EXPECT_EQ(start->Offset, c.From);
    QByteArray got;
    std::optional<TFrame> next;
    // The loop stops at the first frame that is not a chunk and leaves it in next, where it is
    // checked to be Done.
    while ((next = raw->Read()) && next->Type == TFrameType::Chunk)
      got += next->Data;
    ASSERT_TRUE(next && next->Type == TFrameType::Done);
    EXPECT_EQ(got, QByteArrayView(f.Bytes).sliced(qsizetype(c.From))) << "the rest of the file, no more";
    // The sender counts the file as delivered once the receiver confirms it, so the raw peer has
    // to send this or the transfer would not finish.
    raw->Send(Simple(TFrameType::Done, transfer | share::ReceiverBit));
    ASSERT_TRUE(a.WaitFor([&] { return a.Finished.contains(transfer); }));
    EXPECT_EQ(a.Finished[transfer].Reason, int(TReason::None));
  }
}

// A file that shrinks after its offer stops the send where a read falls
// short: the receiver is told, and the sender says why.
TEST(ShareService, AFileThatShrinksAfterItsOfferEndsTheSendWhereAReadFallsShort) {
  TResumeFixture f;
  TServiceHost a(f.Config(true));
  auto raw = PairedRawPeer(a);
  const uint32_t transfer = TShareService::NewTransferId();
  a.Call([&](TShareService& S) { S.SendFile(transfer, raw->Id, f.Path, FileText); });
  // The offer is waited for because it carries the hash of the whole file. Shrinking the file any
  // earlier would change what is offered and not what happens during the send.
  const std::optional<TFrame> offer = raw->Read();
  ASSERT_TRUE(offer && offer->Type == TFrameType::Offer);
  ASSERT_TRUE(QFile::resize(f.Path, Half + 1000));
  // This Accept proposes no offset, so no Start comes and the first frame can already be a chunk.
  raw->Send(Simple(TFrameType::Accept, transfer));
  qint64 got = 0;
  std::optional<TFrame> next;
  while ((next = raw->Read()) && next->Type == TFrameType::Chunk)
    got += next->Data.size();
  ASSERT_TRUE(next && next->Type == TFrameType::Cancel);
  EXPECT_EQ(next->Transfer, transfer);
  EXPECT_EQ(next->Reason, TReason::Failed);
  // The file now has 2,098,152 bytes. The chunks up to Half can be read in full; the next read
  // finds 1000 bytes, which is too few, and those are not sent.
  EXPECT_EQ(got, Half) << "the whole chunks there were, no Done";
  ASSERT_TRUE(a.WaitFor([&] { return a.Finished.contains(transfer); }));
  EXPECT_EQ(a.Finished[transfer].Reason, int(TReason::Failed));
  EXPECT_TRUE(a.Finished[transfer].Detail.contains("could not be read")) << a.Finished[transfer].Detail.toStdString();
}

// Bytes that do not hash to the offered SHA-256 are refused once all are
// there, and nothing stays; so does a cancelled resume.
TEST(ShareService, AFileWhoseBytesDoNotMatchTheOfferedHashIsRefusedAtTheEndAndNothingIsLeft) {
  TResumeFixture f;
  TServiceHost b(f.Config(false));
  auto raw = PairedRawPeer(b);
  QByteArray other = f.Bytes;
  // The change is in the very last byte, so the size is right and every byte before it too. The
  // difference cannot show until the hash is complete.
  other[ResumeSize - 1] = char(other[ResumeSize - 1] ^ 1);
  ASSERT_TRUE(OfferAccepted(*raw, b, 1, f.Bytes));
  raw->SendChunks(1, other);
  raw->Send(Simple(TFrameType::Done, 1));
  const std::optional<TFrame> refused = raw->Read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Type, TFrameType::Cancel);
  EXPECT_EQ(refused->Transfer, 1 | share::ReceiverBit);
  EXPECT_EQ(refused->Reason, TReason::Mismatch);
  const uint32_t local = b.Offers.back().Transfer;
  ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(local); }));
  EXPECT_EQ(b.Finished[local].Reason, int(TReason::Mismatch));
  EXPECT_TRUE(b.Finished[local].Detail.contains("SHA-256")) << b.Finished[local].Detail.toStdString();
  EXPECT_TRUE(Tree(f.Received()).empty()) << "neither the file nor a partial file";

  // Half of it over a link that breaks, then offered again and cancelled
  // by the sender before the answer to the proposal: nothing stays.
  const TShareIdentity sender = TRawPeer::NewIdentity();
  // Both links use the same new identity, since a partial file is taken up again just for the
  // sender it came from.
  TRawPeer killed(sender);
  InterruptHalfway(f, b, killed);
  ASSERT_EQ(f.Partials().size(), 1u);
  auto again = std::make_unique<TRawPeer>(sender);
  ASSERT_TRUE(again->Connect(b.TcpPort));
  ASSERT_EQ(again->Pair(Pin), TReason::None);
  const std::optional<TFrame> accept = OfferAccepted(*again, b, 2, f.Bytes);
  ASSERT_TRUE(accept);
  EXPECT_EQ(accept->Offset, uint64_t(Half));
  // Cancel comes where Start is expected. Unlike the broken link before it, it is a decision to
  // give the file up, so the kept half goes as well.
  again->Send(Simple(TFrameType::Cancel, 2));
  const uint32_t cancelled = b.Offers.back().Transfer;
  ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(cancelled); }));
  EXPECT_EQ(b.Finished[cancelled].Reason, int(TReason::Cancelled));
  EXPECT_TRUE(Tree(f.Received()).empty());
}

// Offers with hashes of other lengths are declined without asking the
// user, hashes past the field's bound close the link, and answers to a
// resume nobody proposed, or from somewhere else, end the transfer.
TEST(ShareService, HostileHashesAndResumeAnswersAreRefusedSafely) {
  TResumeFixture f;
  TServiceHost b(f.Config(false));
  auto raw = PairedRawPeer(b);
  uint32_t number = 10;
  // A SHA-256 has 32 bytes, and the lengths lie on both sides of that. All of them still fit the
  // field, so the link stays open and takes the next offer.
  for (const int length : {0, 1, 31, 33, 64}) {
    SCOPED_TRACE(length);
    raw->Send(Offer(++number, share::TResourceKind::File, 3, "Filex.bin - m", "x.bin", QByteArray(length, 'h')));
    const std::optional<TFrame> f2 = raw->Read();
    ASSERT_TRUE(f2);
    EXPECT_EQ(f2->Type, TFrameType::Decline);
    EXPECT_EQ(f2->Reason, TReason::Failed);
  }
  b.WaitFor([] { return false; }, 100);
  EXPECT_TRUE(b.Offers.empty()) << "the user is not asked";
  EXPECT_TRUE(b.Refusals.empty());

  {
    SCOPED_TRACE("a hash past the field's bound");
    auto hostile = PairedRawPeer(b);
    // A hash of 1000 bytes is more than the field may hold, so the frame itself is invalid. That
    // closes the link, where a hash of merely the wrong length gets a Decline.
    hostile->Send(Offer(1, share::TResourceKind::File, 3, "Filex.bin - m", "x.bin", QByteArray(1000, 'h')));
    EXPECT_TRUE(hostile->Closed());
  }
  {
    SCOPED_TRACE("a start nobody asked for");
    auto hostile = PairedRawPeer(b);
    ASSERT_TRUE(OfferAccepted(*hostile, b, 1, "abc"));
    // Nothing of this file was stored, so its Accept proposed nothing, and even a Start at 0 is
    // then out of place.
    TFrame start = Simple(TFrameType::Start, 1);
    hostile->Send(start);
    EXPECT_TRUE(hostile->Closed());
  }
  {
    SCOPED_TRACE("a start from a place not proposed");
    const TShareIdentity sender = TRawPeer::NewIdentity();
    TRawPeer killed(sender);
    InterruptHalfway(f, b, killed);
    auto hostile = std::make_unique<TRawPeer>(sender);
    ASSERT_TRUE(hostile->Connect(b.TcpPort));
    ASSERT_EQ(hostile->Pair(Pin), TReason::None);
    const std::optional<TFrame> accept = OfferAccepted(*hostile, b, 2, f.Bytes);
    ASSERT_TRUE(accept);
    ASSERT_EQ(accept->Offset, uint64_t(Half));
    TFrame start = Simple(TFrameType::Start, 2);
    // The proposal was 2,097,152 and the answer says 1,048,576. Valid answers are the proposed
    // offset or 0, so this ends the transfer with Cancel, and the kept half is removed.
    start.Offset = Half / 2;
    hostile->Send(start);
    const std::optional<TFrame> cancel = hostile->Read();
    ASSERT_TRUE(cancel && cancel->Type == TFrameType::Cancel);
    EXPECT_EQ(cancel->Transfer, 2 | share::ReceiverBit);
  }
  b.WaitFor([] { return false; }, 100);
  EXPECT_TRUE(Tree(f.Received()).empty()) << "no file and no partial file";

  // Still usable.
  ASSERT_TRUE(OfferAccepted(*raw, b, 99, "abc"));
  // The link used here is the first one, which had its five offers declined and stayed open while
  // the others were closed.
  raw->Send(Simple(TFrameType::Chunk, 99, "abc"));
  raw->Send(Simple(TFrameType::Done, 99));
  ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(b.Offers.back().Transfer); }));
  EXPECT_EQ(ReadAll(f.Received() + "/" + FileName), "abc");
}

// Both sides pair at once, and each sends a picture (and A a file) the
// moment the other is listed: whichever of the two links both sides drop,
// they go over the one they keep, also when one side has already lost the
// dropped link while the kept one is still pairing there (before, a
// picture sent on the dropped link was lost with it, and one sent in that
// moment found "The user is not connected.").
TEST(ShareService, PicturesSentWhileBothSidesPairAtOnceAreNotLost) {
  QImage picture(32, 24, QImage::Format_ARGB32);
  picture.fill(Qt::blue);
  QTemporaryDir files;
  const QString file = files.filePath("clip.bin");
  WriteRandomFile(file, 64 << 10);
  // Which link is dropped, and when, depends on timing, so the test is run several times, each
  // time with a new pair.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TPair pair;
    for (TServiceHost* side : {pair.A.get(), pair.B.get()})
      side->Call([](TShareService& S) { S.DiscoverManagers(); });
    ASSERT_TRUE(pair.A->WaitFor([&] { return !pair.A->ManagerLists.empty() && !pair.B->ManagerLists.empty(); }));
    // The two requests follow each other without a wait, so that each side opens a link before the
    // other's has finished pairing. Both lists were filled first, or one of the requests would
    // have nobody to go to.
    pair.A->Call([&](TShareService& S) { S.PairManager(pair.B->Id); });
    pair.B->Call([&](TShareService& S) { S.PairManager(pair.A->Id); });
    ASSERT_TRUE(pair.A->WaitFor([&] { return pair.A->PairedWith(pair.B->Id) && pair.B->PairedWith(pair.A->Id); }));
    const uint32_t fromA = TShareService::NewTransferId(), fromB = TShareService::NewTransferId();
    pair.A->Call([&](TShareService& S) { S.SendPicture(fromA, pair.B->Id, "PictureVantorel1:bob 9|a", picture); });
    pair.B->Call([&](TShareService& S) { S.SendPicture(fromB, pair.A->Id, "PictureVantorel1:ann 7|b", picture); });
    const uint32_t fileFromA = TShareService::NewTransferId();
    pair.A->Call([&](TShareService& S) { S.SendFile(fileFromA, pair.B->Id, file, share::FileDescription("clip.bin", "ann")); });
    // The file may be offered again on the kept link, so every offer is answered as it appears.
    // The counter lives outside the condition, which runs many times, so that each offer is
    // answered once.
    size_t answered = 0;
    ASSERT_TRUE(pair.A->WaitFor([&] {
      for (; answered < pair.B->Offers.size(); ++answered)
        pair.B->Call([&, t = pair.B->Offers[answered].Transfer](TShareService& S) { S.AnswerFiles(t, true); });
      return pair.A->Finished.contains(fromA) && pair.B->Finished.contains(fromB) && pair.A->Finished.contains(fileFromA);
    }));
    EXPECT_EQ(pair.A->Finished[fileFromA].Reason, int(TReason::None)) << pair.A->Finished[fileFromA].Detail.toStdString();
    EXPECT_EQ(ReadAll(pair.Received() + "/clip.bin"), ReadAll(file));
    EXPECT_EQ(pair.A->Finished[fromA].Reason, int(TReason::None)) << pair.A->Finished[fromA].Detail.toStdString();
    EXPECT_EQ(pair.B->Finished[fromB].Reason, int(TReason::None)) << pair.B->Finished[fromB].Detail.toStdString();
    // At least once: a picture whose Done was lost with the dropped link
    // comes again on the kept one.
    EXPECT_GE(pair.A->Pictures.size(), 1u);
    EXPECT_GE(pair.B->Pictures.size(), 1u);
  }
}

// Work posted just before Stop: the first queued drain runs both it and
// Stop's own call, and the drain the Post queued may still run on the
// service's thread after Stop's call has returned; the thread is ended and
// its drain helper freed only after that (a hand-over the thread checker
// sees), again and again.
TEST(ShareService, WorkPostedRightBeforeStopRunsOnceAndEndsWithTheThread) {
  QTemporaryDir root;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    TShareThread share(LoopbackConfig(FreeUdpPort(), {}, Pin, root.path(), "Vantorel1:bob 9"));
    ASSERT_TRUE(share.Started()) << share.Error().toStdString();
    // A plain int is enough although the work runs on the service's thread: it is read after Stop
    // has returned, when that work is over. The work refers to this variable, so it must not run
    // after the loop has moved on.
    int ran = 0;
    share.Post([&](TShareService&) { ++ran; });
    share.Stop();
    EXPECT_EQ(ran, 1);
    share.Post([&](TShareService&) { ++ran; }); // nothing runs after Stop
    EXPECT_EQ(ran, 1);
  }
}
