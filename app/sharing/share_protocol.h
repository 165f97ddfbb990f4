// The sharing wire format as plain functions: discovery datagrams (UDP) and
// the frames of a peer link (TCP), built and parsed without sockets, the
// pairing proof, the resource descriptions and the received-file name.
//
// Every field that comes from the network is checked here; a parser never
// trusts a length it has not bounded.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

class QIODevice;

namespace share {

// An instance's identity on the wire: the first IdSize bytes of its
// certificate's SHA-256 fingerprint, checked against the certificate its
// links present.
inline constexpr int IdSize = 16;
inline constexpr int FingerprintSize = 32; // SHA-256 of the certificate (DER)
// The version of the link format, the first field of a Hello. Links are
// TLS from version 2 on; version 1 spoke plain TCP; version 3 offers files
// with their SHA-256 and resumes them; version 4 offers several files or a
// folder as one bundle.
inline constexpr uint8_t LinkVersion = 4;
// The pairing's key exchange (SRP-6a over the 2048-bit group of RFC 5054).
inline constexpr int SaltSize = 32;
inline constexpr int PakePublicSize = 256; // a group element, big-endian, padded
inline constexpr int MacSize = 32;         // HMAC-SHA256 key confirmation
inline constexpr int MaxDatagram = 4096;
inline constexpr uint32_t MaxFrame = 1u << 20; // type and payload of one frame
// File bytes a sender puts in one chunk frame (a receiver takes any chunk
// up to MaxFrame); small enough to stay in the processor's cache on the way
// from the file to the socket.
inline constexpr int ChunkSize = 128 * 1024;
inline constexpr int MaxNameBytes = 255;      // a received file's name
inline constexpr int MaxPathDepth = 16;       // folders above a file of a bundle
inline constexpr int MaxBundleFiles = 100000; // files of one bundle
inline constexpr int HashSize = 32;           // SHA-256 of a file's bytes
// A hash field is read up to this many bytes; a file offer whose hash is
// not HashSize bytes is declined by the service.
inline constexpr uint16_t MaxHashField = 64;

// --- discovery -------------------------------------------------------------

enum class TDatagramType : uint8_t { Announce = 1, Reply = 2, Goodbye = 3 };

// An instance's announcement: Announce asks every hearer for a Reply sent
// back to the datagram's source; Goodbye says the instance is leaving.
struct TDatagram {
  TDatagramType Type = TDatagramType::Announce;
  QByteArray Id;        // IdSize bytes
  uint16_t TcpPort = 0; // where the instance accepts peer links
  QString ManagerText;
  QString ProfileText;
};

QByteArray BuildDatagram(const TDatagram& D);
std::optional<TDatagram> ParseDatagram(QByteArrayView Bytes);

// --- peer link frames ------------------------------------------------------

enum class TFrameType : uint8_t {
  Hello = 1,     // initiator: Version, Id, ManagerText, ProfileText, Known
  Challenge = 2, // responder: Id, ManagerText, ProfileText, Known, Salt, Public
  Proof = 3,     // initiator: Public and Mac; responder: Mac
  Refused = 4,   // Reason, RetryAfterMs
  Offer = 5,     // Transfer, Kind, Size, Hash (a file's SHA-256; empty for a picture), Description, FileName,
                 // Bundle, BundleFiles, BundleSize
  Accept = 6,    // Transfer, Offset, Hash: the receiver has the first Offset bytes, which hash to Hash
  Decline = 7,   // Transfer, Reason
  Chunk = 8,     // Transfer, Data
  Done = 9,      // Transfer: the sender has sent all; the receiver has stored all
  Cancel = 10,   // Transfer, Reason
  Start = 11,    // Transfer, Offset: the sender's answer to an Accept with an Offset: its chunks start there (that Offset, or 0)
};

enum class TResourceKind : uint8_t { Picture = 1, File = 2 };

// Why a pairing or a transfer was refused.
enum class TReason : uint8_t {
  None = 0,
  NoPassword = 1,    // the refusing side has no pairing password set
  OtherManager = 2,  // the manager texts differ
  WrongPassword = 3, // the proof did not match
  RetryLater = 4,    // too soon after a failed attempt from this address
  Declined = 5,      // the user said no
  TooLarge = 6,      // larger than the receiver's limit
  Failed = 7,        // reading, writing or the link failed
  Cancelled = 8,     // a user stopped it
  OtherVersion = 9,  // the peer speaks another link format (an older one is plain TCP)
  Blocked = 10,      // this device failed too often and waits for the user
  Paused = 11,       // pairing is paused after too many failures overall
  OtherCertificate = 12, // the certificate is not the one its identity names
  Mismatch = 13,     // the received bytes do not hash to the offered SHA-256
};

// Transfer numbers are chosen by the sender of the resource. A Done or
// Cancel frame written by the transfer's receiver has this bit set.
inline constexpr uint32_t ReceiverBit = 0x80000000u;

struct TFrame {
  TFrameType Type = TFrameType::Hello;
  uint8_t Version = LinkVersion; // Hello
  QByteArray Id;      // Hello, Challenge
  QString ManagerText, ProfileText;
  bool Known = false; // Hello, Challenge: the sender remembers the other's certificate
  QByteArray Salt;    // Challenge (empty when both remember each other)
  QByteArray Public;  // Challenge, the initiator's Proof: SRP's B and A
  QByteArray Mac;     // Proof: key confirmation
  TReason Reason = TReason::None;
  uint32_t RetryAfterMs = 0;
  uint32_t Transfer = 0;
  TResourceKind Kind = TResourceKind::File;
  uint64_t Size = 0;
  QByteArray Hash;    // Offer, Accept: SHA-256 (at most MaxHashField bytes on the wire)
  uint64_t Offset = 0; // Accept, Start
  QString Description;
  QString FileName;   // Offer: a file of a bundle of several: its path inside the bundle, "/" between folders
  // Offer: the files offered together, one after another (a picture, and
  // a file alone, are a bundle of one): the sender's number for the
  // bundle, its number of files and their bytes in all.
  uint32_t Bundle = 0;
  uint32_t BundleFiles = 1;
  uint64_t BundleSize = 0;
  QByteArray Data;    // Chunk
};

// One frame with its length prefix, ready to write.
QByteArray BuildFrame(const TFrame& F);
// A chunk frame without building a TFrame around the bytes.
QByteArray BuildChunk(uint32_t Transfer, QByteArrayView Data);
// The frame in Body (type and payload, without the length prefix).
std::optional<TFrame> ParseFrameBody(QByteArrayView Body);

// Cuts a byte stream into frames. A length over MaxFrame, or a body that
// does not parse, fails the reader for good. The buffer keeps its memory
// between frames (at most one read's bytes and one frame).
class TFrameReader {
public:
  void Append(QByteArrayView Bytes);
  // Reads what Device has ready straight into the buffer.
  void ReadFrom(QIODevice& Device);
  // The next whole frame, or none when more bytes are needed or on failure.
  std::optional<TFrame> Next();
  // When the next whole frame is a chunk: takes it and gives its transfer
  // and its bytes, a view into the buffer valid until the reader is used
  // again (file bytes are written from there without a copy). False for
  // anything else, which Next() then takes.
  bool NextChunk(uint32_t& Transfer, QByteArrayView& Data);
  bool Failed() const { return FFailed; }
  qsizetype Buffered() const { return FBuffer.size() - FRead; }

private:
  void MakeRoom(qsizetype N);

  QByteArray FBuffer;
  qsizetype FRead = 0;
  bool FFailed = false;
};

// --- pairing ---------------------------------------------------------------

// Compares in time independent of where the bytes differ.
bool SameBytes(QByteArrayView A, QByteArrayView B);
// A pairing password is empty (pairing off) or exactly four digits.
bool ValidPassword(const QString& Password);
// A version-1 refusal, for a peer that still speaks plain TCP: it shows
// Reason's text in its own words and closes.
QByteArray BuildLegacyRefusal(TReason Reason);

// --- resources -------------------------------------------------------------

QString PictureDescription(const QString& DestinationProfile, const QString& PictureName);
QString FileDescription(const QString& FileName, const QString& LocalUser);
// What a description names: a picture, a file, or neither.
enum class TDescriptionKind { Picture, File, Other };
TDescriptionKind KindOfDescription(const QString& Description);
// The text after the last "/" or "\" (the whole text when there is none).
QString FileNamePart(const QString& Path);

// A sender's file name made into one plain file name for the receive
// folder: the part after the last "/" or "\", without control or format
// characters (direction overrides and marks, zero-width characters) or
// line breaks, without surrounding blanks or leading dots, at most
// MaxNameBytes bytes of UTF-8; Fallback when nothing usable is left.
QString SafeReceivedName(const QString& SenderName, const QString& Fallback = QStringLiteral("received-file"));

// A file's path inside a bundle of several, made safe for the receive
// folder: folders and name separated by "/" (a sender's "\" too), each
// part as SafeReceivedName makes it; "." parts dropped. None for a path
// that is absolute (also "C:..."), has a ".." part or a part with nothing
// usable, is empty, or is more than MaxPathDepth folders deep.
std::optional<QString> SafeBundlePath(const QString& SenderPath);

// The profile text an instance shows: "Vantorel1:" and the display name
// (the user name and a number, or the number alone).
QString ProfileText(const QString& LocalUser, int Number);

} // namespace share
