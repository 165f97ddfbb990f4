// TShareService's transfers, the receiving side: the chunks, the hash
// check at the end, the resume of an interrupted file and the bundles of
// several files; and the dispatch of every transfer frame, both ways. The
// offers and the user's answer are in share_offers.cpp.
#include "app/sharing/share_links.h"
#include "app/sharing/share_service.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace share;

namespace {

constexpr size_t MaxEndedBundles = 64; // ended bundles of one link whose late offers are declined
constexpr int MaxPictureSide = 16384;
constexpr qint64 MaxPictureAllocation = qint64(256) << 20;

// A picture from untrusted bytes: the size is read from the header and
// checked before any pixel memory is allocated.
QImage DecodePicture(const QByteArray& Bytes) {
  QBuffer buffer;
  buffer.setData(Bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > MaxPictureSide || size.height() > MaxPictureSide ||
      qint64(size.width()) * size.height() * 4 > MaxPictureAllocation)
    return {};
  return reader.read();
}

// Makes the folders of Relative below Root one by one, never through a
// symbolic link or anything else that is not a folder of its own.
bool MakeFolders(const QString& Root, const QString& Relative, QString& Error) {
  QString at = Root;
  for (const QString& part : Relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    at = QDir(at).filePath(part);
    const QFileInfo info(at);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
      Error = QStringLiteral("%1 is in the way of a received folder.").arg(at);
      return false;
    }
    if (!info.exists() && !QDir().mkdir(at)) {
      Error = QStringLiteral("The folder %1 could not be made.").arg(at);
      return false;
    }
  }
  return true;
}

// The folder part of a path inside a bundle ("" for a file at its top).
QString FolderOf(const QString& Path) {
  const qsizetype slash = Path.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : Path.left(slash);
}

} // namespace

// A declined, cancelled or failed transfer leaves no file behind; a file
// of a bundle takes its bundle with it.
void TShareService::FinishIncoming(TLink* L, uint32_t Remote, TReason Reason, const QString& Detail, bool TellPeer) {
  auto it = L->In.find(Remote);
  if (it == L->In.end())
    return;
  const uint32_t local = it->second->Local;
  const uint32_t bundle = it->second->Bundle;
  if (it->second->Store)
    it->second->Store->Discard();
  it->second->Store.reset(); // writes no more
  if (it->second->Part)
    it->second->Part->Discard();
  L->In.erase(it);
  if (TellPeer) {
    TFrame f;
    f.Type = Reason == TReason::Declined || Reason == TReason::TooLarge ? TFrameType::Decline : TFrameType::Cancel;
    f.Transfer = f.Type == TFrameType::Cancel ? Remote | ReceiverBit : Remote;
    f.Reason = Reason;
    Send(L, f);
  }
  if (bundle)
    return EndInBundle(L, bundle, Reason, Detail, TellPeer);
  Finished(local, Reason, Detail);
}

// The files a bundle stored stay; the one under way does not.
void TShareService::EndInBundle(TLink* L, uint32_t Bundle, TReason Reason, const QString& Detail, bool TellPeer) {
  const auto b = L->InBundles.find(Bundle);
  if (b == L->InBundles.end())
    return;
  const uint32_t local = b->second->Local;
  ForgetInBundle(L, b);
  std::vector<uint32_t> files;
  for (const auto& [remote, in] : L->In)
    if (in->Bundle == Bundle)
      files.push_back(remote);
  for (const uint32_t remote : files)
    FinishIncoming(L, remote, Reason, Detail, TellPeer);
  if (files.empty() && TellPeer) {
    // Between two files: the sender hears it by the bundle's number.
    TFrame cancel;
    cancel.Type = TFrameType::Cancel;
    cancel.Transfer = Bundle | ReceiverBit;
    cancel.Reason = Reason;
    Send(L, cancel);
  }
  Finished(local, Reason, Detail);
}

// A bundle that ended, completed or not: later offers under its number,
// already on their way or from a sender that does not keep to its count,
// are declined without a word.
void TShareService::ForgetInBundle(TLink* L, std::map<uint32_t, std::unique_ptr<TInBundle>>::iterator B) {
  L->EndedBundles.push_back(B->first);
  if (L->EndedBundles.size() > MaxEndedBundles)
    L->EndedBundles.pop_front();
  L->InBundles.erase(B);
}

void TShareService::InProgress(TLink* L, TIncoming& In) {
  const auto b = L->InBundles.find(In.Bundle);
  if (b == L->InBundles.end())
    return Progress(In.Local, In.Permille, In.Received, In.Size);
  TInBundle& bundle = *b->second;
  Progress(bundle.Local, bundle.Permille, bundle.Done + In.Received, static_cast<qint64>(bundle.Size));
}

void TShareService::HandleTransfer(TLink* L, TFrame& F) {
  const bool fromReceiver = (F.Transfer & ReceiverBit) != 0;
  const uint32_t number = F.Transfer & ~ReceiverBit;
  switch (F.Type) {
  case TFrameType::Offer:
    if (L->In.contains(number))
      return CloseLink(L);
    return F.Kind == TResourceKind::Picture ? PictureOffer(L, F) : FileOffer(L, F);
  case TFrameType::Chunk:
    return ReceiveChunk(L, F.Transfer, F.Data);
  case TFrameType::Done:
    if (fromReceiver) {
      auto it = L->Out.find(number);
      if (it != L->Out.end() && it->second->AllSent)
        FinishOutgoing(L, number, TReason::None, {}, false);
      return;
    } else {
      auto it = L->In.find(number);
      if (it == L->In.end() || !it->second->Receiving)
        return;
      if (it->second->Received != it->second->Size)
        return FinishIncoming(L, number, TReason::Failed, QStringLiteral("The transfer ended early."), true);
      return CompleteIncoming(L, *it->second);
    }
  case TFrameType::Accept: {
    auto it = L->Out.find(number);
    if (it == L->Out.end() || !it->second->Offered || it->second->Accepted || it->second->Hashing)
      return;
    TOutgoing& o = *it->second;
    if (F.Offset == 0) {
      // From the start (also when offered again on another link).
      if (o.File && !o.File->seek(0))
        return FinishOutgoing(L, number, TReason::Failed,
                              QStringLiteral("The file could not be read: %1").arg(o.File->errorString()), true);
      o.Accepted = true;
      return Pump(L);
    }
    // The receiver has a first part: it goes on from there when that part
    // hashes as ours does. A part it cannot have starts over.
    if (o.Kind != TResourceKind::File || F.Offset > static_cast<uint64_t>(o.Size) || F.Hash.size() != HashSize)
      return StartFrom(L, o, 0);
    o.ResumeAt = static_cast<qint64>(F.Offset);
    o.ResumeHash = F.Hash;
    if (o.ResumeAt == o.Size)
      return StartFrom(L, o, SameBytes(o.ResumeHash, o.Hash) ? o.Size : 0);
    o.Job = ++FLastJob;
    o.Hashing = std::make_unique<THashJob>(o.Path, o.ResumeAt, HashDone(o.Job));
    return;
  }
  case TFrameType::Start: {
    auto it = L->In.find(number);
    if (fromReceiver || it == L->In.end() || it->second->Proposed < 0)
      return CloseLink(L); // an answer to no proposal
    return Restart(L, *it->second, F.Offset);
  }
  case TFrameType::Decline:
    return ReceiverStopped(L, number, F.Reason == TReason::None ? TReason::Declined : F.Reason);
  case TFrameType::Cancel:
    if (fromReceiver)
      return ReceiverStopped(L, number, F.Reason == TReason::None ? TReason::Cancelled : F.Reason);
    // The sender ended a bundle between two files.
    if (!L->In.contains(number) && L->InBundles.contains(number))
      return EndInBundle(L, number, F.Reason == TReason::None ? TReason::Cancelled : F.Reason, {}, false);
    if (auto it = L->In.find(number); it != L->In.end() && it->second->Kind == TResourceKind::Picture) {
      TShareEvent e;
      e.Kind = TShareEvent::TKind::PictureFailed;
      e.Description = it->second->Description;
      emit Event(e);
    }
    return FinishIncoming(L, number, F.Reason == TReason::None ? TReason::Cancelled : F.Reason, {}, false);
  default:
    return CloseLink(L); // handshake frames on a paired link
  }
}

// The receiver stopped a file we send, or a bundle between two files.
void TShareService::ReceiverStopped(TLink* L, uint32_t Number, TReason Reason) {
  if (L->Out.contains(Number))
    return FinishOutgoing(L, Number, Reason, {}, false);
  if (!L->OutBundles.contains(Number))
    return;
  const auto current = std::find_if(L->Out.begin(), L->Out.end(), [&](const auto& O) { return O.second->Bundle == Number; });
  if (current != L->Out.end())
    L->Out.erase(current);
  EndOutBundle(L, Number, Reason, {});
}

// The sender's answer to a proposal to go on from Proposed: chunks come
// from there, or from the start when its first part hashes otherwise.
void TShareService::Restart(TLink* L, TIncoming& In, uint64_t Offset) {
  const qint64 proposed = std::exchange(In.Proposed, -1);
  if (Offset == static_cast<uint64_t>(proposed))
    return StartReceiving(In);
  if (Offset != 0)
    return FinishIncoming(L, In.Remote, TReason::Failed, QStringLiteral("The sender went on from a place not proposed."), true);
  if (!In.Part->Truncate())
    return FinishIncoming(L, In.Remote, TReason::Failed,
                          QStringLiteral("The file could not be written: %1").arg(In.Part->Error()), true);
  In.Sum = TSha256();
  In.Received = 0;
  StartReceiving(In);
  InProgress(L, In);
}

// Chunks may come: a file's go to a store that writes them after the
// bytes the file holds and hashes them on from those bytes' state.
void TShareService::StartReceiving(TIncoming& In) {
  In.Receiving = true;
  if (!In.Part)
    return;
  In.Job = ++FLastJob;
  In.Store = std::make_unique<TFileStore>(In.Part->Path(), In.Received, In.Sum, HashDone(In.Job));
}

void TShareService::ReceiveChunk(TLink* L, uint32_t Transfer, QByteArrayView Data) {
  auto it = L->In.find(Transfer & ~ReceiverBit);
  if (it == L->In.end() || !it->second->Receiving)
    return CloseLink(L); // bytes nobody asked for
  TIncoming& i = *it->second;
  if (Data.size() > i.Size - i.Received) {
    FinishIncoming(L, i.Remote, TReason::Failed, QStringLiteral("The sender sent more than it announced."), true);
    return CloseLink(L);
  }
  if (i.Store) {
    // Written and hashed on the store's threads while this one reads the
    // next chunks. A write that failed ends the transfer when the store
    // reports it.
    if (!i.Store->Push(Data))
      return;
  } else {
    i.Memory.append(Data);
  }
  i.Received += Data.size();
  InProgress(L, i);
}

// All bytes came: a picture is decoded, a file waits for the hash of its
// last bytes (IncomingStored). Nothing more may come for it.
void TShareService::CompleteIncoming(TLink* L, TIncoming& In) {
  const uint32_t remote = In.Remote;
  In.Receiving = false;
  if (In.Kind == TResourceKind::File) {
    if (!In.Store)
      return FinishIncoming(L, remote, TReason::Failed, QStringLiteral("The file was not stored."), true);
    return In.Store->Finish();
  }
  const QImage picture = DecodePicture(In.Memory);
  TShareEvent e;
  e.Kind = picture.isNull() ? TShareEvent::TKind::PictureFailed : TShareEvent::TKind::PictureReceived;
  e.Description = In.Description;
  e.Picture = picture;
  emit Event(e);
  if (picture.isNull())
    return FinishIncoming(L, remote, TReason::Failed, QStringLiteral("The picture could not be read."), true);
  Delivered(L, In, {});
}

// A file's bytes, stored and hashed: the file takes its name when they
// match the offered SHA-256. Also a store that ended early, when the file
// could not be written.
void TShareService::IncomingStored(TLink* L, TIncoming& In, THashJob::TResult& R) {
  const uint32_t remote = In.Remote;
  if (!R.Hash)
    return FinishIncoming(L, remote, TReason::Failed, QStringLiteral("The file could not be written: %1").arg(R.Error), true);
  if (In.Receiving || R.Length != In.Size || !SameBytes(R.Hash->Digest(), In.Hash))
    return FinishIncoming(L, remote, TReason::Mismatch,
                          QStringLiteral("The received bytes do not match the file's SHA-256; nothing was kept."), true);
  QString error;
  if (!MakeFolders(FConfig.ReceiveFolder, FolderOf(In.FileName), error))
    return FinishIncoming(L, remote, TReason::Failed, error, true);
  const QString saved = QDir(FConfig.ReceiveFolder).filePath(In.FileName);
  // The whole file is there: it takes its name, replacing an older file
  // of that name.
  if (!In.Part->MoveTo(saved))
    return FinishIncoming(L, remote, TReason::Failed,
                          QStringLiteral("%1 could not be saved: %2").arg(saved, QString::fromLocal8Bit(std::strerror(errno))),
                          true);
  Delivered(L, In, saved);
}

// The sender hears that the resource is stored; a bundle counts it.
void TShareService::Delivered(TLink* L, TIncoming& In, const QString& Saved) {
  const uint32_t remote = In.Remote;
  const uint32_t local = In.Local;
  const uint32_t bundle = In.Bundle;
  const qint64 size = In.Size;
  L->In.erase(remote);
  TFrame done;
  done.Type = TFrameType::Done;
  done.Transfer = remote | ReceiverBit;
  Send(L, done);
  const auto b = L->InBundles.find(bundle);
  if (b == L->InBundles.end())
    return Finished(local, TReason::None, {}, Saved);
  TInBundle& all = *b->second;
  ++all.Stored;
  all.Done += size;
  if (all.Stored < all.Files)
    return;
  const QString where = all.Files == 1 ? Saved
                        : all.Folder   ? QDir(FConfig.ReceiveFolder).filePath(all.Name)
                                       : FConfig.ReceiveFolder;
  ForgetInBundle(L, b);
  Finished(local, TReason::None, {}, where);
}

// Answers an offer: from the start, or, with Offset, proposes to go on
// after the bytes the receiver has, whose SHA-256 is Hash; the sender's
// Start answers that.
void TShareService::SendAccept(TLink* L, TIncoming& In, qint64 Offset, const QByteArray& Hash) {
  TFrame answer;
  answer.Type = TFrameType::Accept;
  answer.Transfer = In.Remote;
  answer.Offset = static_cast<uint64_t>(Offset);
  answer.Hash = Hash;
  Send(L, answer);
  In.Received = Offset;
  if (Offset == 0)
    return StartReceiving(In);
  In.Proposed = Offset;
  InProgress(L, In);
}

bool TShareService::PartialInUse(const QString& Path) const {
  for (const auto& link : FLinks)
    for (const auto& [number, in] : link->In)
      if (in->Part && in->Part->Path() == Path)
        return true;
  return false;
}

// The file goes to its partial file, named after the sender and the file:
// one an interrupted transfer left there is hashed on a worker and
// proposed to the sender; else it starts empty.
void TShareService::AcceptFile(TLink* L, TIncoming& In) {
  const QString folder = FConfig.ReceiveFolder;
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(PartialName(L->PeerFingerprint, In.Hash, In.Size, In.FileName));
  if (PartialInUse(path))
    return FinishIncoming(L, In.Remote, TReason::Failed, QStringLiteral("The same file is already coming from this device."),
                          true);
  PrunePartials(folder, L->PeerFingerprint, path);
  auto part = std::make_unique<TPartialFile>(path);
  if (!part->Open())
    return FinishIncoming(L, In.Remote, TReason::Failed,
                          QStringLiteral("The receive folder %1 cannot be written: %2").arg(folder, part->Error()), true);
  In.Part = std::move(part);
  const qint64 have = In.Part->Size();
  if (have > In.Size && !In.Part->Truncate())
    return FinishIncoming(L, In.Remote, TReason::Failed,
                          QStringLiteral("The file could not be written: %1").arg(In.Part->Error()), true);
  if (have == 0 || have > In.Size)
    return SendAccept(L, In, 0, {});
  In.Job = ++FLastJob;
  In.Hashing = std::make_unique<THashJob>(path, have, HashDone(In.Job));
}

void TShareService::CancelTransfer(uint32_t Transfer) {
  for (auto& link : FLinks) {
    if (link->Dead)
      continue;
    TLink* l = link.get();
    if (l->OutBundles.contains(Transfer)) {
      for (auto& [number, out] : l->Out)
        if (out->Bundle == Transfer)
          return FinishOutgoing(l, number, TReason::Cancelled, {}, true);
      return EndOutBundle(l, Transfer, TReason::Cancelled, {});
    }
    if (l->Out.contains(Transfer))
      return FinishOutgoing(l, Transfer, TReason::Cancelled, {}, true);
    for (auto& [remote, bundle] : l->InBundles)
      if (bundle->Local == Transfer)
        return EndInBundle(l, remote, TReason::Cancelled, {}, true);
    for (auto& [remote, in] : l->In)
      if (in->Local == Transfer)
        return FinishIncoming(l, remote, TReason::Cancelled, {}, true);
  }
}
