// The sharing wire format, the pairing proof, the descriptions and the
// throttle of failed pairings, without sockets.
#include "app/sharing/pairing_throttle.h"
#include "app/sharing/share_protocol.h"
#include "app/sharing/share_settings.h"
#include "app/sharing/transfer_jobs.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace share;

namespace {

// Checks the message formats and the small rules of sharing by calling them directly, with byte
// strings, given times and a temporary folder in place of peers. Frames go from BuildFrame through
// a TFrameReader or ParseFrameBody back to a TFrame, which ExpectSame compares field by field.
// SampleFrames feeds several tests that pick entries by index, so its order is part of their
// input: 2 is the Proof, 3 the Refused, 4 the Offer, 5 the Accept, 9 the Start and the last one
// the Chunk. The tests share no state and can run in any order.
TDatagram SampleDatagram() {
  TDatagram d;
  d.Type = TDatagramType::Reply;
  d.Id = QByteArray(IdSize, 'i');
  d.TcpPort = 40123;
  d.ManagerText = QStringLiteral("Vantorel");
  // One letter outside ASCII: it takes two bytes in UTF-8, so a length counted in characters would
  // not match one counted in bytes and the round trip would show it.
  d.ProfileText = QString::fromUtf8("Vantorel1:Zoë 42");
  return d;
}

std::vector<TFrame> SampleFrames() {
  std::vector<TFrame> frames;
  TFrame f;
  f.Type = TFrameType::Hello;
  f.Id = QByteArray(IdSize, 'a');
  f.ManagerText = QStringLiteral("Vantorel");
  f.ProfileText = QStringLiteral("Vantorel1:ann 7");
  f.Known = true;
  frames.push_back(f);
  // Not reset here: the Challenge keeps the Id, the texts and Known of the Hello, and the round
  // trip expects them back as well.
  f.Type = TFrameType::Challenge;
  f.Salt = QByteArray(SaltSize, 's');
  f.Public = QByteArray(PakePublicSize, 'B');
  frames.push_back(f);
  // From here on each frame starts from the defaults. ExpectSame compares fields that a type need
  // not carry, so a value left over from the frame before would be expected back and not found.
  f = {};
  f.Type = TFrameType::Proof;
  f.Public = QByteArray(PakePublicSize, 'A');
  f.Mac = QByteArray(MacSize, 'm');
  frames.push_back(f);
  f = {};
  f.Type = TFrameType::Refused;
  f.Reason = TReason::RetryLater;
  f.RetryAfterMs = 4000;
  frames.push_back(f);
  f = {};
  f.Type = TFrameType::Offer;
  f.Transfer = 7;
  f.Kind = TResourceKind::File;
  // 5 << 32 is 21474836480 and its low 32 bits are all zero, so a size cut to 32 bits anywhere on
  // the way would come back as 0.
  f.Size = uint64_t(5) << 32;
  f.Hash = QByteArray(HashSize, 'h');
  f.Description = QStringLiteral("Fileclip.mp4 - ann-marie");
  f.FileName = QStringLiteral("Holiday/day 1/clip.mp4");
  // The top bit is set, so a number that passed through a signed 32-bit value and was widened
  // would come back changed.
  f.Bundle = 0x80000007u;
  f.BundleFiles = 3;
  // Differs from Size by 12, so that two swapped fields would be noticed.
  f.BundleSize = (uint64_t(5) << 32) + 12;
  frames.push_back(f);
  f = {};
  f.Type = TFrameType::Accept;
  f.Transfer = 7;
  // The last byte position of the offer above, 21474836479, which again needs more than 32 bits.
  f.Offset = (uint64_t(5) << 32) - 1;
  f.Hash = QByteArray(HashSize, 'p');
  frames.push_back(f);
  f = {};
  f.Type = TFrameType::Done;
  // The receiving end answers under the sender's number with this bit added. The bit has to
  // survive the trip, or the frame would seem to come from the other end.
  f.Transfer = 7 | ReceiverBit;
  frames.push_back(f);
  for (TFrameType t : {TFrameType::Decline, TFrameType::Cancel}) {
    f = {};
    f.Type = t;
    f.Transfer = 9;
    f.Reason = TReason::Mismatch;
    frames.push_back(f);
  }
  f = {};
  f.Type = TFrameType::Start;
  f.Transfer = 7;
  f.Offset = 12345;
  frames.push_back(f);
  f = {};
  f.Type = TFrameType::Chunk;
  f.Transfer = 7;
  f.Data = QByteArray(ChunkSize, '\x5a');
  frames.push_back(f);
  return frames;
}

// Compares all of these fields whatever the type, so a parser that fills a field foreign to the
// frame is caught too. A field added to TFrame needs a line here, or losing it on the wire goes
// unnoticed. EXPECT is used so that one run names every field that differs.
void ExpectSame(const TFrame& A, const TFrame& B) {
  EXPECT_EQ(A.Type, B.Type);
  EXPECT_EQ(A.Id, B.Id);
  EXPECT_EQ(A.ManagerText, B.ManagerText);
  EXPECT_EQ(A.ProfileText, B.ProfileText);
  EXPECT_EQ(A.Version, B.Version);
  EXPECT_EQ(A.Known, B.Known);
  EXPECT_EQ(A.Salt, B.Salt);
  EXPECT_EQ(A.Public, B.Public);
  EXPECT_EQ(A.Mac, B.Mac);
  EXPECT_EQ(A.Reason, B.Reason);
  EXPECT_EQ(A.RetryAfterMs, B.RetryAfterMs);
  EXPECT_EQ(A.Transfer, B.Transfer);
  EXPECT_EQ(A.Kind, B.Kind);
  EXPECT_EQ(A.Size, B.Size);
  EXPECT_EQ(A.Hash, B.Hash);
  EXPECT_EQ(A.Offset, B.Offset);
  EXPECT_EQ(A.Description, B.Description);
  EXPECT_EQ(A.FileName, B.FileName);
  EXPECT_EQ(A.Bundle, B.Bundle);
  EXPECT_EQ(A.BundleFiles, B.BundleFiles);
  EXPECT_EQ(A.BundleSize, B.BundleSize);
  EXPECT_EQ(A.Data, B.Data);
}

} // namespace

TEST(ShareProtocol, DatagramsRoundTripAndMalformedOnesAreRejected) {
  const QByteArray good = BuildDatagram(SampleDatagram());
  const std::optional<TDatagram> back = ParseDatagram(good);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Type, TDatagramType::Reply);
  EXPECT_EQ(back->Id, QByteArray(IdSize, 'i'));
  EXPECT_EQ(back->TcpPort, 40123);
  EXPECT_EQ(back->ManagerText, "Vantorel");
  EXPECT_EQ(back->ProfileText, QString::fromUtf8("Vantorel1:Zoë 42"));

  // Each copy gets one change, so a rejection has one cause. The indexes follow the layout: magic
  // at 0 to 3, version at 4, type at 5, then the Id, the two-byte port and the two-byte length of
  // the manager text. The last index hits the low byte of that length, which becomes 127 for a
  // text of 8 bytes.
  QByteArray badMagic = good, badVersion = good, badType = good, longText = good;
  badMagic[0] = 'X';
  badVersion[4] = 2;
  badType[5] = 9;
  longText[4 + 2 + IdSize + 2 + 1] = '\x7f'; // the manager text's length runs past the end
  const struct {
    const char* What;
    QByteArray Bytes;
  } bad[] = {
      {"empty", {}},
      {"another magic", badMagic},
      {"another version", badVersion},
      {"an unknown type", badType},
      {"cut short", good.left(good.size() - 1)},
      {"trailing bytes", good + "x"},
      {"a length past the end", longText},
      {"too long", good + QByteArray(MaxDatagram, 0)},
  };
  for (const auto& b : bad)
    EXPECT_FALSE(ParseDatagram(b.Bytes)) << b.What;
}

TEST(ShareProtocol, FramesRoundTripWhicheverWayTheStreamIsCut) {
  const std::vector<TFrame> frames = SampleFrames();
  QByteArray stream;
  for (const TFrame& f : frames)
    stream += BuildFrame(f);
  // Chunks have a builder of their own. It must give the same bytes as BuildFrame, since the
  // reader cannot know which of the two a sender used.
  EXPECT_EQ(BuildChunk(7, frames.back().Data), BuildFrame(frames.back()));
  // Fed by Append and read by Next alone, or fed from a device and read
  // as a receiver does: chunks by NextChunk, the rest by Next.
  for (const bool asReceiver : {false, true}) {
    // With pieces of one byte even the four length bytes of a frame arrive one by one; with
    // stream.size() all eleven frames wait after a single read. The casts give the list one
    // element type, which the loop needs to deduce it.
    for (qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(4096), stream.size()}) {
      SCOPED_TRACE(piece);
      SCOPED_TRACE(asReceiver);
      TFrameReader reader;
      QBuffer device;
      device.open(QIODevice::ReadWrite);
      std::vector<TFrame> out;
      for (qsizetype at = 0; at < stream.size(); at += piece) {
        const QByteArrayView part = QByteArrayView(stream).sliced(at, std::min(piece, stream.size() - at));
        if (!asReceiver) {
          reader.Append(part);
        } else {
          device.buffer() = part.toByteArray();
          // The position is still where the last read stopped. Without going back to 0 the new
          // contents would not be read from their start.
          device.seek(0);
          reader.ReadFrom(device);
        }
        // A piece may complete no frame or several, so the reader is drained before the next piece
        // goes in. NextChunk is asked first and turns down whatever is not a chunk, which Next
        // then takes. The view it hands out owns no bytes, so they are copied before the reader is
        // used again.
        while (true) {
          TFrame chunk;
          chunk.Type = TFrameType::Chunk;
          QByteArrayView bytes;
          if (asReceiver && reader.NextChunk(chunk.Transfer, bytes)) {
            chunk.Data = bytes.toByteArray();
            out.push_back(chunk);
          } else if (std::optional<TFrame> f = reader.Next()) {
            out.push_back(*f);
          } else {
            break;
          }
        }
      }
      EXPECT_FALSE(reader.Failed());
      // The stream ends on a frame boundary, so a byte left here would mean that some frame was
      // measured wrongly.
      EXPECT_EQ(reader.Buffered(), 0);
      // Stops the test on a mismatch, because the loop below indexes out by the positions of
      // frames.
      ASSERT_EQ(out.size(), frames.size());
      for (size_t i = 0; i < frames.size(); ++i)
        ExpectSame(out[i], frames[i]);
    }
  }
}

TEST(ShareProtocol, ABadFrameFailsTheReaderForGood) {
  QByteArray offer = BuildFrame(SampleFrames()[4]);
  QByteArray badKind = offer, badReason = BuildFrame(SampleFrames()[3]);
  // Skips the four length bytes, the type and the four bytes of the transfer number, which leads
  // to the kind. In a Refused frame the reason comes right after the type, hence index 5 below.
  badKind[4 + 1 + 4] = 7;
  badReason[5] = 99;
  QByteArray trailing = BuildFrame(SampleFrames()[5]);
  // The stated length grows along with the bytes, so the frame is complete and only its contents
  // are one byte too many. Changing just the last length byte works as long as it does not wrap
  // past 255.
  trailing[3] = char(trailing[3] + 1);
  trailing += 'x';
  // A hash field longer than any hash: its length is read before the bytes.
  TFrame longHash = SampleFrames()[4];
  longHash.Hash = QByteArray(MaxHashField + 1, 'h');
  TFrame longAccept = SampleFrames()[5];
  longAccept.Hash = QByteArray(0xFFFF, 'p');
  // The sample offer belongs to a bundle, whose file count may run from 1 to MaxBundleFiles. These
  // two are the nearest counts outside that range.
  TFrame noFiles = SampleFrames()[4], tooManyFiles = SampleFrames()[4];
  noFiles.BundleFiles = 0;
  tooManyFiles.BundleFiles = MaxBundleFiles + 1;
  TFrame start = SampleFrames()[9];
  QByteArray startCut = BuildFrame(start);
  // The length is lowered together with the cut. With the old length the reader would take the
  // frame for unfinished and wait for one more byte instead of failing.
  startCut.chop(1);
  startCut[3] = char(startCut[3] - 1);
  // The literals below hold zero bytes, at which a plain C string would end, so their sizes are
  // given. Those called cut short state three body bytes and have three: they are complete as
  // frames, but too short for the fields of their type.
  const struct {
    const char* What;
    QByteArray Bytes;
  } bad[] = {
      {"length 0", QByteArray(4, 0)},
      {"a length past the frame limit", QByteArray("\x00\x10\x00\x01\x08", 5)},
      {"an unknown type", QByteArray("\x00\x00\x00\x01\x42", 5)},
      {"an unknown resource kind", badKind},
      {"an unknown reason", badReason},
      {"bytes after the fields", trailing},
      {"an offer's hash past its bound", BuildFrame(longHash)},
      {"an accept's hash past its bound", BuildFrame(longAccept)},
      {"a bundle of no files", BuildFrame(noFiles)},
      {"a bundle of too many files", BuildFrame(tooManyFiles)},
      {"a start cut short", startCut},
      {"a hello cut short", QByteArray("\x00\x00\x00\x03\x01", 5) + char(LinkVersion) + '\0'},
      {"a challenge cut short", QByteArray("\x00\x00\x00\x03\x02\x00\x00", 7)},
      {"a chunk cut short", QByteArray("\x00\x00\x00\x03\x08\x00\x00", 7)},
      {"a chunk past the frame limit", QByteArray("\x00\x10\x00\x01\x08\x00\x00\x00\x01", 9) + QByteArray(MaxFrame, 'c')},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.What);
    TFrameReader reader;
    // A valid Proof follows each bad frame. A reader that skipped the bad one and went on would
    // return it, and the checks of Next below would fail.
    reader.Append(b.Bytes + BuildFrame(SampleFrames()[2]));
    uint32_t transfer = 0;
    QByteArrayView bytes;
    EXPECT_FALSE(reader.NextChunk(transfer, bytes)) << "left to Next, which fails";
    EXPECT_FALSE(reader.Next());
    EXPECT_TRUE(reader.Failed());
    EXPECT_FALSE(reader.Next()) << "nothing after a failure";
  }
}

TEST(ShareProtocol, PasswordsVersionsAndTheRefusalAnOlderPeerReads) {
  for (const char* ok : {"", "0000", "1234", "9999"})
    EXPECT_TRUE(ValidPassword(QString::fromLatin1(ok))) << ok;
  // The last entry holds full-width digits, which count as digits in Unicode but not here: a
  // password is empty or four of the ASCII characters 0 to 9. It needs fromUtf8, as its characters
  // lie outside Latin-1.
  for (const char* bad : {"123", "12345", "12a4", " 123", "１２３４"})
    EXPECT_FALSE(ValidPassword(QString::fromUtf8(bad))) << bad;
  EXPECT_TRUE(SameBytes("abc", "abc"));
  EXPECT_FALSE(SameBytes("abc", "abd"));
  // A value that merely begins the other one is not equal to it, so the lengths count as well.
  EXPECT_FALSE(SameBytes("abc", "ab"));

  // A Hello of another version is read as far as its version, whatever
  // follows, so that it can be refused in words.
  QByteArray other;
  // ParseFrameBody takes a frame without its four length bytes, so the body starts with the type.
  // The text after the version is no valid Hello and would be rejected if it were parsed.
  other.append(char(TFrameType::Hello)).append(char(LinkVersion + 1)).append("anything at all");
  const std::optional<TFrame> hello = ParseFrameBody(other);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->Version, LinkVersion + 1);

  // Version 1 read a refusal as length, type 4, a reason up to Cancelled
  // and a wait: the refusal an older peer gets has that shape.
  const QByteArray legacy = BuildLegacyRefusal(TReason::OtherVersion);
  ASSERT_EQ(legacy.size(), 4 + 1 + 1 + 4);
  EXPECT_EQ(legacy[4], char(TFrameType::Refused));
  // OtherVersion went in, but the byte written has to be a reason that version 1 knows. In the
  // service test an older peer gets OtherManager in this place.
  EXPECT_LE(uint8_t(legacy[5]), uint8_t(TReason::Cancelled));

  // Key-exchange fields are bounded by the parser.
  TFrame proof;
  proof.Type = TFrameType::Proof;
  // BuildFrame sets no bound of its own here; it is the parse that has to refuse. The four length
  // bytes are cut off first, as ParseFrameBody expects.
  proof.Public = QByteArray(2000, 'A');
  const QByteArray big = BuildFrame(proof);
  EXPECT_FALSE(ParseFrameBody(QByteArrayView(big).sliced(4)));
}

TEST(ShareProtocol, DescriptionsNamesAndProfileTexts) {
  EXPECT_EQ(PictureDescription("Vantorel1:bob 9", "clip.mp4"), "PictureVantorel1:bob 9|clip.mp4");
  EXPECT_EQ(FileDescription("clip.mp4", "ann-marie"), "Fileclip.mp4 - ann-marie");
  // The kind is read from the leading word alone, which must be complete and in the same case:
  // "Pictur" and "file" both end up as Other.
  EXPECT_EQ(KindOfDescription("PictureVantorel1:x|y"), TDescriptionKind::Picture);
  EXPECT_EQ(KindOfDescription("Fileclip.mp4 - x"), TDescriptionKind::File);
  EXPECT_EQ(KindOfDescription("Pictur"), TDescriptionKind::Other);
  EXPECT_EQ(KindOfDescription("file"), TDescriptionKind::Other);
  EXPECT_EQ(FileNamePart("/home/ann/clip.mp4"), "clip.mp4");
  EXPECT_EQ(FileNamePart("C:\\media\\clip.mp4"), "clip.mp4");
  EXPECT_EQ(FileNamePart("clip.mp4"), "clip.mp4");
  // A path that ends in a separator has no name part, and the result is empty rather than the part
  // before it.
  EXPECT_EQ(FileNamePart("http://radio.example/"), "");
  EXPECT_EQ(ProfileText("ann", 7), "Vantorel1:ann 7");
  // A name of blanks only is dropped together with the space that would follow it, which leaves
  // the prefix and the number.
  EXPECT_EQ(ProfileText("  ", 149), "Vantorel1:149");
  EXPECT_EQ(SafeReceivedName("", "fallback.bin"), "fallback.bin");
}

// Characters that change how a name reads without being seen: a name must
// show what it is, its real extension last.
TEST(ShareProtocol, ReceivedNamesLoseDirectionAndOtherInvisibleFormatCharacters) {
  // Characters past the first plane, such as U+E0041, are two units in UTF-16, so the filter has
  // to look at whole code points. Order matters too: in U+202E followed by ".hidden" the dot
  // becomes the first character only once the override is gone.
  const struct {
    const char16_t* Sent;
    const char16_t* Kept;
  } cases[] = {
      {u"photo\u202Egpj.exe", u"photogpj.exe"}, // right-to-left override
      {u"\u202Dleft\u202C.txt", u"left.txt"}, // left-to-right override, pop
      {u"a\u202Ab\u202Bc.txt", u"abc.txt"}, // embeddings
      {u"\u2066x\u2067y\u2068z\u2069.mp4", u"xyz.mp4"}, // isolates
      {u"clip\u200E\u200F\u061C.mp4", u"clip.mp4"}, // direction marks
      {u"in\u200Bvisi\u200C\u200Dble.mp3", u"invisible.mp3"}, // zero width
      {u"\uFEFFbom.txt", u"bom.txt"}, // byte order mark
      {u"word\u2060joiner\u00ADsoft.txt", u"wordjoinersoft.txt"},
      {u"tag\U000E0041\U000E007F.png", u"tag.png"}, // tag characters, past the first plane
      {u"\u202E.hidden", u"hidden"}, // a leading dot behind an override
      {u" \u200B. name.txt", u"name.txt"},
      {u"\u202E\u200B\uFEFF", u"received-file"}, // nothing visible left
      // Kept: letters of right-to-left scripts, other planes and
      // combining marks are part of real names.
      {u"\u05E9\u05DC\u05D5\u05DD.txt", u"\u05E9\u05DC\u05D5\u05DD.txt"},
      {u"\u0645\u0644\u0641.mp4", u"\u0645\u0644\u0641.mp4"},
      {u"cafe\u0301 \U0001F3B5.mp3", u"cafe\u0301 \U0001F3B5.mp3"},
  };
  for (const auto& c : cases) {
    const QString sent = QString::fromUtf16(c.Sent);
    // Shown as hex on a failure, since the characters in question would not be visible in the
    // output.
    SCOPED_TRACE(sent.toUtf8().toHex(' ').toStdString());
    EXPECT_EQ(SafeReceivedName(sent).toStdString(), QString::fromUtf16(c.Kept).toStdString());
  }
}

// A bundle's paths keep their folders, each part made safe; a path that
// would leave the receive folder is refused whole, never reduced to
// something else.
TEST(ShareProtocol, BundlePathsStayInsideTheReceiveFolderOrAreRefused) {
  // Empty parts and "." are skipped and a backslash separates like a slash, while a ".." refuses
  // the path wherever it stands. A part with nothing left after cleaning, such as "..." or a lone
  // override, refuses it as well. MaxPathDepth folders with a file below them pass, one folder
  // more does not.
  const struct {
    QString Sent;
    std::optional<QString> Kept;
  } cases[] = {
      {"Holiday/day 1/beach.jpg", "Holiday/day 1/beach.jpg"},
      {"Holiday\\day 1\\beach.jpg", "Holiday/day 1/beach.jpg"},
      {"Holiday//./beach.jpg", "Holiday/beach.jpg"},
      {"Holiday/.git/config", "Holiday/git/config"},
      {QString::fromUtf16(u"Holiday/photo\u202Egpj.exe"), "Holiday/photogpj.exe"},
      {"beach.jpg", "beach.jpg"},
      {"Holiday/../../etc/passwd", std::nullopt},
      {"../beach.jpg", std::nullopt},
      {"Holiday/..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\server\\share\\x", std::nullopt},
      {"C:\\boot.ini", std::nullopt},
      {"c:boot.ini", std::nullopt},
      {"Holiday/\u202E/x", std::nullopt},
      {"Holiday/.../x", std::nullopt},
      {"", std::nullopt},
      {"./.", std::nullopt},
      {QString("a/").repeated(MaxPathDepth) + "deep.txt", QString("a/").repeated(MaxPathDepth) + "deep.txt"},
      {QString("a/").repeated(MaxPathDepth + 1) + "deeper.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sent.toStdString());
    const std::optional<QString> kept = SafeBundlePath(c.Sent);
    // Both must be refused or both kept before the values are compared; otherwise c.Kept could be
    // dereferenced while empty.
    ASSERT_EQ(kept.has_value(), c.Kept.has_value());
    if (kept) {
      EXPECT_EQ(kept->toStdString(), c.Kept->toStdString());
    }
  }
}

TEST(ShareProtocol, EachFailedPairingDoublesTheWaitOfThatAddressOnly) {
  // The throttle is given its times in milliseconds, so nothing here has to sleep. A first failure
  // at 0 sets a wait of 1000, of which 600 are left at 400; the second failure gives 2000 and the
  // third 4000.
  TPairingThrottle t;
  EXPECT_EQ(t.WaitFor("10.1.1.1", 0), 0);
  EXPECT_EQ(t.Failed("10.1.1.1", 0), 1000);
  EXPECT_EQ(t.WaitFor("10.1.1.1", 400), 600);
  EXPECT_EQ(t.WaitFor("10.1.1.2", 400), 0) << "another address is not held up";
  EXPECT_EQ(t.Failed("10.1.1.1", 1000), 2000);
  EXPECT_EQ(t.Failed("10.1.1.1", 3000), 4000);
  int64_t wait = 0;
  // Forty more doublings would pass what 32 bits can hold by far. The wait has to stop at the
  // maximum instead of growing on or wrapping.
  for (int i = 0; i < 40; ++i)
    wait = t.Failed("10.1.1.1", 0);
  EXPECT_EQ(wait, TPairingThrottle::MaxDelayMs);
  t.Succeeded("10.1.1.1");
  EXPECT_EQ(t.WaitFor("10.1.1.1", 0), 0);
  EXPECT_EQ(t.Failed("10.1.1.1", 0), 1000) << "a success starts over";

  // Many addresses: the table stays bounded and a waiting address keeps
  // its wait while older, finished ones are forgotten.
  TPairingThrottle many;
  for (size_t i = 0; i < TPairingThrottle::MaxAddresses + 10; ++i)
    many.Failed(QString::number(i), int64_t(i) * 10);
  // Ten milliseconds after the last failure, which address MaxAddresses + 9 had. Of its first wait
  // of 1000 ms some 990 are left, so it must still be in the table.
  const int64_t now = int64_t(TPairingThrottle::MaxAddresses + 10) * 10;
  EXPECT_GT(many.WaitFor(QString::number(TPairingThrottle::MaxAddresses + 9), now), 0);
}

TEST(ShareProtocol, SettingsHaveSafeDefaultsAndIgnoreUnusableValues) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("Quillon.ini");
  TShareSettings s = TShareSettings::Load(ini);
  EXPECT_EQ(s.Password, "");
  // The default follows the environment: on when the variable is unset or a number other than 0,
  // off when it is set to 0. The test thus also passes in a run that has switched broadcasts off.
  EXPECT_EQ(s.Broadcast, qEnvironmentVariableIntValue("QUILLON_SHARE_BROADCAST") != 0 ||
                             !qEnvironmentVariableIsSet("QUILLON_SHARE_BROADCAST"));
  EXPECT_EQ(s.MaxFileSize, int64_t(4) << 30);
  EXPECT_EQ(s.DiscoveryPort, TShareSettings::DefaultDiscoveryPort);
  {
    // The inner block destroys the QSettings object before the next Load, and with that its
    // changes are written to the file.
    QSettings w(ini, QSettings::IniFormat);
    w.setValue("Sharing/Password", "12345");
    // Outside the 16-bit range of ports. Cut to 16 bits it would become 4464, so it has to be
    // checked before it is narrowed.
    w.setValue("Sharing/DiscoveryPort", "70000");
    w.setValue("Sharing/MaxFileSize", "-1");
    // Two of the four are kept: a host name would need a lookup, and port 0 cannot be sent to.
    w.setValue("Sharing/AnnounceTo", QStringList{"127.0.0.1:4000", "[::1]:4001", "host.example:4002", "127.0.0.1:0"});
    w.setValue("Sharing/Broadcast", false);
  }
  s = TShareSettings::Load(ini);
  EXPECT_EQ(s.Password, "") << "not four digits";
  EXPECT_EQ(s.DiscoveryPort, TShareSettings::DefaultDiscoveryPort);
  EXPECT_EQ(s.MaxFileSize, int64_t(4) << 30);
  EXPECT_FALSE(s.Broadcast);
  ASSERT_EQ(s.AnnounceTo.size(), 2) << "literal addresses with a port only";
  EXPECT_EQ(s.AnnounceTo[1].first, QHostAddress("::1"));
  EXPECT_TRUE(TShareSettings::SavePassword(ini, "4321"));
  // A refused password leaves the stored one alone, as the next Load shows.
  EXPECT_FALSE(TShareSettings::SavePassword(ini, "43"));
  EXPECT_EQ(TShareSettings::Load(ini).Password, "4321");
  // The file holds the password, so after saving neither the group nor others may read it.
  EXPECT_EQ(QFile::permissions(ini) & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

// Partial files of interrupted transfers: a sender keeps its newest few,
// and none stays past the age limit, whoever sent it; other files in the
// folder are never touched.
TEST(ShareProtocol, PartialFilesAreBoundedPerSenderAndByAge) {
  QTemporaryDir dir;
  const QByteArray peer(FingerprintSize, 'p'), other(FingerprintSize, 'o');
  const QDateTime now = QDateTime::currentDateTime();
  // Makes a one-byte partial file with a chosen age. The index fills the hash, and as the hash is
  // part of the name, files of one sender do not collide. The time is set while the file is still
  // open, which setFileTime requires.
  auto make = [&](const QByteArray& Peer, int Index, const QDateTime& When) {
    const QString path = dir.filePath(PartialName(Peer, QByteArray(HashSize, char(Index)), 10, "f.bin"));
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.flush(); // before the time is set, which a later write would change
    EXPECT_TRUE(f.setFileTime(When, QFileDevice::FileModificationTime));
    return QFileInfo(path).fileName();
  };
  std::vector<QString> ours;
  // Ages of one to six minutes, so index 0 is the newest.
  for (int i = 0; i < 6; ++i)
    ours.push_back(make(peer, i, now.addSecs(-60 * (i + 1)))); // newest first
  // An hour old and thus older than all six. It would be the first to go if it were not named as
  // the file to keep.
  const QString spared = make(peer, 9, now.addSecs(-3600));
  const QString theirs = make(other, 0, now.addSecs(-600));
  // One day past the limit and from another sender, to show that the age rule does not stop at the
  // sender being pruned.
  const QString stale = make(other, 1, now.addDays(-MaxPartialAgeDays - 1));
  QFile plain(dir.filePath("clip.mp4"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  EXPECT_NE(ours[0], PartialName(other, QByteArray(HashSize, char(0)), 10, "f.bin")) << "the sender is part of the name";

  PrunePartials(dir.path(), peer, dir.filePath(spared));
  // Partial names start with a dot, so they are listed only with Hidden. Both lists are sorted
  // because they are compared position by position.
  QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  QStringList expected{ours[0], ours[1], ours[2], spared, theirs, "clip.mp4"};
  expected.sort();
  EXPECT_EQ(left, expected) << "the three newest and the one about to be used, of this sender; not " << stale.toStdString();
}
