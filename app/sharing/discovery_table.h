// TDiscoveryTable: the managers heard on the discovery port, with the rules
// that keep a forger on the network from taking it over. Plain data, no
// sockets; times are milliseconds of a monotonic clock given by the caller.
//
// - An identity belongs to the source (address and UDP port) it was first
//   heard from: later announcements, replies and goodbyes for it from any
//   other source are ignored, so a forged Goodbye cannot drop a peer and a
//   forged announcement cannot move it. An entry made for a paired link
//   takes the first source on the link's address.
// - The table is bounded fairly: at most MaxPerAddress identities from one
//   address and MaxManagers in all. A protected identity (remembered or
//   paired) is always taken: when there is no room, it replaces an
//   unprotected one from the address that holds the most; anyone else new
//   waits until there is room. So made-up identities never push out a live,
//   remembered or paired one.
#pragma once

#include "app/sharing/share_protocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

struct TDiscoveryEntry {
  QByteArray Id;
  QString ManagerText, ProfileText;
  QHostAddress Address;
  uint16_t UdpPort = 0; // 0: not heard on discovery yet (made for a link)
  uint16_t TcpPort = 0;
  int64_t LastSeenMs = 0;
};

class TDiscoveryTable {
public:
  static constexpr size_t MaxManagers = 256;
  static constexpr size_t MaxPerAddress = 8;

  enum class THeard { New, Known, Ignored };
  struct TResult {
    THeard Heard = THeard::Ignored;
    std::optional<QByteArray> Evicted; // the unprotected identity it replaced
  };
  using TProtected = std::function<bool(const QByteArray& Id)>;

  // An announcement or a reply.
  TResult Heard(const share::TDatagram& D, const QHostAddress& From, uint16_t FromPort, int64_t NowMs,
                const TProtected& Protected);
  // A goodbye: true when it came from the identity's source and removed it.
  bool Goodbye(const QByteArray& Id, const QHostAddress& From, uint16_t FromPort);
  // An entry for a paired link that discovery did not bring.
  void AddForLink(const QByteArray& Id, const QString& ManagerText, const QString& ProfileText,
                  const QHostAddress& Address, int64_t NowMs);
  bool Remove(const QByteArray& Id);
  // The identities not heard for longer than TimeoutMs.
  std::vector<QByteArray> Silent(int64_t NowMs, int64_t TimeoutMs) const;

  TDiscoveryEntry* Find(const QByteArray& Id);
  const TDiscoveryEntry* Find(const QByteArray& Id) const;
  const std::vector<TDiscoveryEntry>& Entries() const { return FEntries; } // in the order first heard

private:
  size_t CountFrom(const QHostAddress& Address) const;
  std::optional<QByteArray> MakeRoom(const QHostAddress& From, const TProtected& Protected);

  std::vector<TDiscoveryEntry> FEntries;
};
