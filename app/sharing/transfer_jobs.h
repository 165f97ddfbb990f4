// What file transfers need besides the link: SHA-256 over OpenSSL, a file
// hashed on a thread of its own (so that the sharing thread never reads a
// large file through), and the receive folder's partial files, kept when a
// transfer is interrupted so that the same file from the same sender
// resumes where it stopped.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct evp_md_ctx_st; // OpenSSL's EVP_MD_CTX

namespace share {

// SHA-256 of the bytes added so far; a copy goes on from the same state.
class TSha256 {
public:
  TSha256();
  TSha256(const TSha256& Other);
  TSha256& operator=(const TSha256& Other);
  TSha256(TSha256&&) noexcept = default;
  TSha256& operator=(TSha256&&) noexcept = default;
  ~TSha256() = default;

  void Add(QByteArrayView Bytes);
  // The digest of the bytes so far (HashSize bytes); adding may go on.
  QByteArray Digest() const;

private:
  struct TFree {
    void operator()(evp_md_ctx_st* Context) const;
  };
  std::unique_ptr<evp_md_ctx_st, TFree> FContext;
};

// Hashes the first Length bytes of the file at Path (all of it when Length
// is negative) on a thread of its own, and calls Done there with the state
// after them. Destroying the job stops the thread at its next block and
// waits for it; Done is then not called.
class THashJob {
public:
  struct TResult {
    std::optional<TSha256> Hash; // none when the file could not be read that far
    qint64 Length = 0;           // bytes hashed
    QString Error;
  };
  THashJob(QString Path, qint64 Length, std::function<void(TResult)> Done);
  THashJob(const THashJob&) = delete;
  THashJob& operator=(const THashJob&) = delete;

private:
  std::jthread FThread;
};

// Stores a received file's bytes and hashes them on two threads of its
// own, so that the thread that reads the link only copies them in: one
// writes them to the file, the other hashes them, both from a ring of
// RingSize bytes that Push fills. Push waits while the ring is full (the
// disk or the hash is behind), as a write to the file would. Finish says no
// more bytes come: once all are written and hashed, Done is called on one
// of the two threads with the SHA-256 state after them, or without one and
// with Error when the file could not be written. Destroying the store
// stops hashing and waits for the bytes pushed to be written, so that an
// interrupted transfer keeps what it received (Discard first drops them);
// Done is then not called.
class TFileStore {
public:
  static constexpr qsizetype RingSize = 4 << 20;
  // Writes the file at Path from From on; hashing goes on from State, the
  // hash of its first From bytes.
  TFileStore(const QString& Path, qint64 From, TSha256 State, std::function<void(THashJob::TResult)> Done);
  TFileStore(const TFileStore&) = delete;
  TFileStore& operator=(const TFileStore&) = delete;
  ~TFileStore();

  // False once writing failed (Done tells why); the bytes are dropped then.
  bool Push(QByteArrayView Bytes);
  void Finish();
  // Stops both threads at their next block: the file is not wanted.
  void Discard();

private:
  enum TPart { Writer = 0, Hasher = 1 };
  void Run(const std::stop_token& Stop, TPart Part);
  // Writes or hashes Bytes on Part's thread; false when writing failed.
  bool Take(TPart Part, QByteArrayView Bytes);
  // Part's thread is done, after At bytes; the last of the two calls Done.
  void End(TPart Part, uint64_t At);
  uint64_t Slowest() const { return std::min(FTaken[Writer], FTaken[Hasher]); }

  const std::function<void(THashJob::TResult)> FDone; // set before the threads start; called on one of them
  const qint64 FFrom;
  // Bytes [Slowest(), FPushed) of the stream, at their offset modulo
  // RingSize: written by Push before FPushed covers them, read by the
  // threads before FTaken does; each side touches only its own span.
  std::unique_ptr<char[]> FRing;
  QFile FFile;    // the writer's thread only (opened before it starts)
  TSha256 FState; // the hasher's thread only
  std::mutex FLock;
  std::condition_variable_any FMore; // FPushed, FFinished, FFailed and the stop request, for the threads
  std::condition_variable FRoom;     // FTaken and FFailed, for Push
  uint64_t FPushed = 0;              // guarded by FLock: bytes pushed
  uint64_t FTaken[2] = {0, 0};       // guarded by FLock: bytes written, hashed
  bool FFinished = false;            // guarded by FLock: no bytes come after FPushed
  bool FFailed = false;              // guarded by FLock: writing failed
  int FEnded = 0;                    // guarded by FLock: threads done with their bytes
  bool FQuiet = false;               // guarded by FLock: being destroyed, Done is not called
  THashJob::TResult FResult;         // guarded by FLock: filled by both threads, given to Done by the last
  std::jthread FThreads[2];          // last: started once the rest is set, stopped and joined first
};

// A file of a bundle to send, and what the receiver is told it is: its
// name, or its path below the folder's parent.
struct TBundleItem {
  QString Path;
  QString Name;
  qint64 Size = 0;
};
// The files to send for Paths: a file by its name, the files under a
// folder (without symbolic links) by their paths from the folder's name
// on, each name once. Empty with Error set when a path cannot be read,
// nothing is there to send, or there are more than MaxFiles.
std::vector<TBundleItem> ListBundle(const QStringList& Paths, int MaxFiles, QString& Error);

// A partial file: at most this many a sender, and none older than this.
inline constexpr int MaxPartialsPerPeer = 4;
inline constexpr int MaxPartialAgeDays = 7;

// The hidden name a file from a sender is received under: the start of the
// sender's certificate fingerprint, then a digest of that fingerprint, the
// file's size, SHA-256 and name.
QString PartialName(QByteArrayView PeerFingerprint, QByteArrayView FileHash, qint64 Size, const QString& FileName);
// Removes the partial files in Folder older than MaxPartialAgeDays, and of
// the sender with PeerFingerprint all but the newest MaxPartialsPerPeer - 1
// apart from Spared (the one about to be used).
void PrunePartials(const QString& Folder, QByteArrayView PeerFingerprint, const QString& Spared);

// The file a transfer is received into. Dropped, it stays when it holds
// bytes (an interrupted transfer resumes from them) unless Discard was
// called; MoveTo gives it its final name.
class TPartialFile {
public:
  explicit TPartialFile(const QString& Path) : FFile(Path) {}
  TPartialFile(const TPartialFile&) = delete;
  TPartialFile& operator=(const TPartialFile&) = delete;
  ~TPartialFile();

  bool Open() { return FFile.open(QIODevice::ReadWrite); }
  QString Path() const { return FFile.fileName(); }
  QString Error() const { return FFile.errorString(); }
  qint64 Size() const { return FFile.size(); }
  // Goes on after the bytes there are, or starts over empty.
  bool Append() { return FFile.seek(FFile.size()); }
  bool Truncate() { return FFile.resize(0) && FFile.seek(0); }
  // Renames the whole file to Saved (replacing a file of that name); errno
  // says why when it fails.
  bool MoveTo(const QString& Saved);
  // Removes the file now and for good.
  void Discard();

private:
  QFile FFile;
  bool FGone = false; // moved or discarded
};

} // namespace share
