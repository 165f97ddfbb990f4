// Several files, or a folder, offered as one: the receiver's user answers
// once, the files land under their folders with every byte checked, and a
// sender that breaks the terms of its offer, or names a path out of the
// receive folder, ends it with nothing written outside.
#include "tests/app/share_test_support.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void WriteText(const QString& Path, const QByteArray& Bytes) {
  QDir().mkpath(QFileInfo(Path).path());
  QFile f(Path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(Bytes);
}

// A bundle's file offered by a raw peer.
TFrame BundleOffer(uint32_t Transfer, uint32_t Bundle, uint32_t Files, uint64_t Total, const QString& Path,
                   const QByteArray& Body) {
  TFrame f = Offer(Transfer, share::TResourceKind::File, Body.size(), "FileHoliday - mallory", Path, Sha256(Body));
  f.Bundle = Bundle;
  f.BundleFiles = Files;
  f.BundleSize = Total;
  return f;
}

// Sends Body for an accepted file and waits for the receiver's Done.
void SendBody(TRawPeer& Raw, uint32_t Transfer, const QByteArray& Body) {
  std::optional<TFrame> accept = Raw.Read();
  ASSERT_TRUE(accept && accept->Type == TFrameType::Accept && accept->Transfer == Transfer);
  Raw.Send(Simple(TFrameType::Chunk, Transfer, Body));
  Raw.Send(Simple(TFrameType::Done, Transfer));
  std::optional<TFrame> done = Raw.Read();
  ASSERT_TRUE(done && done->Type == TFrameType::Done && done->Transfer == (Transfer | share::ReceiverBit));
}

} // namespace

// A folder with subfolders, a hidden file and links (which stay behind),
// and two loose files whose names clash: one question each, every file
// where it belongs, the progress counting the whole.
TEST(ShareBundles, AFolderOrSeveralFilesGoAsOneOfferAndLandUnderTheirFolders) {
  TPair pair;
  ASSERT_TRUE(pair.Link());
  const QString source = pair.Root.filePath("src/Holiday");
  WriteText(source + "/beach.jpg", QByteArray(300000, 'b'));
  WriteText(source + "/day 2/sea.mp4", QByteArray(700000, 's'));
  WriteText(source + "/day 2/deeper/.notes", "hidden but sent");
  WriteText(pair.Root.filePath("src/secret.txt"), "never leaves through a link");
  ASSERT_TRUE(QFile::link(pair.Root.filePath("src/secret.txt"), source + "/link.txt"));
  ASSERT_TRUE(QFile::link(pair.Root.filePath("src"), source + "/loop"));

  const uint32_t folder = TShareService::NewTransferId();
  pair.A->Call([&](TShareService& S) { S.SendFiles(folder, pair.B->Id, {source}, share::FileDescription("Holiday", "ann")); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Offers.size() == 1; }));
  const auto offer = pair.B->Offers[0];
  EXPECT_EQ(offer.FileName, "Holiday");
  EXPECT_TRUE(offer.Folder);
  EXPECT_EQ(offer.Files, 3);
  EXPECT_EQ(offer.Size, 300000 + 700000 + 15);
  pair.B->Call([&](TShareService& S) { S.AnswerFiles(offer.Transfer, true); });
  ASSERT_TRUE(pair.A->WaitFor([&] { return pair.A->Finished.contains(folder) && pair.B->Finished.contains(offer.Transfer); }));
  EXPECT_EQ(pair.A->Finished[folder].Reason, int(TReason::None)) << pair.A->Finished[folder].Detail.toStdString();
  EXPECT_EQ(pair.B->Finished[offer.Transfer].Reason, int(TReason::None));
  EXPECT_EQ(pair.B->Finished[offer.Transfer].SavedPath, pair.Received() + "/Holiday");
  std::map<QString, QByteArray> expected = {
      {"Holiday", "dir"},
      {"Holiday/beach.jpg", Sha256(QByteArray(300000, 'b'))},
      {"Holiday/day 2", "dir"},
      {"Holiday/day 2/sea.mp4", Sha256(QByteArray(700000, 's'))},
      {"Holiday/day 2/deeper", "dir"},
      {"Holiday/day 2/deeper/notes", Sha256("hidden but sent")},
  };
  EXPECT_EQ(Tree(pair.Received()), expected);
  EXPECT_EQ(pair.B->LastDone[offer.Transfer], offer.Size) << "progress counts the whole bundle";
  EXPECT_EQ(pair.A->LastDone[folder], offer.Size);

  // Two files of the same name from different folders: both kept.
  WriteText(pair.Root.filePath("src/one/clip.txt"), "first");
  WriteText(pair.Root.filePath("src/two/clip.txt"), "second");
  const uint32_t loose = TShareService::NewTransferId();
  pair.A->Call([&](TShareService& S) {
    S.SendFiles(loose, pair.B->Id, {pair.Root.filePath("src/one/clip.txt"), pair.Root.filePath("src/two/clip.txt")},
                share::FileDescription("clip.txt", "ann"));
  });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Offers.size() == 2; }));
  EXPECT_EQ(pair.B->Offers[1].Files, 2);
  EXPECT_FALSE(pair.B->Offers[1].Folder);
  pair.B->Call([&](TShareService& S) { S.AnswerFiles(pair.B->Offers[1].Transfer, true); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Finished.contains(pair.B->Offers[1].Transfer); }));
  EXPECT_EQ(pair.B->Finished[pair.B->Offers[1].Transfer].SavedPath, pair.Received());
  EXPECT_EQ(ReadAll(pair.Received() + "/clip.txt"), "first");
  EXPECT_EQ(ReadAll(pair.Received() + "/clip (2).txt"), "second");

  // Declined once: no file of it is written, and the sender is told.
  const uint32_t declined = TShareService::NewTransferId();
  pair.A->Call([&](TShareService& S) { S.SendFiles(declined, pair.B->Id, {source}, share::FileDescription("Holiday", "ann")); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Offers.size() == 3; }));
  pair.B->Call([&](TShareService& S) { S.AnswerFiles(pair.B->Offers[2].Transfer, false); });
  ASSERT_TRUE(pair.A->WaitFor([&] { return pair.A->Finished.contains(declined); }));
  EXPECT_EQ(pair.A->Finished[declined].Reason, int(TReason::Declined));
  EXPECT_EQ(pair.B->Offers.size(), 3u) << "the later files of a declined offer ask nothing";

  // A file gone before its turn ends the offer on both sides; the file
  // stored before it stays.
  WriteText(pair.Root.filePath("src/Trip/1.txt"), "one");
  WriteText(pair.Root.filePath("src/Trip/2.txt"), "two");
  const uint32_t broken = TShareService::NewTransferId();
  pair.A->Call([&](TShareService& S) { S.SendFiles(broken, pair.B->Id, {pair.Root.filePath("src/Trip")}, "FileTrip - ann"); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.B->Offers.size() == 4; }));
  ASSERT_TRUE(QFile::remove(pair.Root.filePath("src/Trip/2.txt")));
  pair.B->Call([&](TShareService& S) { S.AnswerFiles(pair.B->Offers[3].Transfer, true); });
  ASSERT_TRUE(pair.B->WaitFor([&] { return pair.A->Finished.contains(broken) && pair.B->Finished.contains(pair.B->Offers[3].Transfer); }));
  EXPECT_EQ(pair.A->Finished[broken].Reason, int(TReason::Failed));
  EXPECT_EQ(pair.B->Finished[pair.B->Offers[3].Transfer].Reason, int(TReason::Failed));
  EXPECT_EQ(ReadAll(pair.Received() + "/Trip/1.txt"), "one");
}

// A hostile sender's bundles: a path out of the receive folder or out of
// the bundle's folder, more bytes than announced, a second file before the
// first is stored, a link planted in the receive folder, a file past the
// announced count. Each ends its bundle; what was stored before stays,
// nothing lands outside.
TEST(ShareBundles, ABundleThatBreaksItsTermsOrLeavesTheReceiveFolderEnds) {
  QTemporaryDir root;
  const QString recv = root.filePath("tree/recv");
  QDir().mkpath(recv);
  QDir().mkpath(root.filePath("tree/elsewhere"));
  ASSERT_TRUE(QFile::link(root.filePath("tree/elsewhere"), recv + "/Linked"));
  TServiceHost b(LoopbackConfig(FreeUdpPort(), {}, Pin, recv, "Vantorel1:bob 9"));
  auto raw = PairedRawPeer(b);
  const QByteArray body = "twelve bytes";
  enum TWhen { AtOnce, AfterFirst, FirstBeforeStored, FirstNowhere };
  const struct {
    const char* What;
    QString First, Second;
    TWhen When;
    uint32_t Files = 2;
    uint64_t Total = 24;
  } cases[] = {
      {"a parent folder", "Holiday/a.txt", "Holiday/../../escape.txt", AfterFirst},
      {"an absolute path", "Holiday/a.txt", "/tmp/escape.txt", AfterFirst},
      {"a drive", "Holiday/a.txt", "C:\\escape.txt", AfterFirst},
      {"another folder than the first", "Holiday/a.txt", "Other/escape.txt", AfterFirst},
      {"more bytes than announced", "Holiday/a.txt", "Holiday/b.txt", AfterFirst, 2, 12 + 5},
      {"a file past the count", "a.txt", "b.txt", AfterFirst, 1, 12},
      {"two files at once", "Holiday/a.txt", "Holiday/b.txt", FirstBeforeStored},
      {"a link in the receive folder", "Linked/a.txt", {}, FirstNowhere},
      {"a first path out of the folder", "../escape.txt", {}, AtOnce},
  };
  uint32_t number = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    QDir(recv + "/Holiday").removeRecursively();
    QFile::remove(recv + "/a.txt");
    const uint32_t bundle = ++number;
    const uint32_t first = ++number;
    const size_t offers = b.Offers.size();
    raw->Send(BundleOffer(first, bundle, c.Files, c.Total, c.First, body));
    if (c.When == AtOnce) {
      std::optional<TFrame> answer = raw->Read();
      ASSERT_TRUE(answer && answer->Type == TFrameType::Decline);
      EXPECT_EQ(b.Offers.size(), offers) << "the user is not asked";
      continue;
    }
    ASSERT_TRUE(b.WaitFor([&] { return b.Offers.size() == offers + 1; }));
    const uint32_t local = b.Offers.back().Transfer;
    if (c.When == FirstBeforeStored)
      raw->Send(BundleOffer(++number, bundle, c.Files, c.Total, c.Second, body));
    b.Call([&](TShareService& S) { S.AnswerFiles(local, true); });
    if (c.When == AfterFirst) {
      SendBody(*raw, first, body);
      raw->Send(BundleOffer(++number, bundle, c.Files, c.Total, c.Second, body));
    } else if (c.When == FirstNowhere) {
      ASSERT_TRUE(raw->Read()->Type == TFrameType::Accept);
      raw->Send(Simple(TFrameType::Chunk, first, body));
      raw->Send(Simple(TFrameType::Done, first));
    }
    ASSERT_TRUE(b.WaitFor([&] { return b.Finished.contains(local); }));
    EXPECT_EQ(b.Finished[local].Reason, c.When == AfterFirst && c.Files == 1 ? int(TReason::None) : int(TReason::Failed))
        << b.Finished[local].Detail.toStdString();
    // The refusals (and for two at once the first file's cancel).
    std::optional<TFrame> f;
    while ((f = raw->Read(300)))
      EXPECT_TRUE(f->Type == TFrameType::Decline || f->Type == TFrameType::Cancel || f->Type == TFrameType::Accept);
    if (c.When == AfterFirst) {
      EXPECT_EQ(ReadAll(recv + "/" + c.First), body) << "what was stored stays";
    }
    EXPECT_EQ(b.Offers.size(), offers + 1) << "nothing of the bundle asks again";
  }
  // Nothing outside the receive folder, nothing through the link.
  EXPECT_TRUE(QDir(root.filePath("tree/elsewhere")).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(root.filePath("tree/escape.txt")));
  EXPECT_FALSE(QFileInfo::exists(recv + "/escape.txt"));
  EXPECT_FALSE(QFileInfo::exists(recv + "/Other"));
  EXPECT_FALSE(QFileInfo::exists(recv + "/b.txt"));
  // The link goes on: a new bundle from the same peer is asked.
  const size_t offers = b.Offers.size();
  const uint32_t late = ++number;
  raw->Send(BundleOffer(late, late, 1, body.size(), "late.txt", body));
  ASSERT_TRUE(b.WaitFor([&] { return b.Offers.size() == offers + 1; }));
}
