// TShareService's transfers, the receiving side's offers: a picture taken
// at once within the limits on pictures in flight, a file or the files of
// a bundle asked about, and the user's answer.
#include "app/sharing/share_links.h"
#include "app/sharing/share_service.h"

using namespace share;

namespace {

constexpr int MaxWaitingOffers = 8;    // offers of one link waiting for the user
constexpr int MaxPicturesInFlight = 2; // pictures of one link being received

} // namespace

// A picture is taken at once, within the limits on pictures in flight.
void TShareService::PictureOffer(TLink* L, const TFrame& F) {
  const int64_t limit = FConfig.MaxPictureBytes;
  int pictures = 0;
  uint64_t pictureBytes = 0;
  for (const auto& [n, in] : L->In)
    if (in->Kind == TResourceKind::Picture) {
      ++pictures;
      pictureBytes += static_cast<uint64_t>(in->Size);
    }
  // Pictures are held in memory until whole: a peer gets a few at a time,
  // within one picture's limit in all.
  const bool crowded = pictures >= MaxPicturesInFlight || pictureBytes + F.Size > static_cast<uint64_t>(limit);
  const bool wellFormed = KindOfDescription(F.Description) == TDescriptionKind::Picture;
  if (!wellFormed || F.Size > static_cast<uint64_t>(limit) || crowded) {
    TFrame answer;
    answer.Type = TFrameType::Decline;
    answer.Transfer = F.Transfer;
    answer.Reason = wellFormed && !crowded ? TReason::TooLarge : TReason::Failed;
    Send(L, answer);
    TShareEvent e;
    e.Kind = TShareEvent::TKind::PictureFailed;
    e.Description = F.Description;
    return emit Event(e);
  }
  auto in = std::make_unique<TIncoming>();
  in->Local = NewTransferId();
  in->Remote = F.Transfer;
  in->Kind = TResourceKind::Picture;
  in->Size = static_cast<qint64>(F.Size);
  in->Description = F.Description;
  in->Accepted = true;
  in->Memory.reserve(std::min<qint64>(in->Size, 1 << 20)); // grows with what actually comes
  TIncoming& i = *in;
  L->In[F.Transfer] = std::move(in);
  SendAccept(L, i, 0, {});
}

// A file, alone or of a bundle. The first file of a bundle brings its
// terms (how many files, how many bytes in all), which the user answers
// once; every later one must keep to them, come after the one before has
// been stored, and name a path that stays inside the receive folder (and
// inside the bundle's folder). An offer that breaks them ends the bundle.
void TShareService::FileOffer(TLink* L, const TFrame& F) {
  auto decline = [&](TReason Reason) {
    TFrame answer;
    answer.Type = TFrameType::Decline;
    answer.Transfer = F.Transfer;
    answer.Reason = Reason;
    Send(L, answer);
  };
  const bool wellFormed = KindOfDescription(F.Description) == TDescriptionKind::File && F.Hash.size() == HashSize &&
                          F.Bundle != 0 && F.Size <= F.BundleSize;
  const bool several = F.BundleFiles > 1;
  const std::optional<QString> path = several ? SafeBundlePath(F.FileName) : std::optional(SafeReceivedName(F.FileName));
  auto b = L->InBundles.find(F.Bundle);
  if (b == L->InBundles.end()) {
    if (std::find(L->EndedBundles.begin(), L->EndedBundles.end(), F.Bundle) != L->EndedBundles.end())
      return decline(TReason::Cancelled);
    const auto waiting = std::count_if(L->InBundles.begin(), L->InBundles.end(), [](const auto& B) { return !B.second->Answered; });
    if (!wellFormed || !path || waiting >= MaxWaitingOffers)
      return decline(TReason::Failed);
    auto bundle = std::make_unique<TInBundle>();
    bundle->Local = NewTransferId();
    bundle->Files = F.BundleFiles;
    bundle->Size = F.BundleSize;
    bundle->Description = F.Description;
    const QStringList parts = path->split(QLatin1Char('/'));
    bundle->Folder = several && parts.size() > 1;
    bundle->Name = parts.first();
    if (F.BundleSize > static_cast<uint64_t>(FConfig.Settings.MaxFileSize)) {
      decline(TReason::TooLarge);
      TShareEvent e;
      e.Kind = TShareEvent::TKind::FilesRefused;
      e.Description = F.Description;
      e.Name = bundle->Name;
      e.Files = static_cast<int>(F.BundleFiles);
      e.Size = static_cast<qint64>(std::min<uint64_t>(F.BundleSize, INT64_MAX));
      return emit Event(e);
    }
    b = L->InBundles.emplace(F.Bundle, std::move(bundle)).first;
  } else {
    TInBundle& bundle = *b->second;
    const bool underWay = std::any_of(L->In.begin(), L->In.end(), [&](const auto& I) { return I.second->Bundle == F.Bundle; });
    const bool keeps = wellFormed && path && F.BundleFiles == bundle.Files && F.BundleSize == bundle.Size &&
                       bundle.Offered < bundle.Files && bundle.OfferedBytes + F.Size <= bundle.Size && !underWay &&
                       (!bundle.Folder || path->startsWith(bundle.Name + QLatin1Char('/')));
    if (!keeps) {
      decline(TReason::Failed);
      return EndInBundle(L, F.Bundle, TReason::Failed,
                         QStringLiteral("The other device broke the terms of its offer; the files stored so far stay."), true);
    }
  }
  TInBundle& bundle = *b->second;
  ++bundle.Offered;
  bundle.OfferedBytes += F.Size;
  auto in = std::make_unique<TIncoming>();
  in->Local = bundle.Local;
  in->Remote = F.Transfer;
  in->Bundle = F.Bundle;
  in->Kind = TResourceKind::File;
  in->Size = static_cast<qint64>(F.Size);
  in->Hash = F.Hash;
  in->Description = F.Description;
  in->FileName = *path;
  TIncoming& i = *in;
  L->In[F.Transfer] = std::move(in);
  if (bundle.Accepted) {
    i.Accepted = true;
    return AcceptFile(L, i);
  }
  if (bundle.Offered == 1) {
    TShareEvent e;
    e.Kind = TShareEvent::TKind::FilesOffered;
    e.Transfer = bundle.Local;
    e.Description = bundle.Description;
    e.Name = bundle.Name;
    e.Folder = bundle.Folder;
    e.Files = static_cast<int>(bundle.Files);
    e.Size = static_cast<qint64>(std::min<uint64_t>(bundle.Size, INT64_MAX));
    emit Event(e);
  }
}

void TShareService::AnswerFiles(uint32_t Transfer, bool Accept) {
  for (auto& link : FLinks) {
    if (link->Dead)
      continue;
    for (auto& [remote, bundle] : link->InBundles) {
      if (bundle->Local != Transfer || bundle->Answered)
        continue;
      if (!Accept)
        return EndInBundle(link.get(), remote, TReason::Declined, {}, true);
      bundle->Answered = bundle->Accepted = true;
      std::vector<TIncoming*> waiting;
      for (auto& [number, in] : link->In)
        if (in->Bundle == remote && !in->Accepted)
          waiting.push_back(in.get());
      for (TIncoming* in : waiting) {
        in->Accepted = true;
        AcceptFile(link.get(), *in);
      }
      return;
    }
  }
}
