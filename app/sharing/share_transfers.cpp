// TShareService's transfers: offers and their answers, the chunks both
// ways, the hash check at the end and the resume of an interrupted file.
#include "app/sharing/share_links.h"
#include "app/sharing/share_service.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace share;

namespace {

// Bytes queued on a link before the sender waits: a few chunks, so that
// the bytes are still in the processor's cache when the socket takes them;
// the kernel's socket buffer holds the rest.
constexpr qint64 WriteBufferLimit = 512 << 10;
constexpr int MaxWaitingOffers = 8;          // files of one link waiting for the user
constexpr int MaxPicturesInFlight = 2;       // pictures of one link being received
constexpr int MaxPictureSide = 16384;
constexpr qint64 MaxPictureAllocation = qint64(256) << 20;

QString Describe(TReason R) {
  switch (R) {
  case TReason::None: return {};
  case TReason::NoPassword: return QStringLiteral("no pairing password is set");
  case TReason::OtherManager: return QStringLiteral("another kind of application");
  case TReason::WrongPassword: return QStringLiteral("the pairing password does not match");
  case TReason::RetryLater: return QStringLiteral("too many failed attempts; try again later");
  case TReason::Declined: return QStringLiteral("declined by the user");
  case TReason::TooLarge: return QStringLiteral("larger than the receiver accepts");
  case TReason::Failed: return QStringLiteral("the transfer failed");
  case TReason::Cancelled: return QStringLiteral("cancelled");
  case TReason::OtherVersion: return QStringLiteral("the other device speaks another version of sharing");
  case TReason::Blocked: return QStringLiteral("blocked after failed pairing attempts");
  case TReason::Paused: return QStringLiteral("pairing is paused after too many failed attempts");
  case TReason::OtherCertificate: return QStringLiteral("the other device presented another certificate");
  case TReason::Mismatch: return QStringLiteral("the received bytes do not match the file's SHA-256");
  }
  return {};
}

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

} // namespace

void TShareService::Progress(uint32_t Transfer, int& LastPermille, qint64 Done, qint64 Total) {
  const int permille = Total > 0 ? static_cast<int>(Done * 1000 / Total) : 1000;
  if (permille != LastPermille) {
    LastPermille = permille;
    emit TransferProgress(Transfer, Done, Total);
  }
}

// --- hashing on workers ------------------------------------------------------------

// What a worker calls when its file is hashed: the result is queued under
// the lock, and the service takes it on its own thread.
std::function<void(THashJob::TResult)> TShareService::HashDone(uint64_t Job) {
  return [this, Job](THashJob::TResult R) {
    {
      const std::lock_guard lock(FHashedLock);
      FHashed.emplace_back(Job, std::move(R));
    }
    // By name: Qt makes the queued call itself, so the only hand-over our
    // code makes is the lock above, which the thread checker sees.
    QMetaObject::invokeMethod(this, "TakeHashed", Qt::QueuedConnection);
  };
}

void TShareService::TakeHashed() {
  std::vector<std::pair<uint64_t, THashJob::TResult>> results;
  {
    const std::lock_guard lock(FHashedLock);
    results.swap(FHashed);
  }
  for (auto& [job, result] : results)
    Hashed(job, result);
}

// A job whose transfer is gone meanwhile finds nothing.
void TShareService::Hashed(uint64_t Job, THashJob::TResult& R) {
  for (auto& link : FLinks) {
    if (link->Dead)
      continue;
    for (auto& [number, out] : link->Out)
      if (out->Job == Job && out->Hashing) {
        out->Hashing.reset(); // its thread has ended with this call
        return OutgoingHashed(link.get(), *out, R);
      }
    for (auto& [number, in] : link->In)
      if (in->Job == Job && in->Hashing) {
        in->Hashing.reset();
        return IncomingHashed(link.get(), *in, R);
      }
  }
}

// The whole file, for the offer; or its first part, against the part the
// receiver proposed to go on from.
void TShareService::OutgoingHashed(TLink* L, TOutgoing& O, THashJob::TResult& R) {
  if (!O.Offered) {
    if (!R.Hash || R.Length != O.Size)
      return FinishOutgoing(L, O.Id, TReason::Failed,
                            QStringLiteral("The file could not be read: %1")
                                .arg(R.Error.isEmpty() ? QStringLiteral("it changed while it was read") : R.Error),
                            false);
    O.Hash = R.Hash->Digest();
    TFrame offer;
    offer.Type = TFrameType::Offer;
    offer.Transfer = O.Id;
    offer.Kind = TResourceKind::File;
    offer.Size = static_cast<uint64_t>(O.Size);
    offer.Hash = O.Hash;
    offer.Description = O.Description;
    offer.FileName = FileNamePart(O.Path);
    Send(L, offer);
    O.Offered = true;
    return;
  }
  const bool same = R.Hash && R.Length == O.ResumeAt && SameBytes(R.Hash->Digest(), O.ResumeHash);
  StartFrom(L, O, same ? O.ResumeAt : 0);
}

// The receiver's part of an interrupted transfer, hashed: proposed to the
// sender. A part that cannot be read is started over.
void TShareService::IncomingHashed(TLink* L, TIncoming& In, THashJob::TResult& R) {
  if (R.Hash && R.Length == In.Part->Size() && In.Part->Append()) {
    In.Sum = *R.Hash;
    return SendAccept(L, In, R.Length, R.Hash->Digest());
  }
  if (!In.Part->Truncate())
    return FinishIncoming(L, In.Remote, TReason::Failed,
                          QStringLiteral("The file could not be written: %1").arg(In.Part->Error()), true);
  SendAccept(L, In, 0, {});
}

// --- sending ----------------------------------------------------------------------

void TShareService::SendPicture(uint32_t Transfer, const QByteArray& ManagerId, const QString& Description,
                                const QImage& Picture) {
  auto out = std::make_unique<TOutgoing>();
  out->Id = Transfer;
  out->Kind = TResourceKind::Picture;
  QBuffer buffer(&out->Memory);
  buffer.open(QIODevice::WriteOnly);
  if (Picture.isNull() || !Picture.save(&buffer, "PNG")) {
    emit TransferFinished(Transfer, int(TReason::Failed), QStringLiteral("The picture could not be encoded."), {});
    return;
  }
  out->Size = out->Memory.size();
  TLink* l = PairedLink(ManagerId);
  if (!l) {
    emit TransferFinished(Transfer, int(TReason::Failed), QStringLiteral("The user is not connected."), {});
    return;
  }
  TFrame offer;
  offer.Type = TFrameType::Offer;
  offer.Transfer = Transfer;
  offer.Kind = TResourceKind::Picture;
  offer.Size = static_cast<uint64_t>(out->Size);
  offer.Description = Description;
  Send(l, offer);
  out->Offered = true;
  l->Out[Transfer] = std::move(out);
}

// The offer names the file's SHA-256, so the file is read through on a
// worker first; the offer goes out when it is done.
void TShareService::SendFile(uint32_t Transfer, const QByteArray& ManagerId, const QString& Path,
                             const QString& Description) {
  TLink* l = PairedLink(ManagerId);
  if (!l) {
    emit TransferFinished(Transfer, int(TReason::Failed), QStringLiteral("The user is not connected."), {});
    return;
  }
  auto out = std::make_unique<TOutgoing>();
  out->Id = Transfer;
  out->Kind = TResourceKind::File;
  out->Path = Path;
  out->Description = Description;
  out->File = std::make_unique<QFile>(Path);
  if (!out->File->open(QIODevice::ReadOnly)) {
    emit TransferFinished(Transfer, int(TReason::Failed), out->File->errorString(), {});
    return;
  }
  out->Size = out->File->size();
  out->Job = ++FLastJob;
  out->Hashing = std::make_unique<THashJob>(Path, -1, HashDone(out->Job));
  l->Out[Transfer] = std::move(out);
}

// Tells the receiver where the chunks start (where it proposed, or 0) and
// sends them from there.
void TShareService::StartFrom(TLink* L, TOutgoing& O, qint64 Offset) {
  TFrame start;
  start.Type = TFrameType::Start;
  start.Transfer = O.Id;
  start.Offset = static_cast<uint64_t>(Offset);
  Send(L, start);
  if (O.File && !O.File->seek(Offset))
    return FinishOutgoing(L, O.Id, TReason::Failed, QStringLiteral("The file could not be read: %1").arg(O.File->errorString()),
                          true);
  O.Sent = Offset;
  O.Accepted = true;
  Progress(O.Id, O.Permille, O.Sent, O.Size);
  Pump(L);
}

// Writes chunks of the accepted transfers while the link's write buffer
// has room; the rest follows as the socket drains.
void TShareService::Pump(TLink* L) {
  if (L->Dead || L->State != TLink::Linked)
    return;
  for (auto it = L->Out.begin(); it != L->Out.end();) {
    TOutgoing& o = *it->second;
    ++it; // FinishOutgoing may erase o
    if (!o.Accepted || o.AllSent)
      continue;
    while (o.Sent < o.Size && L->Socket->bytesToWrite() + L->Socket->encryptedBytesToWrite() < WriteBufferLimit) {
      const qint64 n = std::min<qint64>(ChunkSize, o.Size - o.Sent);
      if (o.File) {
        // The file's bytes are read straight into the frame.
        QByteArray frame = BuildChunk(o.Id, {});
        const qsizetype header = frame.size();
        frame.resize(header + n);
        qToBigEndian(static_cast<uint32_t>(frame.size() - 4), frame.data());
        if (o.File->read(frame.data() + header, n) != n) {
          FinishOutgoing(L, o.Id, TReason::Failed,
                         QStringLiteral("The file could not be read: %1").arg(o.File->errorString()), true);
          break;
        }
        L->Socket->write(frame);
      } else {
        L->Socket->write(BuildChunk(o.Id, QByteArrayView(o.Memory).sliced(o.Sent, n)));
      }
      o.Sent += n;
      Progress(o.Id, o.Permille, o.Sent, o.Size);
    }
    if (L->Out.contains(o.Id) && o.Sent == o.Size) {
      o.AllSent = true;
      TFrame done;
      done.Type = TFrameType::Done;
      done.Transfer = o.Id;
      Send(L, done);
    }
  }
}

void TShareService::FinishOutgoing(TLink* L, uint32_t Transfer, TReason Reason, const QString& Detail, bool TellPeer) {
  auto it = L->Out.find(Transfer);
  if (it == L->Out.end())
    return;
  const bool offered = it->second->Offered;
  L->Out.erase(it); // a hash job under way stops with it
  if (TellPeer && offered) {
    TFrame cancel;
    cancel.Type = TFrameType::Cancel;
    cancel.Transfer = Transfer;
    cancel.Reason = Reason;
    Send(L, cancel);
  }
  emit TransferFinished(Transfer, int(Reason), Detail.isEmpty() ? Describe(Reason) : Detail, {});
}

// --- receiving --------------------------------------------------------------------

// A declined, cancelled or failed transfer leaves no file behind.
void TShareService::FinishIncoming(TLink* L, uint32_t Remote, TReason Reason, const QString& Detail, bool TellPeer) {
  auto it = L->In.find(Remote);
  if (it == L->In.end())
    return;
  const uint32_t local = it->second->Local;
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
  emit TransferFinished(local, int(Reason), Detail.isEmpty() ? Describe(Reason) : Detail, {});
}

void TShareService::HandleTransfer(TLink* L, TFrame& F) {
  const bool fromReceiver = (F.Transfer & ReceiverBit) != 0;
  const uint32_t number = F.Transfer & ~ReceiverBit;
  switch (F.Type) {
  case TFrameType::Offer: {
    if (L->In.contains(number))
      return CloseLink(L);
    const QString name = SafeReceivedName(F.FileName);
    const bool picture = F.Kind == TResourceKind::Picture;
    const int64_t limit = picture ? FConfig.MaxPictureBytes : FConfig.Settings.MaxFileSize;
    const auto waiting = std::count_if(L->In.begin(), L->In.end(), [](const auto& I) { return !I.second->Accepted; });
    // Pictures are held in memory until whole: a peer gets a few at a
    // time, within one picture's limit in all.
    int pictures = 0;
    uint64_t pictureBytes = 0;
    for (const auto& [n, in] : L->In)
      if (in->Kind == TResourceKind::Picture) {
        ++pictures;
        pictureBytes += static_cast<uint64_t>(in->Size);
      }
    const bool crowded = waiting >= MaxWaitingOffers ||
                         (picture && (pictures >= MaxPicturesInFlight || pictureBytes + F.Size > static_cast<uint64_t>(limit)));
    TFrame answer;
    answer.Transfer = number;
    // The description names the kind and a file comes with its SHA-256;
    // an offer that says otherwise, or one over the limits, is refused
    // before any byte moves.
    const bool wellFormed = KindOfDescription(F.Description) == (picture ? TDescriptionKind::Picture : TDescriptionKind::File) &&
                            (picture || F.Hash.size() == HashSize);
    if (!wellFormed || F.Size > static_cast<uint64_t>(limit) || crowded) {
      answer.Type = TFrameType::Decline;
      answer.Reason = wellFormed && !crowded ? TReason::TooLarge : TReason::Failed;
      Send(L, answer);
      if (picture)
        emit PictureFailed(F.Description);
      else if (answer.Reason == TReason::TooLarge)
        emit FileRefused(F.Description, name, static_cast<qint64>(std::min<uint64_t>(F.Size, INT64_MAX)));
      return;
    }
    auto in = std::make_unique<TIncoming>();
    in->Local = NewTransferId();
    in->Remote = number;
    in->Kind = F.Kind;
    in->Size = static_cast<qint64>(F.Size);
    in->Hash = F.Hash;
    in->Description = F.Description;
    in->FileName = name;
    TIncoming& i = *in;
    L->In[number] = std::move(in);
    if (picture) {
      i.Accepted = true;
      i.Memory.reserve(std::min<qint64>(i.Size, 1 << 20)); // grows with what actually comes
      SendAccept(L, i, 0, {});
    } else {
      emit FileOffered(i.Local, i.Description, i.FileName, i.Size);
    }
    return;
  }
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
    return FinishOutgoing(L, number, F.Reason == TReason::None ? TReason::Declined : F.Reason, {}, false);
  case TFrameType::Cancel:
    if (fromReceiver)
      return FinishOutgoing(L, number, F.Reason == TReason::None ? TReason::Cancelled : F.Reason, {}, false);
    if (auto it = L->In.find(number); it != L->In.end() && it->second->Kind == TResourceKind::Picture)
      emit PictureFailed(it->second->Description);
    return FinishIncoming(L, number, F.Reason == TReason::None ? TReason::Cancelled : F.Reason, {}, false);
  default:
    return CloseLink(L); // handshake frames on a paired link
  }
}

// The sender's answer to a proposal to go on from Proposed: chunks come
// from there, or from the start when its first part hashes otherwise.
void TShareService::Restart(TLink* L, TIncoming& In, uint64_t Offset) {
  const qint64 proposed = std::exchange(In.Proposed, -1);
  if (Offset == static_cast<uint64_t>(proposed)) {
    In.Receiving = true;
    return;
  }
  if (Offset != 0)
    return FinishIncoming(L, In.Remote, TReason::Failed, QStringLiteral("The sender went on from a place not proposed."), true);
  if (!In.Part->Truncate())
    return FinishIncoming(L, In.Remote, TReason::Failed,
                          QStringLiteral("The file could not be written: %1").arg(In.Part->Error()), true);
  In.Sum = TSha256();
  In.Received = 0;
  In.Receiving = true;
  Progress(In.Local, In.Permille, 0, In.Size);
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
  if (i.Part) {
    if (!i.Part->Write(Data))
      return FinishIncoming(L, i.Remote, TReason::Failed,
                            QStringLiteral("The file could not be written: %1").arg(i.Part->Error()), true);
    // Hashed as it is stored: the bytes are at hand now, and no second
    // read of the file is needed at the end.
    i.Sum.Add(Data);
  } else {
    i.Memory.append(Data);
  }
  i.Received += Data.size();
  Progress(i.Local, i.Permille, i.Received, i.Size);
}

void TShareService::CompleteIncoming(TLink* L, TIncoming& In) {
  const uint32_t remote = In.Remote;
  QString saved;
  if (In.Kind == TResourceKind::Picture) {
    const QImage picture = DecodePicture(In.Memory);
    if (picture.isNull()) {
      emit PictureFailed(In.Description);
      return FinishIncoming(L, remote, TReason::Failed, QStringLiteral("The picture could not be read."), true);
    }
    emit PictureReceived(In.Description, picture);
  } else {
    if (!SameBytes(In.Sum.Digest(), In.Hash))
      return FinishIncoming(L, remote, TReason::Mismatch,
                            QStringLiteral("The received bytes do not match the file's SHA-256; nothing was kept."), true);
    saved = QDir(FConfig.ReceiveFolder).filePath(In.FileName);
    // The whole file is there: it takes its name, replacing an older file
    // of that name.
    if (!In.Part->MoveTo(saved))
      return FinishIncoming(L, remote, TReason::Failed,
                            QStringLiteral("%1 could not be saved: %2").arg(saved, QString::fromLocal8Bit(std::strerror(errno))),
                            true);
  }
  const uint32_t local = In.Local;
  L->In.erase(remote);
  TFrame done;
  done.Type = TFrameType::Done;
  done.Transfer = remote | ReceiverBit;
  Send(L, done);
  emit TransferFinished(local, int(TReason::None), {}, saved);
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
  if (Offset == 0) {
    In.Receiving = true;
    return;
  }
  In.Proposed = Offset;
  Progress(In.Local, In.Permille, Offset, In.Size);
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

void TShareService::AnswerFile(uint32_t Transfer, bool Accept) {
  for (auto& link : FLinks) {
    if (link->Dead)
      continue;
    for (auto& [remote, in] : link->In) {
      if (in->Local != Transfer || in->Accepted)
        continue;
      if (!Accept)
        return FinishIncoming(link.get(), remote, TReason::Declined, {}, true);
      in->Accepted = true;
      return AcceptFile(link.get(), *in);
    }
  }
}

void TShareService::CancelTransfer(uint32_t Transfer) {
  for (auto& link : FLinks) {
    if (link->Dead)
      continue;
    if (link->Out.contains(Transfer))
      return FinishOutgoing(link.get(), Transfer, TReason::Cancelled, {}, true);
    for (auto& [remote, in] : link->In)
      if (in->Local == Transfer)
        return FinishIncoming(link.get(), remote, TReason::Cancelled, {}, true);
  }
}
