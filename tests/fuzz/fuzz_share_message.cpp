// Fuzz target: what a device on the network can send to the sharing
// service: a discovery datagram, or a stream of link frames cut into
// pieces of any size. Every parsed frame must rebuild into bytes that parse
// back to the same kind of frame, and every file name it carries must come
// out of the name check as one plain, visible file name, and out of the
// bundle path check as a path below the receive folder, or refused.
//
// The first byte chooses: even, a datagram; odd, a frame stream cut every
// (first byte / 2 + 1) bytes. Seeds are written to seeds-share/ beside the
// executable when it starts; scripts/fuzz.sh passes that folder.
#include "app/sharing/share_protocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace share;

namespace {

void CheckName(const QString& Sent) {
  const QString name = SafeReceivedName(Sent);
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
      name.startsWith(QLatin1Char('.')) || name.toUtf8().size() > MaxNameBytes)
    std::abort();
  for (QChar c : name)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F)
      std::abort();
}

// A bundle's path, when not refused, stays below the receive folder: no
// empty, "." or ".." part, nothing absolute, no back slash.
void CheckBundlePath(const QString& Sent) {
  const std::optional<QString> path = SafeBundlePath(Sent);
  if (!path)
    return;
  if (path->isEmpty() || path->startsWith(QLatin1Char('/')) || path->contains(QLatin1Char('\\')) ||
      path->count(QLatin1Char('/')) > MaxPathDepth)
    std::abort();
  for (const QString& part : path->split(QLatin1Char('/')))
    if (part.isEmpty() || part.startsWith(QLatin1Char('.')) || part != SafeReceivedName(part))
      std::abort();
}

void WriteSeed(const QString& Folder, const char* Name, const QByteArray& Bytes) {
  QFile f(Folder + QLatin1Char('/') + QLatin1String(Name));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    f.write(Bytes);
}

void MakeSeeds(const QString& Folder) {
  QDir().mkpath(Folder);
  TDatagram d;
  d.Id = QByteArray(IdSize, 'i');
  d.TcpPort = 40000;
  d.ManagerText = QStringLiteral("Vantorel");
  d.ProfileText = QStringLiteral("Vantorel1:ann 7");
  WriteSeed(Folder, "datagram", QByteArray(1, '\0') + BuildDatagram(d));
  TFrame hello;
  hello.Type = TFrameType::Hello;
  hello.Id = d.Id;
  hello.ManagerText = d.ManagerText;
  hello.ProfileText = d.ProfileText;
  hello.Known = true;
  TFrame proof;
  proof.Type = TFrameType::Proof;
  proof.Public = QByteArray(PakePublicSize, 'A');
  proof.Mac = QByteArray(MacSize, 'm');
  TFrame offer;
  offer.Type = TFrameType::Offer;
  offer.Transfer = 1;
  offer.Size = 3;
  offer.Hash = QByteArray(HashSize, 'h');
  offer.Description = QStringLiteral("File../clip.mp4 - ann");
  offer.FileName = QStringLiteral("Holiday/../clip.mp4");
  offer.Bundle = 1;
  offer.BundleFiles = 2;
  offer.BundleSize = 6;
  TFrame accept;
  accept.Type = TFrameType::Accept;
  accept.Transfer = 1;
  accept.Offset = 2;
  accept.Hash = QByteArray(HashSize, 'p');
  TFrame start;
  start.Type = TFrameType::Start;
  start.Transfer = 1;
  start.Offset = 2;
  TFrame done;
  done.Type = TFrameType::Done;
  done.Transfer = 1;
  WriteSeed(Folder, "link", QByteArray(1, '\x07') + BuildFrame(hello) + BuildFrame(proof) + BuildFrame(offer) +
                                 BuildFrame(accept) + BuildFrame(start) + BuildChunk(1, "c") + BuildFrame(done));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  MakeSeeds(QCoreApplication::applicationDirPath() + QStringLiteral("/seeds-share"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0)
    return 0;
  const QByteArrayView input(reinterpret_cast<const char*>(Data) + 1, static_cast<qsizetype>(Size - 1));
  if (Data[0] % 2 == 0) {
    if (const std::optional<TDatagram> d = ParseDatagram(input)) {
      const std::optional<TDatagram> again = ParseDatagram(BuildDatagram(*d));
      if (!again || again->Type != d->Type || again->Id != d->Id || again->TcpPort != d->TcpPort)
        std::abort();
    }
    return 0;
  }
  // One reader takes every frame with Next; another, fed the same pieces,
  // takes chunks with NextChunk as a receiver does. Both must see the
  // same frames and fail at the same place.
  const qsizetype piece = Data[0] / 2 + 1;
  TFrameReader reader, receiver;
  for (qsizetype at = 0; at < input.size(); at += piece) {
    reader.Append(input.sliced(at, std::min(piece, input.size() - at)));
    receiver.Append(input.sliced(at, std::min(piece, input.size() - at)));
    while (const std::optional<TFrame> f = reader.Next()) {
      const QByteArray rebuilt = BuildFrame(*f);
      const std::optional<TFrame> again = ParseFrameBody(QByteArrayView(rebuilt).sliced(4));
      if (!again || again->Type != f->Type || again->Transfer != f->Transfer || again->Data != f->Data ||
          again->Hash != f->Hash || again->Offset != f->Offset || f->Hash.size() > MaxHashField)
        std::abort();
      CheckName(f->FileName);
      CheckBundlePath(f->FileName);
      (void)KindOfDescription(f->Description);
      uint32_t transfer = 0;
      QByteArrayView bytes;
      if (receiver.NextChunk(transfer, bytes)) {
        if (f->Type != TFrameType::Chunk || transfer != f->Transfer || bytes != f->Data)
          std::abort();
      } else {
        const std::optional<TFrame> same = receiver.Next();
        if (!same || same->Type != f->Type || f->Type == TFrameType::Chunk)
          std::abort();
      }
    }
    uint32_t transfer = 0;
    QByteArrayView bytes;
    if (receiver.NextChunk(transfer, bytes) || receiver.Next() || reader.Failed() != receiver.Failed())
      std::abort();
  }
  return 0;
}
