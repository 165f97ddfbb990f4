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

#include <map>
#include <memory>

struct TShareService::TOutgoing {
  uint32_t Id = 0;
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
  share::TResourceKind Kind = share::TResourceKind::File;
  qint64 Size = 0;
  qint64 Received = 0;
  QByteArray Hash; // offered
  QString Description;
  QString FileName;
  bool Accepted = false;  // taken (the user said yes, or a picture)
  bool Receiving = false; // chunks may come
  qint64 Proposed = -1;   // the offset proposed in the Accept, until the sender's Start
  std::unique_ptr<share::TPartialFile> Part;
  share::TSha256 Sum; // of the bytes in Part
  QByteArray Memory;
  int Permille = -1;
  uint64_t Job = 0;
  std::unique_ptr<share::THashJob> Hashing; // last: stopped before the rest goes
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
};
