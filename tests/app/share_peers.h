// Sharing services for tests: each on a thread of its own, bound to
// 127.0.0.1 and announcing only to the discovery ports it is given (never
// by broadcast), with what it signals recorded on the test's thread; and a
// raw peer that speaks the wire format by hand over a blocking TLS socket.
#pragma once

#include "app/sharing/pairing_handshake.h"
#include "app/sharing/share_identity.h"
#include "app/sharing/share_protocol.h"
#include "app/sharing/share_thread.h"
#include "tests/fixtures.h"

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>

inline uint16_t FreeUdpPort() {
  QUdpSocket probe;
  probe.setProxy(QNetworkProxy::NoProxy);
  probe.bind(QHostAddress::LocalHost, 0);
  return probe.localPort();
}

inline TShareService::TConfig LoopbackConfig(uint16_t DiscoveryPort, const QList<uint16_t>& Others, const QString& Password,
                                             const QString& ReceiveFolder, const QString& Profile) {
  TShareService::TConfig c;
  c.Settings.BindAddress = QHostAddress::LocalHost;
  c.Settings.DiscoveryPort = DiscoveryPort;
  c.Settings.Broadcast = false;
  for (uint16_t p : Others)
    c.Settings.AnnounceTo.append({QHostAddress(QHostAddress::LocalHost), p});
  c.Settings.Password = Password;
  c.Settings.DiscoveryTimeMs = 300;
  c.ReceiveFolder = ReceiveFolder;
  c.ProfileText = Profile;
  return c;
}

struct TServiceHost {
  struct TFinished {
    int Reason = -1;
    QString Detail, SavedPath;
  };
  struct TFailure {
    int Reason = 0;
    qint64 RetryAfterMs = 0;
  };
  struct TOffer {
    uint32_t Transfer = 0;
    QString Description, FileName;
    qint64 Size = 0;
    int Files = 1;
    bool Folder = false;
  };

  TShareThread Share;
  QByteArray Id;
  uint16_t TcpPort = 0;

  // What the service said, in order.
  std::vector<QList<TRemoteManager>> ManagerLists;
  std::vector<QList<TRemoteProfile>> ProfileLists;
  std::vector<QByteArray> Shutdowns;
  std::vector<TFailure> Failures;
  std::vector<QImage> Pictures;
  int PictureFailures = 0;
  std::vector<TOffer> Offers;
  std::vector<TOffer> Refusals;
  std::map<uint32_t, TFinished> Finished;
  int ProgressEvents = 0;
  std::map<uint32_t, qint64> FirstDone, LastDone; // each transfer's first and latest progress

  explicit TServiceHost(const TShareService::TConfig& Config) : Share(Config) {
    EXPECT_TRUE(Share.Started()) << Share.Error().toStdString();
    Id = Share.Id();
    Call([&](TShareService& S) { TcpPort = S.TransferPort(); });
    QObject::connect(&Share, &TShareThread::Event, [this](const TShareEvent& E) { Take(E); });
  }

  void Take(const TShareEvent& E) {
    using K = TShareEvent::TKind;
    switch (E.Kind) {
    case K::ManagersDiscovered: ManagerLists.push_back(E.Managers); break;
    case K::ProfilesChanged: ProfileLists.push_back(E.Profiles); break;
    case K::ManagerShutdown:
      Shutdowns.push_back(E.ManagerId);
      ProfileLists.push_back(E.Profiles);
      break;
    case K::PairingFailed: Failures.push_back({int(E.Reason), E.RetryAfterMs}); break;
    case K::PictureReceived: Pictures.push_back(E.Picture); break;
    case K::PictureFailed: ++PictureFailures; break;
    case K::FilesOffered: Offers.push_back({E.Transfer, E.Description, E.Name, E.Size, E.Files, E.Folder}); break;
    case K::FilesRefused: Refusals.push_back({0, E.Description, E.Name, E.Size, E.Files, E.Folder}); break;
    case K::Progress:
      ++ProgressEvents;
      FirstDone.try_emplace(E.Transfer, E.Done);
      LastDone[E.Transfer] = E.Done;
      break;
    case K::Finished: Finished[E.Transfer] = {int(E.Reason), E.Detail, E.SavedPath}; break;
    case K::TrustChanged: break;
    }
  }

  void Call(const std::function<void(TShareService&)>& Work) { Share.Call(Work); }
  // Lets the test's thread take the signals queued so far.
  bool WaitFor(const std::function<bool()>& Done, int TimeoutMs = 10000) { return ProcessEventsUntil(Done, TimeoutMs); }

  bool PairedWith(const QByteArray& Other) const {
    if (ProfileLists.empty())
      return false;
    for (const TRemoteProfile& p : ProfileLists.back())
      if (p.ManagerId == Other)
        return true;
    return false;
  }
};

// A peer written by hand over TLS, with an identity of its own: it pairs
// (or tries to) and then sends whatever frames a test gives it.
struct TRawPeer {
  QSslSocket Socket;
  TShareIdentity Identity = NewIdentity();
  QByteArray Id = Identity.Fingerprint.left(share::IdSize);
  QByteArray PeerFingerprint; // the service's, once connected
  share::TFrameReader Reader;

  TRawPeer() = default;
  // A peer with another's identity: a service's, loaded from its data
  // folder, or an earlier raw peer's.
  explicit TRawPeer(TShareIdentity Same) : Identity(std::move(Same)) {}

  static TShareIdentity NewIdentity() {
    QString error;
    std::optional<TShareIdentity> id = TShareIdentity::Make(error);
    EXPECT_TRUE(id) << error.toStdString();
    if (!id)
      return TShareIdentity();
    return *id;
  }

  bool Connect(uint16_t Port) {
    Socket.setProxy(QNetworkProxy::NoProxy);
    Socket.setSslConfiguration(Identity.Tls(Socket.sslConfiguration()));
    QObject::connect(&Socket, &QSslSocket::sslErrors, [this] { Socket.ignoreSslErrors(); });
    Socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), Port);
    if (!Socket.waitForEncrypted(10000))
      return false;
    PeerFingerprint = TShareIdentity::FingerprintOf(Socket.peerCertificate());
    return PeerFingerprint.size() == share::FingerprintSize;
  }
  void Send(const share::TFrame& F) { SendRaw(share::BuildFrame(F)); }
  void SendRaw(const QByteArray& Bytes) {
    Socket.write(Bytes);
    Socket.flush();
  }
  // File bytes in chunks, all of them written out before it returns.
  void SendChunks(uint32_t Transfer, QByteArrayView Bytes) {
    for (qsizetype at = 0; at < Bytes.size(); at += share::ChunkSize)
      Socket.write(share::BuildChunk(Transfer, Bytes.sliced(at, std::min<qsizetype>(share::ChunkSize, Bytes.size() - at))));
    while (Socket.bytesToWrite() + Socket.encryptedBytesToWrite() > 0 && Socket.waitForBytesWritten(5000)) {
    }
  }
  // The next frame, or none when the link closed or nothing came in time.
  std::optional<share::TFrame> Read(int TimeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (true) {
      if (auto f = Reader.Next())
        return f;
      if (Reader.Failed() || t.elapsed() > TimeoutMs)
        return std::nullopt;
      if (Socket.bytesAvailable() == 0 && !Socket.waitForReadyRead(50)) {
        if (Socket.state() != QAbstractSocket::ConnectedState && Socket.bytesAvailable() == 0)
          return std::nullopt;
        continue;
      }
      Reader.Append(Socket.readAll());
    }
  }
  // The opener's side of a pairing with Code, as the service runs it.
  std::unique_ptr<share::TPairingHandshake> Opener(const QString& Code, const QString& Manager = QStringLiteral("Vantorel"),
                                                   bool Remembers = false) const {
    share::TPairingHandshake::TSetup setup;
    setup.Role = share::TPairingHandshake::TRole::Initiator;
    setup.Local = {Id, Manager, QStringLiteral("Vantorel1:raw 1"), Identity.Fingerprint};
    setup.PeerFingerprint = PeerFingerprint;
    setup.Code = Code;
    setup.PeerRemembered = Remembers;
    return std::make_unique<share::TPairingHandshake>(std::move(setup));
  }
  // The Proof frame an opener with Code sends in answer to Challenge.
  QByteArray ProofFor(const QString& Code, const share::TFrame& Challenge) const {
    auto h = Opener(Code);
    h->Hello();
    std::vector<share::TFrame> out;
    h->Receive(Challenge, out);
    return out.size() == 1 ? share::BuildFrame(out[0]) : QByteArray();
  }
  // Runs the opener's half of the pairing: None when paired, else the
  // reason refused (Failed when the other side broke off or lied).
  share::TReason Pair(const QString& Password, const QString& Manager = QStringLiteral("Vantorel"),
                      uint32_t* RetryAfterMs = nullptr, bool Remembers = false) {
    auto h = Opener(Password, Manager, Remembers);
    Send(h->Hello());
    while (!h->Finished()) {
      std::optional<share::TFrame> f = Read();
      if (!f)
        return share::TReason::Failed;
      std::vector<share::TFrame> out;
      h->Receive(*f, out);
      for (const share::TFrame& o : out)
        Send(o);
    }
    if (RetryAfterMs)
      *RetryAfterMs = h->RetryAfterMs();
    return h->State() == share::TPairingHandshake::TState::Paired ? share::TReason::None : h->Reason();
  }
  bool Closed(int TimeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (Socket.state() == QAbstractSocket::ConnectedState && t.elapsed() < TimeoutMs) {
      if (Socket.waitForReadyRead(50))
        Socket.readAll();
    }
    return Socket.state() != QAbstractSocket::ConnectedState;
  }
};
