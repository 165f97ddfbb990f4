/*
 * Turns transfers and byte counts into the lines of text a user reads. Each entry holds what a
 * transfer is and its recent progress samples; Progress adds a sample on every call for a known Id
 * and works out rate and time left from them, until Take removes the entry and its samples
 * together. WhatText names a transfer and begins both the offer question and the refusal. The two
 * failure methods raise counters that are never set back, and return the line Failures builds.
 * Nothing here locks, so calls must not overlap.
 */
#include "app/sharing/transfer_book.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

constexpr qint64 RateWindowMs = 5000; // the rate is measured over this long
constexpr qint64 MinRateMs = 1000;    // and shown once this much has passed

QString ShortSize(qint64 Bytes) { return QLocale().formattedDataSize(std::max<qint64>(Bytes, 0), 1, QLocale::DataSizeSIFormat); }

// Rounds up before choosing the form, so 59.2 s becomes 60 and reads "1 min 0 s left". From an
// hour on the seconds are dropped: 3725 reads "1 h 2 min left".
QString TimeLeft(double Seconds) {
  const qint64 s = static_cast<qint64>(std::ceil(Seconds));
  if (s < 60)
    return QStringLiteral("%1 s left").arg(s);
  if (s < 3600)
    return QStringLiteral("%1 min %2 s left").arg(s / 60).arg(s % 60);
  return QStringLiteral("%1 h %2 min left").arg(s / 3600).arg(s / 60 % 60);
}

} // namespace

QString SizeText(qint64 Bytes) {
  const QLocale locale;
  Bytes = std::max<qint64>(Bytes, 0);
  const QString bytes = Bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(locale.toString(Bytes));
  // Below 1000 the short form would also be plain bytes and only repeat the number.
  if (Bytes < 1000)
    return bytes;
  return QStringLiteral("%1 (%2)").arg(ShortSize(Bytes), bytes);
}

const TTransferBook::TTransfer* TTransferBook::Find(uint32_t Id) const {
  const auto it = FTransfers.find(Id);
  return it == FTransfers.end() ? nullptr : &it->second.Transfer;
}

std::optional<TTransferBook::TTransfer> TTransferBook::Take(uint32_t Id) {
  const auto it = FTransfers.find(Id);
  if (it == FTransfers.end())
    return std::nullopt;
  // Moved out before the erase, which destroys the entry.
  TTransfer t = std::move(it->second.Transfer);
  FTransfers.erase(it);
  return t;
}

QString TTransferBook::Progress(uint32_t Id, qint64 Done, qint64 Total, qint64 NowMs) {
  QString text = QStringLiteral("%1 of %2").arg(ShortSize(Done), ShortSize(Total));
  const auto it = FTransfers.find(Id);
  if (it == FTransfers.end())
    return text;
  std::deque<TSample>& samples = it->second.Samples;
  // A transfer that starts over (a resume refused) starts its rate over.
  if (!samples.empty() && Done < samples.back().Done)
    samples.clear();
  samples.push_back({NowMs, Done});
  // The front goes only when the sample after it is already a full window old, so the span never
  // shrinks below the window once reached. With samples at 0, 2000, 4000, 6000 and now 9000, the
  // first two go and the rate runs from 4000.
  while (samples.size() > 2 && NowMs - samples[1].Ms >= RateWindowMs)
    samples.pop_front();
  const TSample& first = samples.front();
  const qint64 ms = NowMs - first.Ms;
  // Also keeps the division below from zero: a first sample is its own start, with ms 0.
  if (ms < MinRateMs)
    return text;
  // 3,000,000 bytes in 2000 ms give 1,500,000 a second; with 6,000,000 to go, that is 4 s left.
  const double rate = static_cast<double>(Done - first.Done) * 1000.0 / static_cast<double>(ms);
  text += QStringLiteral(", %1/s").arg(ShortSize(static_cast<qint64>(rate)));
  // A stalled transfer has rate 0 and no time to tell.
  if (rate > 0 && Total > Done)
    text += QStringLiteral(", ") + TimeLeft(static_cast<double>(Total - Done) / rate);
  return text;
}

QString TTransferBook::WhatText(const TTransfer& T) {
  if (T.Folder)
    return T.Files > 1 ? QStringLiteral("Folder - %1 (%2 files)").arg(T.Name).arg(T.Files) : QStringLiteral("Folder - ") + T.Name;
  if (T.Files <= 1)
    return QStringLiteral("File - ") + T.Name;
  return QStringLiteral("%1 files - %2, ...").arg(T.Files).arg(T.Name);
}

QString TTransferBook::OfferQuestion(const TTransfer& T, qint64 Size) {
  // One arg call fills all three places in a single pass, so a "%3" inside a name stays text.
  return QStringLiteral("%1 sent from %2 ?\nSize: %3").arg(WhatText(T), T.User, SizeText(Size));
}

QString TTransferBook::RefusedText(const TTransfer& T, qint64 Size) {
  return QStringLiteral("%1 sent from %2 was refused: %3 bytes is more than this device accepts").arg(WhatText(T), T.User).arg(Size);
}

QString TTransferBook::PictureFailed() {
  ++FPicturesFailed;
  return Failures();
}

QString TTransferBook::TransferFailed(const QString& What) {
  ++FTransfersFailed;
  FLastFailure = What;
  return Failures();
}

// Two pictures and three transfers give "2 pictures from peers failed; 3 transfers failed, the
// last: ..."; a single failed transfer is told by its own text alone.
QString TTransferBook::Failures() const {
  QStringList told;
  if (FPicturesFailed == 1)
    told << QStringLiteral("1 picture from a peer failed");
  else if (FPicturesFailed > 1)
    told << QStringLiteral("%1 pictures from peers failed").arg(FPicturesFailed);
  if (FTransfersFailed == 1)
    told << FLastFailure;
  else if (FTransfersFailed > 1)
    told << QStringLiteral("%1 transfers failed, the last: %2").arg(FTransfersFailed).arg(FLastFailure);
  return told.join(QStringLiteral("; "));
}
