/*
 * Moves the slow byte work of file transfers onto worker threads, and looks after the unfinished
 * files that make resuming possible. A hash job reads one file through and reports once. A store
 * takes pushed bytes into a ring that a writer and a hasher thread each empty at their own pace;
 * running totals under one lock say how far each has come, and the last to end reports, after
 * Finish or a failure. Both callbacks run on the worker threads, so the receiver has to hand the
 * result over itself. The remaining functions list a bundle's files and name, prune, keep or
 * rename partial files.
 */
#include "app/sharing/transfer_jobs.h"

#include "app/sharing/share_protocol.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace share {

void TSha256::TFree::operator()(evp_md_ctx_st* Context) const { EVP_MD_CTX_free(Context); }

TSha256::TSha256() : FContext(EVP_MD_CTX_new()) { EVP_DigestInit_ex(FContext.get(), EVP_sha256(), nullptr); }

TSha256::TSha256(const TSha256& Other) : FContext(EVP_MD_CTX_new()) {
  EVP_MD_CTX_copy_ex(FContext.get(), Other.FContext.get());
}

TSha256& TSha256::operator=(const TSha256& Other) {
  if (this != &Other)
    EVP_MD_CTX_copy_ex(FContext.get(), Other.FContext.get());
  return *this;
}

void TSha256::Add(QByteArrayView Bytes) { EVP_DigestUpdate(FContext.get(), Bytes.data(), static_cast<size_t>(Bytes.size())); }

QByteArray TSha256::Digest() const {
  // Finishing a context ends it, so a copy is finished and the running hash can still take bytes.
  const TSha256 last(*this);
  QByteArray digest(HashSize, '\0');
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(last.FContext.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
      length != HashSize)
    return {};
  return digest;
}

// A negative Length means the file's size at opening. Errors and short files also reach Done, with
// Hash left empty; a stop, checked before each block of 1 MiB, ends the thread without calling
// Done.
THashJob::THashJob(QString Path, qint64 Length, std::function<void(TResult)> Done)
    : FThread([Path = std::move(Path), Length, Done = std::move(Done)](std::stop_token Stop) {
        TResult result;
        QFile file(Path);
        if (!file.open(QIODevice::ReadOnly)) {
          result.Error = file.errorString();
          return Done(std::move(result));
        }
        TSha256 hash;
        QByteArray block(1 << 20, Qt::Uninitialized);
        const qint64 want = Length < 0 ? file.size() : Length;
        while (result.Length < want) {
          if (Stop.stop_requested())
            return;
          const qint64 n = file.read(block.data(), std::min<qint64>(block.size(), want - result.Length));
          if (n <= 0) {
            result.Error = n < 0 ? file.errorString() : QStringLiteral("the file is shorter than expected");
            return Done(std::move(result));
          }
          hash.Add(QByteArrayView(block.constData(), n));
          result.Length += n;
        }
        result.Hash = std::move(hash);
        Done(std::move(result));
      }) {}

namespace {

// Bytes a store's thread waits for before it takes them (fewer wake-ups),
// unless the stream is finished, and takes at most at a time.
constexpr uint64_t StoreBatch = 256 << 10;
constexpr uint64_t StoreBlock = 1 << 20;
constexpr uint64_t Ring = TFileStore::RingSize;
// A full ring must hold at least one batch, or Push would wait for room while the threads wait for
// bytes.
static_assert(StoreBatch <= Ring / 2 && StoreBlock <= Ring);

} // namespace

TFileStore::TFileStore(const QString& Path, qint64 From, TSha256 State, std::function<void(THashJob::TResult)> Done)
    : FDone(std::move(Done)), FFrom(From), FRing(new char[RingSize]), FFile(Path), FState(std::move(State)) {
  // Read and write: write alone would empty the file.
  if (!FFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered) || (From > 0 && !FFile.seek(From))) {
    // Both threads start all the same: each sees FFailed and ends, so the error arrives through
    // Done like a later one.
    FFailed = true;
    FResult.Error = FFile.errorString();
  }
  for (const TPart part : {Writer, Hasher})
    FThreads[part] = std::jthread([this, part](std::stop_token Stop) { Run(Stop, part); });
}

TFileStore::~TFileStore() {
  {
    const std::lock_guard lock(FLock);
    FFinished = true;
    // Checked in End under the same lock: Done may still be running while the threads are joined,
    // but cannot start afterwards.
    FQuiet = true;
  }
  FThreads[Hasher].request_stop();
  FMore.notify_all();
  // The writer ends after the bytes pushed: it is joined here, before the
  // threads' own ends would ask it to stop halfway (after Discard it has
  // stopped already).
  FThreads[Writer].join();
}

// Pushed bytes not yet written are dropped. A thread stopped this way skips End, so it does not
// count towards the report.
void TFileStore::Discard() {
  for (std::jthread& thread : FThreads)
    thread.request_stop();
}

// Blocks while the ring is full, and gives false once the store has failed. One caller at a time:
// the copy is made outside the lock, which works because the threads read only up to FPushed and
// room can only grow meanwhile.
bool TFileStore::Push(QByteArrayView Bytes) {
  while (!Bytes.isEmpty()) {
    uint64_t at = 0, room = 0;
    {
      std::unique_lock lock(FLock);
      FRoom.wait(lock, [&] { return FFailed || FPushed - Slowest() < Ring; });
      if (FFailed)
        return false;
      at = FPushed;
      room = Ring - (FPushed - Slowest());
    }
    const uint64_t offset = at % Ring;
    // A piece stops at the ring's end: with 100 bytes left there and room enough, 300 bytes go as
    // 100, then 200 at offset 0.
    const qsizetype n = static_cast<qsizetype>(std::min({room, static_cast<uint64_t>(Bytes.size()), Ring - offset}));
    std::memcpy(FRing.get() + offset, Bytes.data(), static_cast<size_t>(n));
    bool wake = false;
    {
      const std::lock_guard lock(FLock);
      FPushed += static_cast<uint64_t>(n);
      // A smaller rest wakes nobody; it waits for more bytes or for Finish.
      wake = FPushed - FTaken[Writer] >= StoreBatch || FPushed - FTaken[Hasher] >= StoreBatch;
    }
    if (wake)
      FMore.notify_all();
    Bytes = Bytes.sliced(n);
  }
  return true;
}

void TFileStore::Finish() {
  {
    const std::lock_guard lock(FLock);
    FFinished = true;
  }
  FMore.notify_all();
}

// Runs without the lock, since the file belongs to the writer thread and FState to the hasher. A
// short write counts as a failure.
bool TFileStore::Take(TPart Part, QByteArrayView Bytes) {
  if (Part == Hasher) {
    FState.Add(Bytes);
    return true;
  }
  if (FFile.write(Bytes.data(), Bytes.size()) == Bytes.size())
    return true;
  const std::lock_guard lock(FLock);
  FFailed = true;
  FResult.Error = FFile.errorString();
  return false;
}

// at is a running total and only its remainder by Ring is a place in the ring. With 300 KiB
// pushed, all of it is taken; the next round starts at 556 KiB, or at Finish with whatever is
// there.
void TFileStore::Run(const std::stop_token& Stop, TPart Part) {
  uint64_t at = 0;
  for (bool last = false; !last;) {
    uint64_t end = 0;
    {
      std::unique_lock lock(FLock);
      if (!FMore.wait(lock, Stop, [&] { return FFailed || FFinished || FPushed - at >= StoreBatch; }))
        return; // stopped
      if (FFailed)
        break;
      end = FPushed;
      // Read under the same lock as end, so that when last is true, end is the final total.
      last = FFinished;
    }
    while (at < end) {
      if (Stop.stop_requested())
        return;
      const uint64_t offset = at % Ring;
      const uint64_t n = std::min({end - at, Ring - offset, StoreBlock});
      if (!Take(Part, QByteArrayView(FRing.get() + offset, static_cast<qsizetype>(n)))) {
        // Push may be waiting for room and the hasher for bytes; neither would come now, so both
        // are woken to see FFailed.
        FRoom.notify_one();
        FMore.notify_all();
        return End(Part, at);
      }
      at += n;
      {
        // Published only after the bytes are used, because Push may then overwrite them.
        const std::lock_guard lock(FLock);
        FTaken[Part] = at;
      }
      FRoom.notify_one();
    }
  }
  End(Part, at);
}

void TFileStore::End(TPart Part, uint64_t At) {
  THashJob::TResult result;
  {
    const std::lock_guard lock(FLock);
    if (Part == Hasher && !FFailed) {
      FResult.Hash = std::move(FState);
      // Counts from the file's start: a store resumed at 1000 that took 500 bytes reports 1500.
      FResult.Length = FFrom + static_cast<qint64>(At);
    }
    if (++FEnded < 2 || FQuiet)
      return;
    result = std::move(FResult);
    // The hasher may have left its hash before the writer failed; a failed store must not report
    // one.
    if (FFailed)
      result.Hash.reset();
  }
  FDone(std::move(result));
}

namespace {

// The leading dot makes the files hidden, so PrunePartials has to list with QDir::Hidden.
const QString PartialPrefix = QStringLiteral(".quillon-partial-");
constexpr int PeerTagBytes = 8; // of the fingerprint, in the name

} // namespace

namespace {

// Name, or "name (2).ext", "name (3).ext"... whichever is not in Taken yet.
QString UniqueName(const QString& Name, std::set<QString>& Taken) {
  QString name = Name;
  const qsizetype slash = Name.lastIndexOf(QLatin1Char('/')) + 1;
  qsizetype dot = Name.lastIndexOf(QLatin1Char('.'));
  // A dot that starts the last part of the name is no extension: a second "src/.env" becomes
  // "src/.env (2)", a second "src/a.txt" becomes "src/a (2).txt".
  if (dot <= slash)
    dot = Name.size();
  for (int n = 2; Taken.contains(name); ++n)
    name = Name.left(dot) + QStringLiteral(" (%1)").arg(n) + Name.mid(dot);
  Taken.insert(name);
  return name;
}

} // namespace

std::vector<TBundleItem> ListBundle(const QStringList& Paths, int MaxFiles, QString& Error) {
  std::vector<TBundleItem> items;
  std::set<QString> taken;
  auto add = [&](const QFileInfo& File, const QString& Name) {
    // One file over the limit is still added, which is how the check after the loop notices the
    // excess. The size is that of now and may differ when the file is sent.
    items.push_back({File.filePath(), UniqueName(Name, taken), File.size()});
    return static_cast<int>(items.size()) <= MaxFiles;
  };
  for (const QString& path : Paths) {
    const QFileInfo info(path);
    if (info.isFile() && info.isReadable()) {
      if (!add(info, info.fileName()))
        break;
      continue;
    }
    if (!info.isDir() || !info.isReadable()) {
      Error = QStringLiteral("%1 cannot be read.").arg(path);
      return {};
    }
    const QString top = info.fileName().isEmpty() ? QStringLiteral("folder") : info.fileName();
    const QDir folder(info.filePath());
    // Regular files only: links are not followed (into the folder or out
    // of it), and sockets, pipes and devices are left out.
    QStringList found;
    QDirIterator it(folder.path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
      found << it.next();
    // The iterator promises no order; sorting makes the order of sending the same each time.
    found.sort();
    for (const QString& file : found)
      if (!add(QFileInfo(file), top + QLatin1Char('/') + folder.relativeFilePath(file)))
        break;
  }
  if (static_cast<int>(items.size()) > MaxFiles) {
    Error = QStringLiteral("More than %1 files cannot go at once.").arg(MaxFiles);
    return {};
  }
  if (items.empty())
    Error = QStringLiteral("There is no file to send in %1.").arg(Paths.join(QStringLiteral(", ")));
  return items;
}

// The same file offered again by the same peer gives the same name, so its part is found. The
// peer's tag stands readable in front for PrunePartials; the file's name enters only through the
// hash, so none of its characters reach the disk.
QString PartialName(QByteArrayView PeerFingerprint, QByteArrayView FileHash, qint64 Size, const QString& FileName) {
  TSha256 key;
  key.Add(PeerFingerprint);
  key.Add(QByteArray::number(Size));
  key.Add(FileHash);
  key.Add(FileName.toUtf8());
  return PartialPrefix + QString::fromLatin1(PeerFingerprint.first(std::min<qsizetype>(PeerTagBytes, PeerFingerprint.size()))
                                                 .toByteArray()
                                                 .toHex()) +
         QLatin1Char('-') + QString::fromLatin1(key.Digest().left(16).toHex());
}

void PrunePartials(const QString& Folder, QByteArrayView PeerFingerprint, const QString& Spared) {
  const QDir dir(Folder);
  const QString peer = PartialPrefix +
                       QString::fromLatin1(PeerFingerprint.first(std::min<qsizetype>(PeerTagBytes, PeerFingerprint.size()))
                                               .toByteArray()
                                               .toHex()) +
                       QLatin1Char('-');
  const QDateTime oldest = QDateTime::currentDateTime().addDays(-MaxPartialAgeDays);
  int kept = 0;
  // Newest first.
  for (const QFileInfo& f : dir.entryInfoList({PartialPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden, QDir::Time)) {
    if (f.absoluteFilePath() == QFileInfo(Spared).absoluteFilePath())
      continue;
    const bool ours = f.fileName().startsWith(peer);
    // Age counts for every peer's parts, the number only for this peer's. One place is left for
    // Spared: with a limit of 4, the three newest others stay.
    if (f.lastModified() < oldest || (ours && ++kept >= MaxPartialsPerPeer))
      QFile::remove(f.absoluteFilePath());
  }
}

// A part with bytes in it stays on disk to be resumed; an empty one is of no use.
TPartialFile::~TPartialFile() {
  if (FGone)
    return;
  FFile.close();
  if (FFile.size() == 0)
    FFile.remove();
}

// On failure FGone stays false, so the destructor still keeps the part. The rename works only
// within one file system.
bool TPartialFile::MoveTo(const QString& Saved) {
  if (!FFile.flush())
    return false;
  FFile.close();
  if (std::rename(QFile::encodeName(FFile.fileName()).constData(), QFile::encodeName(Saved).constData()) != 0)
    return false;
  FGone = true;
  return true;
}

void TPartialFile::Discard() {
  FFile.close();
  FFile.remove();
  FGone = true;
}

} // namespace share
