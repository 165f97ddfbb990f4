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

#include <cstdint>
#include <functional>
#include <memory>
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
  bool Write(QByteArrayView Bytes) { return FFile.write(Bytes.data(), Bytes.size()) == Bytes.size(); }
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
