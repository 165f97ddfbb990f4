/*
 * Turns datagrams and link frames into bytes and back, and cleans the names that arrive with them.
 * The builders append fields through TWriter; the parsers take the same fields in the same order
 * through TReader, so a change to one side's order needs the same change on the other.
 * TFrameReader sits before the frame parser: bytes collect in its buffer until a length prefix and
 * its whole body are there, then Next() parses the body or NextChunk() hands out file bytes in
 * place. The remaining functions work on text and hold no state.
 */
#include "app/sharing/share_protocol.h"

#include <QIODevice>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace share {
namespace {

constexpr char Magic[4] = {'Q', 'L', 'S', 'H'};
constexpr uint8_t Version = 1;

class TWriter {
public:
  void U8(uint8_t V) { FOut.append(static_cast<char>(V)); }
  void U16(uint16_t V) {
    char b[2];
    qToBigEndian(V, b);
    FOut.append(b, 2);
  }
  void U32(uint32_t V) {
    char b[4];
    qToBigEndian(V, b);
    FOut.append(b, 4);
  }
  void U64(uint64_t V) {
    char b[8];
    qToBigEndian(V, b);
    FOut.append(b, 8);
  }
  void Raw(QByteArrayView V) { FOut.append(V.data(), V.size()); }
  // Bytes with a 16-bit length.
  void Bytes16(QByteArrayView V) {
    // Length and data are cut by the same limit, so the prefix matches the bytes that follow even
    // for an oversized value.
    U16(static_cast<uint16_t>(std::min<qsizetype>(V.size(), 0xFFFF)));
    FOut.append(V.data(), std::min<qsizetype>(V.size(), 0xFFFF));
  }
  // UTF-8 with a 16-bit length; longer texts are cut at a character border.
  void Str(const QString& S) {
    QByteArray u = S.toUtf8();
    if (u.size() > 0xFFFF) {
      qsizetype n = 0xFFFF;
      // Steps back while the first byte to be dropped is a UTF-8 continuation byte (10xxxxxx). A
      // three-byte character starting at 65534 has such a byte at 65535, so n becomes 65534 and
      // the whole character goes.
      while (n > 0 && (static_cast<uint8_t>(u[n]) & 0xC0) == 0x80)
        --n;
      u.truncate(n);
    }
    U16(static_cast<uint16_t>(u.size()));
    FOut.append(u);
  }
  QByteArray& Bytes() { return FOut; }

private:
  QByteArray FOut;
};

// Reads fields from a view and remembers failure: after one short read each sized getter gives 0
// or an empty value, so a parser can read all its fields and test Ok() once at the end. The view's
// bytes must outlive the reader; the byte arrays and strings it returns are copies.
class TReader {
public:
  explicit TReader(QByteArrayView In) : FIn(In) {}
  bool Ok() const { return FOk; }
  bool AtEnd() const { return FPos == FIn.size(); }
  // Take() has already moved FPos past the field, so the value lies just before it; the wider
  // getters step back by their own size likewise.
  uint8_t U8() { return Take(1) ? static_cast<uint8_t>(FIn[FPos - 1]) : 0; }
  uint16_t U16() { return Take(2) ? qFromBigEndian<uint16_t>(FIn.data() + FPos - 2) : 0; }
  uint32_t U32() { return Take(4) ? qFromBigEndian<uint32_t>(FIn.data() + FPos - 4) : 0; }
  uint64_t U64() { return Take(8) ? qFromBigEndian<uint64_t>(FIn.data() + FPos - 8) : 0; }
  QByteArray Raw(qsizetype N) { return Take(N) ? FIn.sliced(FPos - N, N).toByteArray() : QByteArray(); }
  QByteArray Rest() {
    QByteArray r = FIn.sliced(FPos).toByteArray();
    FPos = FIn.size();
    return r;
  }
  QByteArray Bytes16(uint16_t Max) {
    const uint16_t n = U16();
    // A length over Max fails the reader before Take(), so the oversized field is not copied even
    // when its bytes are present.
    if (n > Max)
      FOk = false;
    return Take(n) ? FIn.sliced(FPos - n, n).toByteArray() : QByteArray();
  }
  QString Str() {
    const uint16_t n = U16();
    return Take(n) ? QString::fromUtf8(FIn.sliced(FPos - n, n)) : QString();
  }

private:
  bool Take(qsizetype N) {
    // Compares what is left with N instead of adding N to FPos, so the sum cannot overflow. A
    // failed call leaves FPos where it was.
    if (!FOk || N < 0 || FIn.size() - FPos < N) {
      FOk = false;
      return false;
    }
    FPos += N;
    return true;
  }
  QByteArrayView FIn;
  qsizetype FPos = 0;
  bool FOk = true;
};

// Mismatch must stay the highest reason without gaps below it: a reason added after it would be
// refused by the parser until this bound moves.
bool KnownReason(uint8_t R) { return R <= static_cast<uint8_t>(TReason::Mismatch); }

// Key-exchange values are bounded here; their exact sizes are the
// handshake's to check, so that a wrong size ends the attempt.
constexpr uint16_t MaxPakeField = 1024;

} // namespace

QByteArray BuildDatagram(const TDatagram& D) {
  TWriter w;
  w.Raw(QByteArrayView(Magic, 4));
  w.U8(Version);
  w.U8(static_cast<uint8_t>(D.Type));
  // The id has no length on the wire, so it must fill exactly IdSize bytes: longer ones are cut,
  // shorter ones padded with zeros.
  w.Raw(D.Id.left(IdSize).leftJustified(IdSize, '\0'));
  w.U16(D.TcpPort);
  // 256 UTF-16 units give at most 768 bytes of UTF-8, so the largest datagram is 24 + 2 * (2 +
  // 768) = 1564 bytes, well within the MaxDatagram that ParseDatagram() accepts.
  w.Str(D.ManagerText.left(256));
  w.Str(D.ProfileText.left(256));
  return w.Bytes();
}

std::optional<TDatagram> ParseDatagram(QByteArrayView Bytes) {
  // The size test must come before first(4) and sliced(4), which require that many bytes.
  if (Bytes.size() > MaxDatagram || Bytes.size() < 4 || Bytes.first(4) != QByteArrayView(Magic, 4))
    return std::nullopt;
  TReader r(Bytes.sliced(4));
  if (r.U8() != Version)
    return std::nullopt;
  TDatagram d;
  const uint8_t type = r.U8();
  if (type < 1 || type > 3)
    return std::nullopt;
  d.Type = static_cast<TDatagramType>(type);
  d.Id = r.Raw(IdSize);
  d.TcpPort = r.U16();
  d.ManagerText = r.Str();
  d.ProfileText = r.Str();
  // The one check for all the reads above. Bytes left over are refused as well as missing ones.
  if (!r.Ok() || !r.AtEnd())
    return std::nullopt;
  return d;
}

QByteArray BuildFrame(const TFrame& F) {
  TWriter w;
  w.U32(0); // length, filled in below
  w.U8(static_cast<uint8_t>(F.Type));
  switch (F.Type) {
  case TFrameType::Hello:
    w.U8(F.Version);
    w.Raw(F.Id.left(IdSize).leftJustified(IdSize, '\0'));
    w.Str(F.ManagerText);
    w.Str(F.ProfileText);
    w.U8(F.Known ? 1 : 0);
    break;
  case TFrameType::Challenge:
    w.Raw(F.Id.left(IdSize).leftJustified(IdSize, '\0'));
    w.Str(F.ManagerText);
    w.Str(F.ProfileText);
    w.U8(F.Known ? 1 : 0);
    w.Bytes16(F.Salt);
    w.Bytes16(F.Public);
    break;
  case TFrameType::Proof:
    w.Bytes16(F.Public);
    w.Bytes16(F.Mac);
    break;
  case TFrameType::Refused:
    w.U8(static_cast<uint8_t>(F.Reason));
    w.U32(F.RetryAfterMs);
    break;
  case TFrameType::Offer:
    w.U32(F.Transfer);
    w.U8(static_cast<uint8_t>(F.Kind));
    w.U64(F.Size);
    w.Bytes16(F.Hash);
    w.Str(F.Description);
    w.Str(F.FileName);
    w.U32(F.Bundle);
    w.U32(F.BundleFiles);
    w.U64(F.BundleSize);
    break;
  case TFrameType::Accept:
    w.U32(F.Transfer);
    w.U64(F.Offset);
    w.Bytes16(F.Hash);
    break;
  case TFrameType::Start:
    w.U32(F.Transfer);
    w.U64(F.Offset);
    break;
  case TFrameType::Done:
    w.U32(F.Transfer);
    break;
  case TFrameType::Decline:
  case TFrameType::Cancel:
    w.U32(F.Transfer);
    w.U8(static_cast<uint8_t>(F.Reason));
    break;
  case TFrameType::Chunk:
    w.U32(F.Transfer);
    // No length of its own: the data runs to the end of the frame, which is why it must be the
    // last field.
    w.Raw(F.Data);
    break;
  }
  QByteArray& out = w.Bytes();
  // The prefix counts type and payload but not itself: a Done frame is 9 bytes long and carries 5.
  qToBigEndian(static_cast<uint32_t>(out.size() - 4), out.data());
  return out;
}

QByteArray BuildChunk(uint32_t Transfer, QByteArrayView Data) {
  TWriter w;
  // Type and transfer number add 5 bytes, so a chunk of ChunkSize bytes has the length 131077.
  // TFrameReader fails on lengths over MaxFrame, which leaves room for at most 1048571 bytes of
  // Data.
  w.U32(static_cast<uint32_t>(1 + 4 + Data.size()));
  w.U8(static_cast<uint8_t>(TFrameType::Chunk));
  w.U32(Transfer);
  w.Raw(Data);
  return w.Bytes();
}

std::optional<TFrame> ParseFrameBody(QByteArrayView Body) {
  TReader r(Body);
  TFrame f;
  const uint8_t type = r.U8();
  // An empty body ends here too, since U8() then gives 0. Start has to remain the highest frame
  // type for this range to hold.
  if (type < 1 || type > static_cast<uint8_t>(TFrameType::Start))
    return std::nullopt;
  f.Type = static_cast<TFrameType>(type);
  // The sender's side of a Hello or a Challenge.
  auto readSide = [&] {
    f.Id = r.Raw(IdSize);
    f.ManagerText = r.Str();
    f.ProfileText = r.Str();
    const uint8_t known = r.U8();
    f.Known = known == 1;
    return known <= 1;
  };
  switch (f.Type) {
  case TFrameType::Hello:
    // Whatever follows another version's number is that version's: the
    // frame is taken as far as needed to refuse it.
    f.Version = r.U8();
    // Returns before the end check, so the caller gets a Hello with only Type and Version read.
    // Ok() keeps a Hello without a version byte out of this path: its 0 would otherwise pass for
    // another version.
    if (r.Ok() && f.Version != LinkVersion)
      return f;
    if (!readSide())
      return std::nullopt;
    break;
  case TFrameType::Challenge:
    if (!readSide())
      return std::nullopt;
    f.Salt = r.Bytes16(MaxPakeField);
    f.Public = r.Bytes16(MaxPakeField);
    break;
  case TFrameType::Proof:
    f.Public = r.Bytes16(MaxPakeField);
    f.Mac = r.Bytes16(MaxPakeField);
    break;
  case TFrameType::Refused: {
    const uint8_t reason = r.U8();
    // Checked before the cast, so that Reason holds only values the enum names.
    if (!KnownReason(reason))
      return std::nullopt;
    f.Reason = static_cast<TReason>(reason);
    f.RetryAfterMs = r.U32();
    break;
  }
  case TFrameType::Offer: {
    f.Transfer = r.U32();
    const uint8_t kind = r.U8();
    if (kind != static_cast<uint8_t>(TResourceKind::Picture) && kind != static_cast<uint8_t>(TResourceKind::File))
      return std::nullopt;
    f.Kind = static_cast<TResourceKind>(kind);
    f.Size = r.U64();
    f.Hash = r.Bytes16(MaxHashField);
    f.Description = r.Str();
    f.FileName = r.Str();
    f.Bundle = r.U32();
    f.BundleFiles = r.U32();
    f.BundleSize = r.U64();
    // A reader that ran out of bytes gives 0 here and is refused at this point already.
    if (f.BundleFiles == 0 || f.BundleFiles > MaxBundleFiles)
      return std::nullopt;
    break;
  }
  case TFrameType::Accept:
    f.Transfer = r.U32();
    f.Offset = r.U64();
    f.Hash = r.Bytes16(MaxHashField);
    break;
  case TFrameType::Start:
    f.Transfer = r.U32();
    f.Offset = r.U64();
    break;
  case TFrameType::Done:
    f.Transfer = r.U32();
    break;
  case TFrameType::Decline:
  case TFrameType::Cancel: {
    f.Transfer = r.U32();
    const uint8_t reason = r.U8();
    if (!KnownReason(reason))
      return std::nullopt;
    f.Reason = static_cast<TReason>(reason);
    break;
  }
  case TFrameType::Chunk:
    f.Transfer = r.U32();
    // Takes whatever is left, so an empty chunk is valid; a body too short for the transfer number
    // still fails at Ok() below.
    f.Data = r.Rest();
    break;
  }
  if (!r.Ok() || !r.AtEnd())
    return std::nullopt;
  return f;
}

// Room for N more bytes. The buffer keeps its memory: taken frames are
// dropped, and the rest of a frame moves to the front only when the space
// after it is too small.
void TFrameReader::MakeRoom(qsizetype N) {
  const qsizetype left = FBuffer.size() - FRead;
  if (left == 0) {
    // resize(0) keeps the allocation, which clear() would give up.
    FBuffer.resize(0);
    FRead = 0;
  } else if (FRead > 0 && FBuffer.capacity() - FBuffer.size() < N) {
    // The ranges may overlap, hence memmove. If the space is still too small afterwards, the
    // caller's append or resize makes the buffer grow.
    std::memmove(FBuffer.data(), FBuffer.constData() + FRead, static_cast<size_t>(left));
    FBuffer.resize(left);
    FRead = 0;
  }
}

void TFrameReader::Append(QByteArrayView Bytes) {
  if (FFailed)
    return;
  MakeRoom(Bytes.size());
  FBuffer.append(Bytes.data(), Bytes.size());
}

void TFrameReader::ReadFrom(QIODevice& Device) {
  const qint64 ready = Device.bytesAvailable();
  if (FFailed || ready <= 0)
    return;
  MakeRoom(ready);
  const qsizetype at = FBuffer.size();
  FBuffer.resize(at + ready);
  // Shrinks to what was really read. read() gives -1 on an error, which counts as 0 and leaves the
  // buffer's content as it was before the call.
  FBuffer.resize(at + std::max<qint64>(Device.read(FBuffer.data() + at, ready), 0));
}

std::optional<TFrame> TFrameReader::Next() {
  if (FFailed || FBuffer.size() - FRead < 4)
    return std::nullopt;
  const uint32_t length = qFromBigEndian<uint32_t>(FBuffer.constData() + FRead);
  // Judged as soon as the prefix is there, without waiting for the body, so an excessive length
  // cannot make the reader collect bytes for it. Zero is refused because a body has at least its
  // type byte.
  if (length == 0 || length > MaxFrame) {
    FFailed = true;
    return std::nullopt;
  }
  if (FBuffer.size() - FRead - 4 < static_cast<qsizetype>(length))
    return std::nullopt;
  std::optional<TFrame> f = ParseFrameBody(QByteArrayView(FBuffer.constData() + FRead + 4, length));
  // FRead moves before the result is tested; after a body that did not parse, FFailed stops all
  // further reading anyway.
  FRead += 4 + length;
  if (!f)
    FFailed = true;
  return f;
}

bool TFrameReader::NextChunk(uint32_t& Transfer, QByteArrayView& Data) {
  constexpr qsizetype head = 4 + 1 + 4; // length, type, transfer
  if (FFailed || FBuffer.size() - FRead < head)
    return false;
  const char* frame = FBuffer.constData() + FRead;
  const uint32_t length = qFromBigEndian<uint32_t>(frame);
  // Nothing has changed when this gives false, so Next() sees the same bytes and decides whether
  // to wait, fail or parse another type. A length under 5 could not hold type and transfer number.
  if (static_cast<uint8_t>(frame[4]) != static_cast<uint8_t>(TFrameType::Chunk) || length < head - 4 ||
      length > MaxFrame || FBuffer.size() - FRead - 4 < static_cast<qsizetype>(length))
    return false;
  Transfer = qFromBigEndian<uint32_t>(frame + 5);
  // With a length of 105, Data is 100 bytes and FRead moves on by 109. The view lasts only until
  // the buffer is moved or grows, as MakeRoom() and the appends may do.
  Data = QByteArrayView(frame + head, length - (head - 4));
  FRead += 4 + length;
  return true;
}

bool SameBytes(QByteArrayView A, QByteArrayView B) {
  if (A.size() != B.size())
    return false;
  // Collects the differences of all bytes instead of stopping at the first; only unequal sizes
  // return early.
  unsigned char diff = 0;
  for (qsizetype i = 0; i < A.size(); ++i)
    diff |= static_cast<unsigned char>(A[i] ^ B[i]);
  return diff == 0;
}

QByteArray BuildLegacyRefusal(TReason Reason) {
  // Version 1 knew the reasons up to Cancelled, with the layout of today's
  // Refused frame.
  TFrame f;
  f.Type = TFrameType::Refused;
  // Later reasons become OtherManager: Blocked (10) is sent as 2, while RetryLater (4) goes out
  // unchanged.
  f.Reason = static_cast<uint8_t>(Reason) <= static_cast<uint8_t>(TReason::Cancelled) ? Reason : TReason::OtherManager;
  return BuildFrame(f);
}

bool ValidPassword(const QString& Password) {
  if (Password.isEmpty())
    return true;
  if (Password.size() != 4)
    return false;
  for (QChar c : Password)
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      return false;
  return true;
}

QString PictureDescription(const QString& DestinationProfile, const QString& PictureName) {
  // The leading word is what KindOfDescription() looks for, and receivers decline offers whose
  // description does not start with the word for their kind.
  return QStringLiteral("Picture") + DestinationProfile + QLatin1Char('|') + PictureName;
}

QString FileDescription(const QString& FileName, const QString& LocalUser) {
  return QStringLiteral("File") + FileName + QStringLiteral(" - ") + LocalUser;
}

TDescriptionKind KindOfDescription(const QString& Description) {
  if (Description.startsWith(QLatin1String("Picture")))
    return TDescriptionKind::Picture;
  if (Description.startsWith(QLatin1String("File")))
    return TDescriptionKind::File;
  return TDescriptionKind::Other;
}

QString FileNamePart(const QString& Path) {
  const qsizetype cut = std::max(Path.lastIndexOf(QLatin1Char('/')), Path.lastIndexOf(QLatin1Char('\\')));
  // Without a separator cut is -1 and the whole text stays; a path that ends in a separator gives
  // an empty name.
  return Path.mid(cut + 1);
}

QString SafeReceivedName(const QString& SenderName, const QString& Fallback) {
  QString name;
  // Walks code points rather than UTF-16 units, so a character outside the basic plane is judged
  // and kept as a whole.
  for (const char32_t u : FileNamePart(SenderName).toUcs4()) {
    // Control characters (NUL among them), line and paragraph separators,
    // and format characters: the direction marks, embeddings, overrides
    // and isolates that make "photo\u202Egpj.exe" read as "photoexe.jpg",
    // zero-width spaces and joiners, the byte order mark; and a lone half
    // of a surrogate pair, which no file name can hold.
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      continue;
    default:
      name.append(QString::fromUcs4(&u, 1));
    }
  }
  // No leading dot, also behind blanks (". .name").
  qsizetype start = 0;
  // Runs after the filter above, so a dot behind a dropped zero-width character is also found at
  // the front. Names made only of dots and blanks become empty and end as Fallback.
  while (start < name.size() && (name[start] == QLatin1Char('.') || name[start].isSpace()))
    ++start;
  name = name.mid(start).trimmed();
  // At most MaxNameBytes of UTF-8, cut at a character border (a surrogate
  // pair stays whole).
  QByteArray utf8 = name.toUtf8();
  if (utf8.size() > MaxNameBytes) {
    qsizetype n = MaxNameBytes;
    while (n > 0 && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80)
      --n;
    // Trimmed again, since the cut may leave a blank at the end.
    name = QString::fromUtf8(utf8.left(n)).trimmed();
  }
  return name.isEmpty() ? Fallback : name;
}

std::optional<QString> SafeBundlePath(const QString& SenderPath) {
  // Done first, so that the tests for an absolute path and the split below see one kind of
  // separator.
  const QString path = QString(SenderPath).replace(QLatin1Char('\\'), QLatin1Char('/'));
  const bool drive = path.size() >= 2 && path[1] == QLatin1Char(':') && path[0].isLetter();
  if (path.startsWith(QLatin1Char('/')) || drive)
    return std::nullopt;
  QStringList parts;
  for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String("."))
      continue;
    if (part == QLatin1String(".."))
      return std::nullopt;
    // The empty fallback lets a part with nothing usable be told apart and refused, instead of
    // becoming a folder called "received-file".
    const QString safe = SafeReceivedName(part, {});
    if (safe.isEmpty())
      return std::nullopt;
    parts << safe;
  }
  // The last part is the file's name, so 17 parts are 16 folders and a name. "a\.\b.txt" arrives
  // here as two parts and gives "a/b.txt".
  if (parts.isEmpty() || parts.size() > MaxPathDepth + 1)
    return std::nullopt;
  return parts.join(QLatin1Char('/'));
}

QString ProfileText(const QString& LocalUser, int Number) {
  const QString user = LocalUser.trimmed();
  // The trimmed name only decides whether there is one; LocalUser itself goes in as given. "user"
  // and 3 give "Vantorel1:user 3", a blank name gives "Vantorel1:3".
  return QStringLiteral("Vantorel1:") + (user.isEmpty() ? QString::number(Number) : LocalUser + QLatin1Char(' ') + QString::number(Number));
}

} // namespace share
