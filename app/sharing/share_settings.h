// The sharing settings, in the [Sharing] group of the data folder's
// "Quillon.ini". Missing or unusable values give the defaults.
//
//   Password=        the four-digit pairing password; empty (the default)
//                    pairs with nobody
//   DiscoveryPort=   UDP port of discovery (45871)
//   TransferPort=    TCP port of peer links (0: any free port)
//   BindAddress=     the address both sockets listen on (any)
//   Broadcast=       announce on every broadcast-capable IPv4 interface (true);
//                    QUILLON_SHARE_BROADCAST=0 in the environment turns it off
//   AnnounceTo=      more announce targets, "address:port" with a literal IP
//   MaxFileSize=     largest file accepted, in bytes (4 GiB)
//   DiscoveryTime=   milliseconds a discovery listens for answers (1500)
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>

#include <cstdint>

struct TShareSettings {
  static constexpr uint16_t DefaultDiscoveryPort = 45871;
  static constexpr int64_t DefaultMaxFileSize = int64_t(4) << 30;

  QString Password;
  uint16_t DiscoveryPort = DefaultDiscoveryPort;
  uint16_t TransferPort = 0;
  QHostAddress BindAddress = QHostAddress(QHostAddress::AnyIPv4);
  bool Broadcast = true;
  QList<QPair<QHostAddress, uint16_t>> AnnounceTo;
  int64_t MaxFileSize = DefaultMaxFileSize;
  int DiscoveryTimeMs = 1500;

  static TShareSettings Load(const QString& IniFile);
  // Writes the password alone (the other values are edited by hand).
  static bool SavePassword(const QString& IniFile, const QString& Password);
};
