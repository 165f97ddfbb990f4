// TShareIdentity: an instance's long-term key pair and self-signed
// certificate, which its TLS links present. The SHA-256 fingerprint of the
// certificate is the instance's identity; its first bytes are the Id that
// discovery announces.
//
// Made once with OpenSSL (an EC P-256 key) and kept in a folder as two PEM
// files readable by the user alone, "sharing-key.pem" and
// "sharing-certificate.pem". Without a folder the identity lives in memory
// only (a new one each time).
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <optional>

struct TShareIdentity {
  QSslKey Key;
  QSslCertificate Certificate;
  QByteArray Fingerprint; // SHA-256 of the certificate's DER

  // The stored identity, or a new one stored in Folder. None with Error set
  // when the files are unreadable or cannot be written.
  static std::optional<TShareIdentity> LoadOrMake(const QString& Folder, QString& Error);
  // A new identity, not stored.
  static std::optional<TShareIdentity> Make(QString& Error);
  // Base made into a link's TLS: 1.3 only, presenting this identity, and
  // asking for the peer's certificate, which is judged by its fingerprint
  // afterwards, never by a certificate authority (both are self-signed).
  QSslConfiguration Tls(QSslConfiguration Base) const;
  static QByteArray FingerprintOf(const QSslCertificate& Certificate);
  // The fingerprint as people compare it: the first 16 bytes as eight
  // groups of four hex digits ("3F2A 91C0 ...").
  static QString ShortForm(const QByteArray& Fingerprint);
};
