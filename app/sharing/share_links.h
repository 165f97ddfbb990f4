// The records TShareService keeps of its links and of the transfers on
// them, shared by share_service.cpp (discovery, links, pairing) and
// share_transfers.cpp (transfers). Private to the service.
#pragma once

#include "app/sharing/pairing_handshake.h"
#include "app/sharing/share_protocol.h"
#include "app/sharing/share_service.h"
#include "app/sharing/transfer_jobs.h"

#include <QByteArray>
#include <QFile>
#include <QSslSocket>
#include <QString>
#include <QTimer>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// Files sent as one offer, one after another, under the user's number for
// the whole (also the bundle's number on the wire).
struct TShareService::TOutBundle {
  uint32_t Id = 0;
  QString Description;
  std::vector<share::TBundleItem> Items;
  size_t Next = 0;  // the item offered next
  qint64 Size = 0;  // every item's bytes, as listed
  qint64 Done = 0;  // bytes of the items the receiver has stored
  int Permille = -1;
  bool Offered = false; // the receiver has heard of it
  // The hash of the item after the one under way, read while that one
  // goes, so that its offer need not wait for a read of the whole file:
  // the job (number AheadJob, for item AheadItem) or, once it ended, its
  // result.
  size_t AheadItem = 0;
  uint64_t AheadJob = 0;
  std::optional<share::THashJob::TResult> Ahead;
  std::unique_ptr<share::THashJob> AheadHashing; // last: stopped before the rest goes
};

// Files received as one offer: what the sender announced with the first,
// and what came so far.
struct TShareService::TInBundle {
  uint32_t Local = 0; // our number for the whole, which events carry
  uint32_t Files = 1;
  uint64_t Size = 0;
  QString Description;
  QString Name;        // see TShareEvent::Name
  bool Folder = false; // the files are under one folder
  bool Answered = false, Accepted = false;
  uint32_t Offered = 0;
  uint64_t OfferedBytes = 0;
  uint32_t Stored = 0;
  qint64 Done = 0; // bytes of the files stored
  int Permille = -1;
  QString Saved; // the stored file, or the bundle's folder
};

struct TShareService::TOutgoing {
  uint32_t Id = 0;
  uint32_t Bundle = 0; // the bundle it belongs to (none for a picture)
  share::TResourceKind Kind = share::TResourceKind::File;
  QString Path, Description;
  std::unique_ptr<QFile> File;
  QByteArray Memory;
  qint64 Size = 0;
  qint64 Sent = 0;
  QByteArray Hash;        // the file's SHA-256, once hashed
  bool Offered = false;   // the offer went out
  bool Accepted = false;  // chunks may go
  bool AllSent = false;
  int Permille = -1;
  qint64 ResumeAt = 0;    // where the receiver proposed to go on from
  QByteArray ResumeHash;  // and the hash of its first ResumeAt bytes
  uint64_t Job = 0;
  std::unique_ptr<share::THashJob> Hashing; // last: stopped before the rest goes
};

struct TShareService::TIncoming {
  uint32_t Local = 0;
  uint32_t Remote = 0;
  uint32_t Bundle = 0; // the sender's number of its bundle (none for a picture)
  share::TResourceKind Kind = share::TResourceKind::File;
  qint64 Size = 0;
  qint64 Received = 0;
  QByteArray Hash; // offered
  QString Description;
  QString FileName;       // in the receive folder; a path below it in a bundle of several
  bool Accepted = false;  // taken (the user said yes, or a picture)
  bool Receiving = false; // chunks may come
  qint64 Proposed = -1;   // the offset proposed in the Accept, until the sender's Start
  std::unique_ptr<share::TPartialFile> Part;
  share::TSha256 Sum; // of the bytes Part held when the chunks began to come
  QByteArray Memory;
  int Permille = -1;
  uint64_t Job = 0;
  std::unique_ptr<share::THashJob> Hashing; // the part left by an interrupted transfer, hashed
  // Writes the chunks to Part's file and hashes them from Sum on, on its
  // threads; its job is Job. Last, with Hashing: stopped before the rest goes.
  std::unique_ptr<share::TFileStore> Store;
};

struct TShareService::TLink {
  enum TState { Connecting, Pairing, Linked };
  QSslSocket* Socket = nullptr; // owned through deleteLater
  share::TFrameReader Reader;
  bool Initiator = false;
  TState State = Connecting;
  bool Sniffed = false;  // responder: the first byte showed a TLS peer
  QByteArray PeerId, PeerFingerprint;
  QString PeerManager, PeerProfile, PeerAddress;
  std::unique_ptr<share::TPairingHandshake> Handshake; // from the end of the TLS handshake
  bool Admitted = false; // responder: its attempt counts as the one under way
  bool Dead = false;
  bool Closing = false; // closed by us: what is queued is written, nothing more is read
  QTimer* Deadline = nullptr;
  std::map<uint32_t, std::unique_ptr<TOutgoing>> Out; // by our number
  std::map<uint32_t, std::unique_ptr<TIncoming>> In;  // by the sender's number
  std::map<uint32_t, std::unique_ptr<TOutBundle>> OutBundles; // by our number
  std::map<uint32_t, std::unique_ptr<TInBundle>> InBundles;   // by the sender's number
  std::deque<uint32_t> EndedBundles; // the sender's numbers of the latest bundles ended here
};
