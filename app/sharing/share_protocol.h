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

inline constexpr int IdSize = 16;    // random instance identity
inline constexpr int NonceSize = 32; // pairing nonce, one from each side
inline constexpr int ProofSize = 32; // HMAC-SHA256
inline constexpr int MaxDatagram = 4096;
inline constexpr uint32_t MaxFrame = 1u << 20; // type and payload of one frame
// File bytes a sender puts in one chunk frame (a receiver takes any chunk
// up to MaxFrame); small enough to stay in the processor's cache on the way
// from the file to the socket.
inline constexpr int ChunkSize = 128 * 1024;
inline constexpr int MaxNameBytes = 255;      // a received file's name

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
  Hello = 1,     // initiator: Id, ManagerText, ProfileText, Nonce
  Challenge = 2, // responder: Id, ManagerText, ProfileText, Nonce
  Proof = 3,     // Proof
  Refused = 4,   // Reason, RetryAfterMs
  Offer = 5,     // Transfer, Kind, Size, Description, FileName
  Accept = 6,    // Transfer
  Decline = 7,   // Transfer, Reason
  Chunk = 8,     // Transfer, Data
  Done = 9,      // Transfer: the sender has sent all; the receiver has stored all
  Cancel = 10,   // Transfer, Reason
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
};

// Transfer numbers are chosen by the sender of the resource. A Done or
// Cancel frame written by the transfer's receiver has this bit set.
inline constexpr uint32_t ReceiverBit = 0x80000000u;

struct TFrame {
  TFrameType Type = TFrameType::Hello;
  QByteArray Id;      // Hello, Challenge
  QString ManagerText, ProfileText;
  QByteArray Nonce;   // Hello, Challenge
  QByteArray Proof;   // Proof
  TReason Reason = TReason::None;
  uint32_t RetryAfterMs = 0;
  uint32_t Transfer = 0;
  TResourceKind Kind = TResourceKind::File;
  uint64_t Size = 0;
  QString Description;
  QString FileName;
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

// HMAC-SHA256 keyed with the password over the role ('I' for the side that
// opened the link, 'R' for the other), both nonces and both identities.
QByteArray PairingProof(const QString& Password, char Role, const QByteArray& InitiatorNonce,
                        const QByteArray& ResponderNonce, const QByteArray& InitiatorId,
                        const QByteArray& ResponderId);
// Compares in time independent of where the bytes differ.
bool SameProof(const QByteArray& A, const QByteArray& B);
// A pairing password is empty (pairing off) or exactly four digits.
bool ValidPassword(const QString& Password);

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

// The profile text an instance shows: "Vantorel1:" and the display name
// (the user name and a number, or the number alone).
QString ProfileText(const QString& LocalUser, int Number);

} // namespace share
