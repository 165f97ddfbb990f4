// TShareService: discovery, pairing and transfers between instances on the
// local network, over Qt Network.
//
// Discovery: a UDP socket on the discovery port announces the instance (by
// broadcast on every up IPv4 interface that has a broadcast address, and to
// the configured extra targets), answers announcements with a reply sent
// back to their source (never larger than the announcement), and says
// goodbye on Stop. The managers heard are kept in a TDiscoveryTable, which
// ties each identity to its source and keeps forgers from filling it. A
// manager heard of for the first time ends a discovery after the discovery
// time, and one that has not answered for PeerTimeoutMs (and has no link)
// is dropped.
//
// Identity: a key pair and a self-signed certificate kept in the data
// folder (TShareIdentity); the Id that discovery announces is the start of
// the certificate's fingerprint.
//
// Links: TLS 1.3 (QSslSocket), each side presenting its certificate. A
// link is paired by TPairingHandshake inside the TLS channel: by the pinned
// certificates when both sides remember each other (TDeviceStore), else by
// the four-digit code through SRP-6a, bound to both certificates. Guessing
// is bounded by TPairingLimits (a growing wait per address, a block per
// identity, a budget across all) and by one attempt at a time per address
// and per identity; the proof is checked once per link. With no password
// set only remembered devices pair. A peer that still speaks the plain-TCP
// format of version 1 is refused in words it understands.
//
// Transfers: only on paired links. The sender offers (kind, size, a file's
// SHA-256, description, file name); a picture up to MaxPictureBytes is
// taken at once, files wait for AnswerFiles and are refused before any
// byte moves when they are over MaxFileSize in all. File bytes are read from disk and
// written to a partial file in the receive folder chunk by chunk, with the
// socket's write buffer bounded, and hashed as they come; the partial file
// is renamed into place once complete and only when its hash is the one
// offered. A transfer the link broke keeps its partial file, named after
// the sender's certificate and the file (see transfer_jobs.h): when the
// same sender offers the same file again, the receiver proposes to go on
// from the bytes it has, with their hash, and the sender goes on from
// there when its own first bytes hash the same, else from the start. A
// declined, cancelled or failed transfer leaves nothing. Several files, or
// a folder, go as one bundle: the receiver's user answers once, each file
// is offered, hashed and checked on its own, one after another, and the
// receiver holds the sender to the count and bytes announced with the
// first; a path that would leave the receive folder ends the bundle. Files
// are hashed whole (the sender's offer, and both sides' first part on a
// resume) on a worker thread whose result comes back as a queued call.
//
// The object works on the thread it lives on (the window moves it to a
// thread of its own); every member is used on that thread only, except
// NewTransferId and the hash results, handed over under FHashedLock.
#pragma once

#include "app/sharing/device_store.h"
#include "app/sharing/discovery_table.h"
#include "app/sharing/pairing_handshake.h"
#include "app/sharing/pairing_limits.h"
#include "app/sharing/share_event.h"
#include "app/sharing/share_identity.h"
#include "app/sharing/share_protocol.h"
#include "app/sharing/share_settings.h"
#include "app/sharing/transfer_jobs.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QSslSocket;
class QTcpServer;
class QTimer;
class QUdpSocket;

class TShareService : public QObject {
  Q_OBJECT
public:
  struct TConfig {
    TShareSettings Settings;
    QString ManagerText = QStringLiteral("Vantorel");
    QString ProfileText = QStringLiteral("Vantorel1");
    QString ReceiveFolder;
    // Where the identity and the remembered devices are kept; empty: in
    // memory only, a new identity each time.
    QString DataFolder;
    int AnnounceIntervalMs = 5000;
    int PeerTimeoutMs = 16000;
    int HandshakeTimeoutMs = 10000;
    int64_t MaxPictureBytes = 64 << 20;
  };

  explicit TShareService(TConfig Config, QObject* Parent = nullptr);
  ~TShareService() override;

  // Binds the discovery socket and the link server; false with Error() set
  // when either fails.
  bool Start();
  // Says goodbye, closes every link (dropping unfinished transfers) and the
  // sockets. Also done by the destructor.
  void Stop();
  QString Error() const { return FError; }
  QByteArray Id() const { return FId; }
  QByteArray Fingerprint() const { return FIdentity ? FIdentity->Fingerprint : QByteArray(); }
  uint16_t DiscoveryPort() const;
  uint16_t TransferPort() const;

  void SetPassword(const QString& Password);
  void SetReceiveFolder(const QString& Folder) { FConfig.ReceiveFolder = Folder; }

  // Announces and, after the discovery time, raises ManagersDiscovered.
  void DiscoverManagers();
  void PairManager(const QByteArray& ManagerId);
  void UnPairManager(const QByteArray& ManagerId);
  // In discovery order.
  QList<TRemoteManager> RemoteManagers() const;
  // The profiles of the paired managers, in discovery order.
  QList<TRemoteProfile> RemoteProfiles() const;

  // The devices paired before, which pair again without the code.
  QList<TRememberedDevice> RememberedDevices() const { return FStore->List(); }
  // Forgets a device (its next pairing needs the code) and closes its links.
  void ForgetDevice(const QByteArray& Fingerprint);
  // Identities blocked after failed attempts, and pairing paused after too
  // many failures overall: both wait for the user.
  QList<QByteArray> BlockedDevices() const { return FLimits.Blocked(); }
  void UnblockDevice(const QByteArray& Fingerprint);
  bool PairingPaused() const { return FLimits.Paused(); }
  void ResumePairing();

  // A number for a new transfer; safe from any thread.
  static uint32_t NewTransferId();
  // Encodes Picture as PNG and sends it. Ends in Finished.
  void SendPicture(uint32_t Transfer, const QByteArray& ManagerId, const QString& Description, const QImage& Picture);
  // Streams the file at Path; the receiver sees its file name apart from
  // Description. Ends in Finished.
  void SendFile(uint32_t Transfer, const QByteArray& ManagerId, const QString& Path, const QString& Description);
  // Sends the files and folders at Paths as one offer, the files one after
  // another: a folder with the files under it (its symbolic links left
  // out), by their paths below the folder's parent. Progress and Finished
  // come for the whole, under Transfer.
  void SendFiles(uint32_t Transfer, const QByteArray& ManagerId, const QStringList& Paths, const QString& Description);
  // The user's answer to FilesOffered.
  void AnswerFiles(uint32_t Transfer, bool Accept);
  // Stops a transfer in either direction; the other side is told.
  void CancelTransfer(uint32_t Transfer);

signals:
  // Every piece of news, of every kind (see TShareEvent).
  void Event(const TShareEvent& E);

private:
  struct TLink;
  struct TOutgoing;
  struct TIncoming;
  struct TOutBundle;
  struct TInBundle;
  int64_t Now() const { return FClock.elapsed(); }
  QList<QPair<QHostAddress, uint16_t>> Targets() const;
  void SendDatagram(share::TDatagramType Type, const QHostAddress& To, uint16_t Port);
  void ReadDatagrams();
  void SendReply(const QHostAddress& To, uint16_t Port, qsizetype RequestSize);
  bool Protected(const QByteArray& Id) const;
  void HeardManager(const share::TDatagram& D, const QHostAddress& From, uint16_t FromPort);
  void ManagerGone(const QByteArray& Id);
  void Sweep();

  TLink* AddLink(QSslSocket* Socket, bool Initiator);
  void AcceptLinks();
  void ReadLink(TLink* L);
  void SniffLegacy(TLink* L);
  void Encrypted(TLink* L);
  void HandleHandshake(TLink* L, const share::TFrame& F);
  share::TAdmission Admit(TLink* L, const share::TPeerSide& Peer, bool NeedsCode);
  void PairingEnded(TLink* L);
  void CountFailure(TLink* L, int64_t& WaitMs);
  void LimitsChanged();
  void HandleTransfer(TLink* L, share::TFrame& F);
  void ReceiveChunk(TLink* L, uint32_t Transfer, QByteArrayView Data);
  void Paired(TLink* L);
  void Send(TLink* L, const share::TFrame& F);
  void Refuse(TLink* L, share::TReason Reason, uint32_t RetryAfterMs = 0);
  void CloseLink(TLink* L);
  bool AttemptInProgress(const TLink* L) const;
  void LinkClosed(TLink* L);
  TLink* PairedLink(const QByteArray& ManagerId) const;
  TLink* SendingLink(const QByteArray& ManagerId) const;
  bool HasLink(const QByteArray& ManagerId) const;

  std::function<void(share::THashJob::TResult)> HashDone(uint64_t Job);
  Q_INVOKABLE void TakeHashed(); // queued by name from the hashing workers
  void Hashed(uint64_t Job, share::THashJob::TResult& R);
  void OutgoingHashed(TLink* L, TOutgoing& O, share::THashJob::TResult& R);
  void IncomingHashed(TLink* L, TIncoming& In, share::THashJob::TResult& R);
  void IncomingStored(TLink* L, TIncoming& In, share::THashJob::TResult& R);
  void HashAhead(TOutBundle& B);
  void StartReceiving(TIncoming& In);
  void Delivered(TLink* L, TIncoming& In, const QString& Saved);
  void AcceptFile(TLink* L, TIncoming& In);
  void SendAccept(TLink* L, TIncoming& In, qint64 Offset, const QByteArray& Hash);
  void StartFrom(TLink* L, TOutgoing& O, qint64 Offset);
  void Restart(TLink* L, TIncoming& In, uint64_t Offset);
  bool PartialInUse(const QString& Path) const;
  void Pump(TLink* L);
  void FinishOutgoing(TLink* L, uint32_t Transfer, share::TReason Reason, const QString& Detail, bool TellPeer);
  void FinishIncoming(TLink* L, uint32_t Remote, share::TReason Reason, const QString& Detail, bool TellPeer);
  void CompleteIncoming(TLink* L, TIncoming& In);
  void PictureOffer(TLink* L, const share::TFrame& F);
  void FileOffer(TLink* L, const share::TFrame& F);
  void ReceiverStopped(TLink* L, uint32_t Number, share::TReason Reason);
  void OutProgress(TLink* L, TOutgoing& O);
  share::TFrame OfferFrame(TLink* L, const TOutgoing& O) const;
  void Rehome(TLink* From, TLink* To);
  void OfferAgain(TLink* L);
  void Offer(TLink* L, TOutgoing& O);
  void InProgress(TLink* L, TIncoming& In);
  void ForgetInBundle(TLink* L, std::map<uint32_t, std::unique_ptr<TInBundle>>::iterator B);
  void OfferNext(TLink* L, TOutBundle& B);
  void EndOutBundle(TLink* L, uint32_t Bundle, share::TReason Reason, const QString& Detail);
  void EndInBundle(TLink* L, uint32_t Bundle, share::TReason Reason, const QString& Detail, bool TellPeer);
  void Progress(uint32_t Transfer, int& LastPermille, qint64 Done, qint64 Total);
  void Finished(uint32_t Transfer, share::TReason Reason, const QString& Detail, const QString& SavedPath = {});
  void PairingFailed(const QByteArray& ManagerId, const QString& ManagerText, share::TReason Reason, qint64 RetryAfterMs);
  void ManagerShutdown(const QByteArray& ManagerId);
  void TrustChanged();

  TConfig FConfig;
  std::optional<TShareIdentity> FIdentity;
  QByteArray FId;
  std::unique_ptr<TDeviceStore> FStore;
  TPairingLimits FLimits;
  QString FError;
  QElapsedTimer FClock;
  QUdpSocket* FUdp = nullptr;
  QTcpServer* FServer = nullptr;
  QTimer* FDiscoveryEnd = nullptr;
  QTimer* FAnnounce = nullptr;
  TDiscoveryTable FTable;
  std::vector<std::unique_ptr<TLink>> FLinks;
  bool FStopped = false;
  uint64_t FLastJob = 0; // the number of the latest hash job
  // Hash results from the workers, taken on the service's thread.
  std::mutex FHashedLock;
  std::vector<std::pair<uint64_t, share::THashJob::TResult>> FHashed; // guarded by FHashedLock
  static std::atomic<uint32_t> FNextTransfer; // any thread: atomic
};
