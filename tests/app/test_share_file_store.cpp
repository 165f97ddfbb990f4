// The store a received file goes through: its bytes written and hashed on
// threads of their own, behind the thread that reads the link.
#include "app/sharing/transfer_jobs.h"
#include "tests/app/share_test_support.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

using namespace share;

namespace {

constexpr qsizetype Ring = TFileStore::RingSize;

// What a store's Done handed over, waited for on the test's thread.
class TOutcome {
public:
  std::function<void(THashJob::TResult)> Done() {
    return [this](THashJob::TResult R) {
      {
        const std::lock_guard lock(FLock);
        FResult = std::move(R);
        ++FCalls;
      }
      FReady.notify_all();
    };
  }
  // The result, or none when Done was not called within a few seconds.
  std::optional<THashJob::TResult> Wait() {
    std::unique_lock lock(FLock);
    FReady.wait_for(lock, std::chrono::seconds(10), [&] { return FResult.has_value(); });
    return std::move(FResult);
  }
  int Calls() {
    const std::lock_guard lock(FLock);
    return FCalls;
  }

private:
  std::mutex FLock;
  std::condition_variable FReady;
  std::optional<THashJob::TResult> FResult; // guarded by FLock
  int FCalls = 0;                           // guarded by FLock
};

QByteArray RandomBytes(qsizetype N, quint32 Seed) {
  QByteArray b(N, Qt::Uninitialized);
  QRandomGenerator g(Seed);
  for (char& c : b)
    c = static_cast<char>(g.generate());
  return b;
}

} // namespace

// Pieces of any size, also across the end of the ring and larger than it,
// land in order after the bytes the file held, and the hash goes on from
// theirs.
TEST(ShareFileStore, BytesPushedInAnyPiecesAreWrittenAfterTheFirstPartAndHashedWithIt) {
  const struct {
    const char* What;
    qsizetype Have;
    std::vector<qsizetype> Pieces;
  } cases[] = {
      {"nothing at all", 0, {}},
      {"single bytes and odd pieces across the ring's end", 0, {1, 7, (128 << 10) + 3, Ring - 100, 300, 1}},
      {"one piece over twice the ring", 0, {2 * Ring + 17}},
      {"after a first part", 5000, {64 << 10, Ring + 1}},
  };
  quint32 seed = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    QTemporaryDir dir;
    const QString path = dir.filePath("part");
    QByteArray all = RandomBytes(c.Have, seed++);
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(all);
    }
    TSha256 first;
    first.Add(all);
    TOutcome outcome;
    {
      TFileStore store(path, c.Have, first, outcome.Done());
      for (const qsizetype n : c.Pieces) {
        const QByteArray piece = RandomBytes(n, seed++);
        ASSERT_TRUE(store.Push(piece));
        all += piece;
      }
      store.Finish();
      const std::optional<THashJob::TResult> r = outcome.Wait();
      ASSERT_TRUE(r && r->Hash) << (r ? r->Error.toStdString() : "Done was not called");
      EXPECT_EQ(r->Length, all.size());
      EXPECT_EQ(r->Hash->Digest(), Sha256(all));
      EXPECT_TRUE(ReadAll(path) == all) << "the file holds every byte, in order";
    }
    EXPECT_EQ(outcome.Calls(), 1);
  }
}

// A transfer the link broke keeps what it received, to resume from; one
// that is given up does not wait for its bytes to be written.
TEST(ShareFileStore, DestroyedUnfinishedItKeepsWhatWasPushedUnlessDiscarded) {
  QTemporaryDir dir;
  const QString path = dir.filePath("part");
  const QByteArray bytes = RandomBytes(Ring + (Ring / 2), 3);
  TOutcome kept, discarded;
  {
    TFileStore store(path, 0, TSha256(), kept.Done());
    ASSERT_TRUE(store.Push(bytes));
  }
  EXPECT_TRUE(ReadAll(path) == bytes) << "every byte pushed is written before the store goes";
  {
    TFileStore store(dir.filePath("given-up"), 0, TSha256(), discarded.Done());
    ASSERT_TRUE(store.Push(bytes));
    // (not finished first: a finished store may have reported its bytes
    // before Discard comes, and the service then finds no transfer for it)
    store.Discard();
  }
  EXPECT_EQ(kept.Calls(), 0);
  EXPECT_EQ(discarded.Calls(), 0);
}

// A file that cannot be opened, or whose writes fail (a full disk), ends
// the store with the reason and without a hash; Push says so once it
// knows, and waits for nothing.
TEST(ShareFileStore, AFileThatCannotBeWrittenEndsWithoutAHash) {
  QTemporaryDir dir;
  const struct {
    const char* What;
    QString Path;
  } cases[] = {
      {"in a folder that is not there", dir.filePath("gone/part")},
      {"on a full disk", QStringLiteral("/dev/full")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.Path.startsWith("/dev/") && !QFile::exists(c.Path))
      continue; // no /dev/full in this sandbox
    TOutcome outcome;
    TFileStore store(c.Path, 0, TSha256(), outcome.Done());
    const QByteArray piece(128 << 10, 'f');
    // More than the ring holds: Push has to wait for the writer, and learns
    // of its failure instead of waiting for good.
    bool refused = false;
    for (int i = 0; i < 4 * Ring / piece.size() && !refused; ++i)
      refused = !store.Push(piece);
    EXPECT_TRUE(refused);
    store.Finish();
    const std::optional<THashJob::TResult> r = outcome.Wait();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Hash);
    EXPECT_FALSE(r->Error.isEmpty());
  }
}
