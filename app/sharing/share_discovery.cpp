// TShareService's discovery: announcements by broadcast and to the extra
// targets, replies no larger than what they answer, goodbyes, and the
// table of the managers heard.
#include "app/sharing/share_links.h"
#include "app/sharing/share_service.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

using namespace share;

// --- discovery ---------------------------------------------------------------

QList<QPair<QHostAddress, uint16_t>> TShareService::Targets() const {
  QList<QPair<QHostAddress, uint16_t>> targets;
  if (FConfig.Settings.Broadcast) {
    const uint16_t port = FConfig.Settings.DiscoveryPort ? FConfig.Settings.DiscoveryPort : DiscoveryPort();
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
      const auto flags = i.flags();
      if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
          !(flags & QNetworkInterface::CanBroadcast) || (flags & QNetworkInterface::IsLoopBack))
        continue;
      for (const QNetworkAddressEntry& e : i.addressEntries())
        if (e.ip().protocol() == QAbstractSocket::IPv4Protocol && !e.broadcast().isNull())
          targets.append({e.broadcast(), port});
    }
  }
  targets += FConfig.Settings.AnnounceTo;
  return targets;
}

void TShareService::SendDatagram(TDatagramType Type, const QHostAddress& To, uint16_t Port) {
  TDatagram d;
  d.Type = Type;
  d.Id = FId;
  d.TcpPort = TransferPort();
  d.ManagerText = FConfig.ManagerText;
  d.ProfileText = FConfig.ProfileText;
  FUdp->writeDatagram(BuildDatagram(d), To, Port);
}

void TShareService::DiscoverManagers() {
  if (!FUdp)
    return;
  for (const auto& [address, port] : Targets())
    SendDatagram(TDatagramType::Announce, address, port);
  FDiscoveryEnd->start(FConfig.Settings.DiscoveryTimeMs);
}

void TShareService::ReadDatagrams() {
  while (FUdp && FUdp->hasPendingDatagrams()) {
    const QNetworkDatagram datagram = FUdp->receiveDatagram(MaxDatagram + 1);
    const std::optional<TDatagram> d = ParseDatagram(datagram.data());
    if (!d || d->Id == FId)
      continue;
    QHostAddress from = datagram.senderAddress();
    bool mapped = false;
    const quint32 v4 = from.toIPv4Address(&mapped);
    if (mapped)
      from = QHostAddress(v4);
    const auto port = static_cast<uint16_t>(datagram.senderPort());
    switch (d->Type) {
    case TDatagramType::Announce:
      HeardManager(*d, from, port);
      SendReply(from, port, datagram.data().size());
      break;
    case TDatagramType::Reply:
      HeardManager(*d, from, port);
      break;
    case TDatagramType::Goodbye:
      if (FTable.Goodbye(d->Id, from, port))
        ManagerGone(d->Id);
      break;
    }
  }
}

// The reply is never larger than the announcement it answers, so a forged
// source address cannot turn this instance into an amplifier: the profile
// text is shortened to fit, and an announcement too small for even the
// shortest reply gets none. The full text follows in this instance's own
// announcements.
void TShareService::SendReply(const QHostAddress& To, uint16_t Port, qsizetype RequestSize) {
  TDatagram d;
  d.Type = TDatagramType::Reply;
  d.Id = FId;
  d.TcpPort = TransferPort();
  d.ManagerText = FConfig.ManagerText;
  d.ProfileText = FConfig.ProfileText;
  QByteArray reply = BuildDatagram(d);
  while (reply.size() > RequestSize && !d.ProfileText.isEmpty()) {
    d.ProfileText.chop(std::max<qsizetype>(1, std::min(d.ProfileText.size(), (reply.size() - RequestSize) / 3)));
    reply = BuildDatagram(d);
  }
  if (reply.size() <= RequestSize)
    FUdp->writeDatagram(reply, To, Port);
}

// Remembered and paired identities are never pushed out of the table.
bool TShareService::Protected(const QByteArray& Id) const {
  return PairedLink(Id) != nullptr || FStore->FindById(Id).has_value();
}

void TShareService::HeardManager(const TDatagram& D, const QHostAddress& From, uint16_t FromPort) {
  const TDiscoveryTable::TResult r =
      FTable.Heard(D, From, FromPort, Now(), [this](const QByteArray& Id) { return Protected(Id); });
  if (r.Evicted)
    ManagerGone(*r.Evicted);
  // Someone new: a discovery ends soon, so that the window can pair.
  if (r.Heard == TDiscoveryTable::THeard::New && !FDiscoveryEnd->isActive())
    FDiscoveryEnd->start(FConfig.Settings.DiscoveryTimeMs);
}

// A manager left the table. A paired link is left to close by itself:
// what the peer wrote before leaving (the receipt of a transfer, say) is
// still read from it.
void TShareService::ManagerGone(const QByteArray& Id) {
  if (!PairedLink(Id))
    ManagerShutdown(Id);
}

// Managers that stopped answering are dropped, unless a link shows they
// are still there.
void TShareService::Sweep() {
  for (const QByteArray& id : FTable.Silent(Now(), FConfig.PeerTimeoutMs))
    if (!PairedLink(id) && FTable.Remove(id))
      ManagerGone(id);
}

QList<TRemoteManager> TShareService::RemoteManagers() const {
  QList<TRemoteManager> list;
  for (const TDiscoveryEntry& e : FTable.Entries())
    list.append({e.Id, e.ManagerText, e.ProfileText, e.Address, e.TcpPort, PairedLink(e.Id) != nullptr});
  return list;
}

QList<TRemoteProfile> TShareService::RemoteProfiles() const {
  QList<TRemoteProfile> list;
  QList<QByteArray> listed;
  for (const TDiscoveryEntry& e : FTable.Entries())
    if (const TLink* l = PairedLink(e.Id)) {
      list.append({l->PeerId, l->PeerProfile});
      listed.append(l->PeerId);
    }
  for (const auto& link : FLinks)
    if (!link->Dead && link->State == TLink::Linked && !listed.contains(link->PeerId)) {
      list.append({link->PeerId, link->PeerProfile});
      listed.append(link->PeerId);
    }
  return list;
}
