// TShareService's transfers, the sending side: offers, the chunks, the
// resume of an interrupted file, and the bundles of several files; with
// the hashing workers, and the events the service raises.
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

} // namespace

void TShareService::Progress(uint32_t Transfer, int& LastPermille, qint64 Done, qint64 Total) {
  const int permille = Total > 0 ? static_cast<int>(Done * 1000 / Total) : 1000;
  if (permille != LastPermille) {
    LastPermille = permille;
    TShareEvent e;
    e.Kind = TShareEvent::TKind::Progress;
    e.Transfer = Transfer;
    e.Done = Done;
    e.Size = Total;
    emit Event(e);
  }
}

// A file of a bundle counts with the bundle's files before it.
void TShareService::OutProgress(TLink* L, TOutgoing& O) {
  const auto b = L->OutBundles.find(O.Bundle);
  if (b == L->OutBundles.end())
    return Progress(O.Id, O.Permille, O.Sent, O.Size);
  TOutBundle& bundle = *b->second;
  Progress(bundle.Id, bundle.Permille, bundle.Done + O.Sent, std::max(bundle.Size, bundle.Done + O.Size));
}

void TShareService::Finished(uint32_t Transfer, TReason Reason, const QString& Detail, const QString& SavedPath) {
  TShareEvent e;
  e.Kind = TShareEvent::TKind::Finished;
  e.Transfer = Transfer;
  e.Reason = Reason;
  e.Detail = Detail.isEmpty() ? Describe(Reason) : Detail;
  e.SavedPath = SavedPath;
  emit Event(e);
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
    for (auto& [number, bundle] : link->OutBundles)
      if (bundle->AheadJob == Job && bundle->AheadHashing) {
        bundle->AheadHashing.reset();
        bundle->Ahead = std::move(R);
        return;
      }
    for (auto& [number, out] : link->Out)
      if (out->Job == Job && out->Hashing) {
        out->Hashing.reset(); // its thread has ended with this call
        return OutgoingHashed(link.get(), *out, R);
      }
    for (auto& [number, in] : link->In) {
      if (in->Job == Job && in->Hashing) {
        in->Hashing.reset();
        return IncomingHashed(link.get(), *in, R);
      }
      if (in->Job == Job && in->Store) {
        in->Store.reset(); // its threads have ended with this call
        return IncomingStored(link.get(), *in, R);
      }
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
    const auto b = L->OutBundles.find(O.Bundle);
    if (b == L->OutBundles.end())
      return FinishOutgoing(L, O.Id, TReason::Failed, {}, false);
    O.Hash = R.Hash->Digest();
    Offer(L, O);
    return HashAhead(*b->second);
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
  if (Picture.isNull() || !Picture.save(&buffer, "PNG"))
    return Finished(Transfer, TReason::Failed, QStringLiteral("The picture could not be encoded."));
  out->Size = out->Memory.size();
  out->Description = Description;
  TLink* l = SendingLink(ManagerId);
  if (!l)
    return Finished(Transfer, TReason::Failed, QStringLiteral("The user is not connected."));
  TOutgoing& o = *out;
  l->Out[Transfer] = std::move(out);
  Offer(l, o);
}

// Offers go out on a paired link only: on a link still pairing (the twin
// that takes over from a dropped one) they wait for OfferAgain.
void TShareService::Offer(TLink* L, TOutgoing& O) {
  if (L->State != TLink::Linked || O.Offered || O.Hashing)
    return;
  Send(L, OfferFrame(L, O));
  O.Offered = true;
  if (const auto b = L->OutBundles.find(O.Bundle); O.Bundle && b != L->OutBundles.end())
    b->second->Offered = true;
}

// The offer of a picture, or of a file of a bundle with the bundle's terms.
TFrame TShareService::OfferFrame(TLink* L, const TOutgoing& O) const {
  TFrame offer;
  offer.Type = TFrameType::Offer;
  offer.Transfer = O.Id;
  offer.Kind = O.Kind;
  offer.Size = static_cast<uint64_t>(O.Size);
  offer.Description = O.Description;
  const auto b = L->OutBundles.find(O.Bundle);
  if (O.Kind == TResourceKind::File && b != L->OutBundles.end()) {
    const TOutBundle& bundle = *b->second;
    offer.Hash = O.Hash;
    offer.FileName = bundle.Items[bundle.Next].Name;
    offer.Bundle = bundle.Id;
    offer.BundleFiles = static_cast<uint32_t>(bundle.Items.size());
    offer.BundleSize = static_cast<uint64_t>(bundle.Size);
  }
  return offer;
}

// Both sides opened a link at once and From is dropped: what it was
// sending goes to To, to be offered there again once To is paired (a file
// the receiver had begun resumes there from its partial file); what was
// still being hashed is offered when hashed.
void TShareService::Rehome(TLink* From, TLink* To) {
  for (auto& [id, bundle] : std::exchange(From->OutBundles, {}))
    To->OutBundles[id] = std::move(bundle);
  for (auto& [id, moved] : std::exchange(From->Out, {})) {
    TOutgoing& o = *moved;
    To->Out[id] = std::move(moved);
    o.Accepted = o.AllSent = false;
    o.Sent = 0;
    o.Permille = -1;
    if (o.Offered)
      o.Hashing.reset(); // a resume's first part: the receiver proposes anew
    o.ResumeAt = 0;
    o.ResumeHash.clear();
    o.Offered = false;
  }
  OfferAgain(To);
}

void TShareService::OfferAgain(TLink* L) {
  for (auto& [id, o] : L->Out)
    Offer(L, *o);
}

void TShareService::SendFile(uint32_t Transfer, const QByteArray& ManagerId, const QString& Path,
                             const QString& Description) {
  SendFiles(Transfer, ManagerId, {Path}, Description);
}

void TShareService::SendFiles(uint32_t Transfer, const QByteArray& ManagerId, const QStringList& Paths,
                              const QString& Description) {
  TLink* l = SendingLink(ManagerId);
  if (!l)
    return Finished(Transfer, TReason::Failed, QStringLiteral("The user is not connected."));
  auto bundle = std::make_unique<TOutBundle>();
  bundle->Id = Transfer;
  bundle->Description = Description;
  QString error;
  bundle->Items = ListBundle(Paths, MaxBundleFiles, error);
  if (bundle->Items.empty())
    return Finished(Transfer, TReason::Failed, error);
  for (const TBundleItem& item : bundle->Items)
    bundle->Size += item.Size;
  TOutBundle& b = *bundle;
  l->OutBundles[Transfer] = std::move(bundle);
  OfferNext(l, b);
}

// The offer names the file's SHA-256, so the file is read through on a
// worker first; the offer goes out when it is done. After the last file,
// the bundle is done.
void TShareService::OfferNext(TLink* L, TOutBundle& B) {
  const uint32_t id = B.Id;
  if (B.Next == B.Items.size()) {
    L->OutBundles.erase(id);
    return Finished(id, TReason::None, {});
  }
  const TBundleItem& item = B.Items[B.Next];
  auto out = std::make_unique<TOutgoing>();
  // The first file goes under the bundle's number, the others under their own.
  out->Id = B.Next == 0 ? id : NewTransferId();
  out->Bundle = id;
  out->Kind = TResourceKind::File;
  out->Path = item.Path;
  out->Description = B.Description;
  out->File = std::make_unique<QFile>(item.Path);
  if (!out->File->open(QIODevice::ReadOnly))
    return EndOutBundle(L, id, TReason::Failed, QStringLiteral("%1 could not be read: %2").arg(item.Path, out->File->errorString()));
  out->Size = out->File->size();
  TOutgoing& o = *out;
  L->Out[o.Id] = std::move(out);
  // Hashed ahead while the file before it went: the job goes on as this
  // file's, or its result is taken now.
  const bool ahead = B.AheadItem == B.Next && (B.AheadHashing || B.Ahead);
  if (ahead && B.AheadHashing) {
    o.Job = B.AheadJob;
    o.Hashing = std::move(B.AheadHashing);
    return;
  }
  if (ahead) {
    THashJob::TResult r = std::move(*B.Ahead);
    B.Ahead.reset();
    return OutgoingHashed(L, o, r);
  }
  o.Job = ++FLastJob;
  o.Hashing = std::make_unique<THashJob>(item.Path, -1, HashDone(o.Job));
}

// Once a file of a bundle is hashed, the next is read while this one goes
// (one file read at a time, besides the one being sent).
void TShareService::HashAhead(TOutBundle& B) {
  const size_t next = B.Next + 1;
  if (next >= B.Items.size() || B.AheadItem == next)
    return;
  B.Ahead.reset();
  B.AheadItem = next;
  B.AheadJob = ++FLastJob;
  B.AheadHashing = std::make_unique<THashJob>(B.Items[next].Path, -1, HashDone(B.AheadJob));
}

// The receiver, which waits for the next file, is told by the bundle's
// number once anything was offered.
void TShareService::EndOutBundle(TLink* L, uint32_t Bundle, TReason Reason, const QString& Detail) {
  const auto b = L->OutBundles.find(Bundle);
  if (b == L->OutBundles.end())
    return;
  const bool offered = b->second->Offered;
  L->OutBundles.erase(b);
  if (offered) {
    TFrame cancel;
    cancel.Type = TFrameType::Cancel;
    cancel.Transfer = Bundle;
    cancel.Reason = Reason;
    Send(L, cancel);
  }
  Finished(Bundle, Reason, Detail);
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
  OutProgress(L, O);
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
    bool failed = false; // and o is gone
    while (o.Sent < o.Size && L->Socket->bytesToWrite() + L->Socket->encryptedBytesToWrite() < WriteBufferLimit) {
      const qint64 n = std::min<qint64>(ChunkSize, o.Size - o.Sent);
      if (o.File) {
        // The file's bytes are read straight into the frame.
        QByteArray frame = BuildChunk(o.Id, {});
        const qsizetype header = frame.size();
        frame.resize(header + n);
        qToBigEndian(static_cast<uint32_t>(frame.size() - 4), frame.data());
        if (o.File->read(frame.data() + header, n) != n) {
          failed = true;
          FinishOutgoing(L, o.Id, TReason::Failed,
                         QStringLiteral("The file could not be read: %1").arg(o.File->errorString()), true);
          break;
        }
        L->Socket->write(frame);
      } else {
        L->Socket->write(BuildChunk(o.Id, QByteArrayView(o.Memory).sliced(o.Sent, n)));
      }
      o.Sent += n;
      OutProgress(L, o);
    }
    if (!failed && o.Sent == o.Size) {
      o.AllSent = true;
      TFrame done;
      done.Type = TFrameType::Done;
      done.Transfer = o.Id;
      Send(L, done);
    }
  }
}

// A file of a bundle that is stored makes way for the next; one that
// failed ends the bundle.
void TShareService::FinishOutgoing(TLink* L, uint32_t Transfer, TReason Reason, const QString& Detail, bool TellPeer) {
  auto it = L->Out.find(Transfer);
  if (it == L->Out.end())
    return;
  const bool offered = it->second->Offered;
  const uint32_t bundle = it->second->Bundle;
  const qint64 size = it->second->Size;
  L->Out.erase(it); // a hash job under way stops with it
  if (TellPeer && offered) {
    TFrame cancel;
    cancel.Type = TFrameType::Cancel;
    cancel.Transfer = Transfer;
    cancel.Reason = Reason;
    Send(L, cancel);
  }
  const auto b = L->OutBundles.find(bundle);
  if (b == L->OutBundles.end())
    return Finished(Transfer, Reason, Detail);
  if (Reason != TReason::None)
    return EndOutBundle(L, bundle, Reason, Detail);
  b->second->Done += size;
  ++b->second->Next;
  OfferNext(L, *b->second);
}

// --- events -----------------------------------------------------------------------

void TShareService::PairingFailed(const QByteArray& ManagerId, const QString& ManagerText, TReason Reason,
                                  qint64 RetryAfterMs) {
  TShareEvent e;
  e.Kind = TShareEvent::TKind::PairingFailed;
  e.ManagerId = ManagerId;
  e.ManagerText = ManagerText;
  e.Reason = Reason;
  e.RetryAfterMs = RetryAfterMs;
  emit Event(e);
}

void TShareService::ManagerShutdown(const QByteArray& ManagerId) {
  TShareEvent e;
  e.Kind = TShareEvent::TKind::ManagerShutdown;
  e.ManagerId = ManagerId;
  e.Profiles = RemoteProfiles();
  emit Event(e);
}

void TShareService::TrustChanged() {
  TShareEvent e;
  e.Kind = TShareEvent::TKind::TrustChanged;
  emit Event(e);
}
