// TShareService: start and stop, the discovery socket and the server, the
// links to peers (their sockets, frames and ends); pairing is in
// share_pairing.cpp, transfers in share_transfers.cpp, share_offers.cpp and
// share_receiving.cpp.
#include "app/sharing/share_service.h"

#include "app/sharing/share_links.h"

#include <QDir>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>

using namespace share;

namespace {

// Bytes a link takes from its socket at a time: a few chunks (the bytes
// go on to a file store's ring, which holds more), few enough to stay in the
// processor's cache and to bound a link's memory; the kernel's socket
// buffer holds the rest. 1 MiB took a 512 MiB transfer over loopback from
// 900 to 950 MB/s against 256 KiB; 2 MiB was no faster.
constexpr qint64 ReadBufferLimit = 1 << 20;
constexpr int MaxPendingLinks = 16;          // links not yet paired

QByteArray RandomBytes(int N) {
  QByteArray b(N, Qt::Uninitialized);
  QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(b.data()),
                                        reinterpret_cast<quint32*>(b.data()) + N / 4);
  return b;
}

} // namespace

std::atomic<uint32_t> TShareService::FNextTransfer{1};

namespace {

// Takes every connection as a QSslSocket that has not started TLS yet, so
// that the first bytes can show a peer of the plain-TCP version first.
class TLinkServer : public QTcpServer {
public:
  using QTcpServer::QTcpServer;

protected:
  void incomingConnection(qintptr Descriptor) override {
    auto* socket = new QSslSocket(this);
    if (socket->setSocketDescriptor(Descriptor))
      addPendingConnection(socket);
    else
      delete socket;
  }
};

constexpr char TlsHandshakeRecord = 0x16;

} // namespace

TShareService::TShareService(TConfig Config, QObject* Parent) : QObject(Parent), FConfig(std::move(Config)) {
  qRegisterMetaType<TRemoteManager>();
  qRegisterMetaType<TRemoteProfile>();
  qRegisterMetaType<QList<TRemoteManager>>();
  qRegisterMetaType<QList<TRemoteProfile>>();
  qRegisterMetaType<uint32_t>("uint32_t");
  FClock.start();
  FIdentity = TShareIdentity::LoadOrMake(FConfig.DataFolder, FError);
  FId = FIdentity ? FIdentity->Fingerprint.left(IdSize) : RandomBytes(IdSize);
  FStore = std::make_unique<TDeviceStore>(
      FConfig.DataFolder.isEmpty() ? QString() : QDir(FConfig.DataFolder).filePath(QStringLiteral("devices.sqlite")));
  FLimits.Restore(FStore->BlockedIdentities(), FStore->PairingPaused());
}

TShareService::~TShareService() { Stop(); }

uint32_t TShareService::NewTransferId() {
  uint32_t id = FNextTransfer.fetch_add(1, std::memory_order_relaxed) & ~ReceiverBit;
  return id == 0 ? NewTransferId() : id;
}

uint16_t TShareService::DiscoveryPort() const { return FUdp ? FUdp->localPort() : 0; }
uint16_t TShareService::TransferPort() const { return FServer ? FServer->serverPort() : 0; }

bool TShareService::Start() {
  if (FUdp)
    return true;
  if (!FIdentity)
    return false; // FError says why
  FStopped = false;
  // Peers are on the local network: never through a proxy.
  FUdp = new QUdpSocket(this);
  FUdp->setProxy(QNetworkProxy::NoProxy);
  if (!FUdp->bind(FConfig.Settings.BindAddress, FConfig.Settings.DiscoveryPort,
                  QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
    FError = QStringLiteral("Discovery port %1: %2").arg(FConfig.Settings.DiscoveryPort).arg(FUdp->errorString());
    delete std::exchange(FUdp, nullptr);
    return false;
  }
  FServer = new TLinkServer(this);
  FServer->setProxy(QNetworkProxy::NoProxy);
  FServer->setMaxPendingConnections(MaxPendingLinks);
  if (!FServer->listen(FConfig.Settings.BindAddress, FConfig.Settings.TransferPort)) {
    FError = QStringLiteral("Transfer port %1: %2").arg(FConfig.Settings.TransferPort).arg(FServer->errorString());
    delete std::exchange(FServer, nullptr);
    delete std::exchange(FUdp, nullptr);
    return false;
  }
  connect(FUdp, &QUdpSocket::readyRead, this, &TShareService::ReadDatagrams);
  connect(FServer, &QTcpServer::newConnection, this, &TShareService::AcceptLinks);
  FDiscoveryEnd = new QTimer(this);
  FDiscoveryEnd->setSingleShot(true);
  connect(FDiscoveryEnd, &QTimer::timeout, this, [this] {
    TShareEvent e;
    e.Kind = TShareEvent::TKind::ManagersDiscovered;
    e.Managers = RemoteManagers();
    emit Event(e);
  });
  FAnnounce = new QTimer(this);
  FAnnounce->setInterval(FConfig.AnnounceIntervalMs);
  connect(FAnnounce, &QTimer::timeout, this, [this] {
    for (const auto& [address, port] : Targets())
      SendDatagram(TDatagramType::Announce, address, port);
    Sweep();
  });
  FAnnounce->start();
  return true;
}

void TShareService::Stop() {
  if (!FUdp || FStopped)
    return;
  FStopped = true;
  for (const auto& [address, port] : Targets())
    SendDatagram(TDatagramType::Goodbye, address, port);
  // Each link is closed in order, after what was written to it, so the
  // peer reads all of it before the end.
  for (auto& link : FLinks) {
    if (link->Dead)
      continue; // its socket is already on its way out (deleteLater)
    link->Dead = true;
    link->Socket->disconnect(this);
    link->Socket->disconnectFromHost();
    if (link->Socket->state() != QAbstractSocket::UnconnectedState)
      link->Socket->waitForDisconnected(1000);
    link->Socket->abort();
  }
  FLinks.clear();
  delete std::exchange(FAnnounce, nullptr);
  delete std::exchange(FDiscoveryEnd, nullptr);
  delete std::exchange(FServer, nullptr);
  delete std::exchange(FUdp, nullptr);
}

void TShareService::SetPassword(const QString& Password) {
  if (ValidPassword(Password))
    FConfig.Settings.Password = Password;
}

// --- links (pairing: share_pairing.cpp) -------------------------------------

TShareService::TLink* TShareService::PairedLink(const QByteArray& ManagerId) const {
  for (const auto& link : FLinks)
    if (!link->Dead && link->State == TLink::Linked && link->PeerId == ManagerId)
      return link.get();
  return nullptr;
}

// Where a new transfer to a peer goes: its paired link, or, in the moment
// after the peer dropped one of two links both sides opened at once, the
// twin still connecting or pairing, which offers it once paired.
TShareService::TLink* TShareService::SendingLink(const QByteArray& ManagerId) const {
  if (TLink* paired = PairedLink(ManagerId))
    return paired;
  for (const auto& link : FLinks)
    if (!link->Dead && !link->Closing && link->PeerId == ManagerId)
      return link.get();
  return nullptr;
}

bool TShareService::HasLink(const QByteArray& ManagerId) const {
  for (const auto& link : FLinks)
    if (!link->Dead && link->PeerId == ManagerId)
      return true;
  return false;
}

TShareService::TLink* TShareService::AddLink(QSslSocket* Socket, bool Initiator) {
  auto link = std::make_unique<TLink>();
  TLink* l = link.get();
  l->Socket = Socket;
  l->Initiator = Initiator;
  Socket->setParent(this);
  Socket->setReadBufferSize(ReadBufferLimit);
  Socket->setSslConfiguration(FIdentity->Tls(Socket->sslConfiguration()));
  l->Deadline = new QTimer(Socket);
  l->Deadline->setSingleShot(true);
  connect(l->Deadline, &QTimer::timeout, this, [this, l] {
    if (l->State != TLink::Linked)
      CloseLink(l);
  });
  l->Deadline->start(FConfig.HandshakeTimeoutMs);
  connect(Socket, &QSslSocket::encrypted, this, [this, l] { Encrypted(l); });
  connect(Socket, &QSslSocket::sslErrors, this, [l] { l->Socket->ignoreSslErrors(); });
  connect(Socket, &QSslSocket::readyRead, this, [this, l] { ReadLink(l); });
  connect(Socket, &QSslSocket::bytesWritten, this, [this, l] { Pump(l); });
  connect(Socket, &QSslSocket::encryptedBytesWritten, this, [this, l] { Pump(l); });
  connect(Socket, &QSslSocket::disconnected, this, [this, l] { LinkClosed(l); });
  connect(Socket, &QSslSocket::errorOccurred, this, [this, l] { LinkClosed(l); });
  FLinks.push_back(std::move(link));
  return l;
}

void TShareService::AcceptLinks() {
  while (FServer && FServer->hasPendingConnections()) {
    auto* socket = qobject_cast<QSslSocket*>(FServer->nextPendingConnection());
    if (!socket)
      continue;
    const auto pending = std::count_if(FLinks.begin(), FLinks.end(),
                                       [](const auto& L) { return !L->Dead && L->State != TLink::Linked; });
    if (pending >= MaxPendingLinks) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    TLink* l = AddLink(socket, false);
    QHostAddress peer = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    l->PeerAddress = mapped ? QHostAddress(v4).toString() : peer.toString();
    if (socket->bytesAvailable() > 0)
      ReadLink(l);
  }
}

// A responder's first byte: a TLS record starts the encryption; anything
// else is a version-1 peer speaking plain frames, which is told no in its
// own format. Either way the link reads nothing more until TLS is up.
void TShareService::SniffLegacy(TLink* L) {
  char first = 0;
  if (L->Socket->peek(&first, 1) < 1)
    return;
  L->Sniffed = true;
  if (first == TlsHandshakeRecord)
    return L->Socket->startServerEncryption();
  L->Socket->write(BuildLegacyRefusal(TReason::OtherVersion));
  PairingFailed({}, L->PeerAddress, TReason::OtherVersion, 0);
  CloseLink(L);
}

void TShareService::Encrypted(TLink* L) {
  if (L->Dead || L->Closing)
    return;
  L->PeerFingerprint = TShareIdentity::FingerprintOf(L->Socket->peerCertificate());
  if (L->PeerFingerprint.size() != FingerprintSize)
    return CloseLink(L);
  const bool remembered = FStore->Find(L->PeerFingerprint).has_value();
  if (L->Initiator) {
    // The certificate must be the one the announced identity names; a
    // remembered device that presents another is not talked to.
    if (L->PeerFingerprint.left(IdSize) != L->PeerId) {
      if (FStore->FindById(L->PeerId))
        PairingFailed(L->PeerId, L->PeerManager, TReason::OtherCertificate, 0);
      // Whoever announced it there does not hold it: the real one may be
      // heard again.
      if (FTable.Remove(L->PeerId))
        ManagerGone(L->PeerId);
      return CloseLink(L);
    }
    if (!remembered) {
      int64_t wait = 0;
      const TReason why = FLimits.Check(L->PeerAddress, L->PeerFingerprint, Now(), wait);
      if (why != TReason::None) {
        PairingFailed(L->PeerId, L->PeerManager, why, wait);
        return CloseLink(L);
      }
    }
  }
  TPairingHandshake::TSetup setup;
  setup.Role = L->Initiator ? TPairingHandshake::TRole::Initiator : TPairingHandshake::TRole::Responder;
  setup.Local = {FId, FConfig.ManagerText, FConfig.ProfileText, FIdentity->Fingerprint};
  setup.PeerFingerprint = L->PeerFingerprint;
  setup.Code = FConfig.Settings.Password;
  setup.PeerRemembered = remembered;
  setup.Admit = [this, L](const TPeerSide& Peer, bool NeedsCode) { return Admit(L, Peer, NeedsCode); };
  L->Handshake = std::make_unique<TPairingHandshake>(std::move(setup));
  L->State = TLink::Pairing;
  if (L->Initiator)
    Send(L, L->Handshake->Hello());
  ReadLink(L); // frames that came in with the end of the TLS handshake
}

void TShareService::Send(TLink* L, const TFrame& F) {
  if (!L->Dead)
    L->Socket->write(BuildFrame(F));
}

void TShareService::Refuse(TLink* L, TReason Reason, uint32_t RetryAfterMs) {
  TFrame f;
  f.Type = TFrameType::Refused;
  f.Reason = Reason;
  f.RetryAfterMs = RetryAfterMs;
  Send(L, f);
  CloseLink(L);
}

void TShareService::CloseLink(TLink* L) {
  if (L->Dead)
    return;
  // Frames that came in behind the one that closed the link are never
  // handled: a refused proof is the link's last.
  L->Closing = true;
  L->Socket->disconnectFromHost(); // writes what is queued first
  if (L->Socket->state() == QAbstractSocket::UnconnectedState)
    LinkClosed(L);
}

void TShareService::LinkClosed(TLink* L) {
  if (L->Dead)
    return;
  L->Dead = true;
  L->Deadline->stop();
  // An opener whose proof went out and was never answered spent a guess:
  // a peer that takes proofs and hangs up is counted like one that says no.
  if (L->Handshake && L->Handshake->State() == TPairingHandshake::TState::AwaitPeerProof) {
    int64_t wait = 0;
    CountFailure(L, wait);
    PairingFailed(L->PeerId, L->PeerManager, TReason::Failed, wait);
  } else if (L->Initiator && L->State == TLink::Connecting && L->Socket->state() != QAbstractSocket::UnconnectedState &&
             L->Socket->error() == QAbstractSocket::RemoteHostClosedError) {
    // Closed during the TLS handshake: what a version-1 peer does.
    PairingFailed(L->PeerId, L->PeerManager, TReason::OtherVersion, 0);
  }
  const bool wasPaired = L->State == TLink::Linked;
  // The peer dropped this link for the other one both sides opened at
  // once: what it was sending goes on that one.
  if (wasPaired)
    for (auto& twin : FLinks)
      if (twin.get() != L && !twin->Dead && !twin->Closing && twin->PeerId == L->PeerId) {
        Rehome(L, twin.get());
        break;
      }
  // What was under way ends, each bundle once.
  const QString lost = QStringLiteral("The link to the other device was lost.");
  for (auto& [id, out] : std::exchange(L->Out, {}))
    Finished(out->Bundle ? out->Bundle : id, TReason::Failed, lost);
  for (auto& [id, in] : std::exchange(L->In, {}))
    if (!in->Bundle)
      Finished(in->Local, TReason::Failed, lost);
  for (auto& [id, bundle] : std::exchange(L->InBundles, {}))
    Finished(bundle->Local, TReason::Failed, lost);
  L->OutBundles.clear();
  L->Socket->disconnect(this);
  L->Socket->abort();
  L->Socket->deleteLater();
  const QByteArray peer = L->PeerId;
  // The link's record goes once the current event is handled.
  QTimer::singleShot(0, this, [this] { std::erase_if(FLinks, [](const auto& Link) { return Link->Dead; }); });
  if (wasPaired && !PairedLink(peer) && !FStopped)
    ManagerShutdown(peer);
}

void TShareService::ReadLink(TLink* L) {
  if (!L->Initiator && !L->Sniffed && !L->Dead && !L->Closing)
    return SniffLegacy(L);
  if (!L->Handshake)
    return; // TLS is not set up yet: the bytes wait
  while (!L->Dead && !L->Closing && L->Socket->bytesAvailable() > 0) {
    L->Reader.ReadFrom(*L->Socket);
    while (!L->Dead && !L->Closing) {
      uint32_t transfer = 0;
      QByteArrayView bytes;
      if (L->State == TLink::Linked && L->Reader.NextChunk(transfer, bytes)) {
        ReceiveChunk(L, transfer, bytes);
        continue;
      }
      std::optional<TFrame> f = L->Reader.Next();
      if (!f)
        break;
      if (L->State == TLink::Linked)
        HandleTransfer(L, *f);
      else
        HandleHandshake(L, *f);
    }
    if (!L->Dead && !L->Closing && L->Reader.Failed()) {
      CloseLink(L);
      return;
    }
  }
}
