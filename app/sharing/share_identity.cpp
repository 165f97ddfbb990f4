/*
 * Makes, stores and loads the key and self-signed certificate that identify an instance, and puts
 * them into a TLS configuration. MakePem builds the pair with OpenSSL as PEM text, and FromPem
 * turns such text, new or read from disk, into Qt objects with their fingerprint. When either file
 * already exists, LoadOrMake writes nothing and reports what it cannot read or parse, since a new
 * pair would change the fingerprint that peers remember.
 */
#include "app/sharing/share_identity.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSslSocket>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// The free function is a template argument, so the deleter holds no state and needs no value when
// a pointer is constructed.
template <typename T, void (*Free)(T*)>
struct TFreer {
  void operator()(T* P) const { Free(P); }
};
using TKeyPtr = std::unique_ptr<EVP_PKEY, TFreer<EVP_PKEY, EVP_PKEY_free>>;
using TCertPtr = std::unique_ptr<X509, TFreer<X509, X509_free>>;
using TBioPtr = std::unique_ptr<BIO, TFreer<BIO, BIO_free_all>>;
using TBnPtr = std::unique_ptr<BIGNUM, TFreer<BIGNUM, BN_free>>;

const QString KeyFile = QStringLiteral("sharing-key.pem");
const QString CertificateFile = QStringLiteral("sharing-certificate.pem");

QByteArray BioBytes(BIO* Bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(Bio, &data);
  // The data still belongs to the BIO, so it is copied to outlive it.
  return n > 0 ? QByteArray(data, n) : QByteArray();
}

// A key pair and a certificate for it, signed by itself, as PEM.
bool MakePem(QByteArray& KeyPem, QByteArray& CertificatePem) {
  TKeyPtr key(EVP_EC_gen("P-256"));
  TCertPtr cert(X509_new());
  TBnPtr serial(BN_new());
  if (!key || !cert || !serial || !BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY))
    return false;
  // The name is part of the certificate and must not be freed here. It also serves as the issuer
  // below, as a self-signed certificate requires.
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version 2 means X.509 v3, as the field counts from zero. Validity starts a day back, so a
  // clock slightly behind still accepts the certificate. Signing comes last because the signature
  // covers the fields set before it.
  if (!X509_set_version(cert.get(), 2) || !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 100L * 365 * 24 * 3600) ||
      !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillon"), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), name) || !X509_set_pubkey(cert.get(), key.get()) ||
      !X509_sign(cert.get(), key.get(), EVP_sha256()))
    return false;
  TBioPtr keyBio(BIO_new(BIO_s_mem())), certBio(BIO_new(BIO_s_mem()));
  if (!keyBio || !certBio || !PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
      !PEM_write_bio_X509(certBio.get(), cert.get()))
    return false;
  KeyPem = BioBytes(keyBio.get());
  CertificatePem = BioBytes(certBio.get());
  return !KeyPem.isEmpty() && !CertificatePem.isEmpty();
}

std::optional<TShareIdentity> FromPem(const QByteArray& KeyPem, const QByteArray& CertificatePem) {
  TShareIdentity id;
  id.Key = QSslKey(KeyPem, QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
  id.Certificate = QSslCertificate(CertificatePem, QSsl::Pem);
  if (id.Key.isNull() || id.Certificate.isNull())
    return std::nullopt;
  id.Fingerprint = TShareIdentity::FingerprintOf(id.Certificate);
  return id;
}

// QSaveFile replaces the target only on commit, so a failed write leaves no partial file under
// Path. Permissions are narrowed before the bytes go in.
bool WritePrivate(const QString& Path, const QByteArray& Bytes) {
  QSaveFile f(Path);
  if (!f.open(QIODevice::WriteOnly))
    return false;
  f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return f.write(Bytes) == Bytes.size() && f.commit();
}

} // namespace

QSslConfiguration TShareIdentity::Tls(QSslConfiguration Base) const {
  Base.setProtocol(QSsl::TlsV1_3OrLater);
  Base.setLocalCertificate(Certificate);
  Base.setPrivateKey(Key);
  // QueryPeer lets the handshake finish with a certificate that fails verification, so the caller
  // must compare the fingerprint itself.
  Base.setPeerVerifyMode(QSslSocket::QueryPeer);
  Base.setCaCertificates({});
  return Base;
}

QByteArray TShareIdentity::FingerprintOf(const QSslCertificate& Certificate) {
  // Hashing a null certificate's empty bytes would give a fixed value that looks like a real
  // fingerprint, hence the empty result.
  return Certificate.isNull() ? QByteArray() : QCryptographicHash::hash(Certificate.toDer(), QCryptographicHash::Sha256);
}

QString TShareIdentity::ShortForm(const QByteArray& Fingerprint) {
  // Sixteen bytes give 32 digits, cut at 0, 4, up to 28. A shorter fingerprint gives fewer groups,
  // an empty one an empty string.
  const QByteArray hex = Fingerprint.left(16).toHex().toUpper();
  QStringList groups;
  for (qsizetype i = 0; i < hex.size(); i += 4)
    groups.append(QString::fromLatin1(hex.mid(i, 4)));
  return groups.join(QLatin1Char(' '));
}

std::optional<TShareIdentity> TShareIdentity::Make(QString& Error) {
  QByteArray keyPem, certPem;
  if (!MakePem(keyPem, certPem)) {
    Error = QStringLiteral("The sharing identity could not be made.");
    return std::nullopt;
  }
  return FromPem(keyPem, certPem);
}

std::optional<TShareIdentity> TShareIdentity::LoadOrMake(const QString& Folder, QString& Error) {
  if (Folder.isEmpty())
    return Make(Error);
  const QDir dir(Folder);
  QFile keyFile(dir.filePath(KeyFile)), certFile(dir.filePath(CertificateFile));
  if (keyFile.exists() || certFile.exists()) {
    if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly)) {
      Error = QStringLiteral("The sharing identity in %1 cannot be read.").arg(Folder);
      return std::nullopt;
    }
    auto id = FromPem(keyFile.readAll(), certFile.readAll());
    if (!id)
      Error = QStringLiteral("The sharing identity in %1 is damaged; remove %2 and %3 to make a new one.")
                  .arg(Folder, KeyFile, CertificateFile);
    return id;
  }
  QByteArray keyPem, certPem;
  if (!MakePem(keyPem, certPem)) {
    Error = QStringLiteral("The sharing identity could not be made.");
    return std::nullopt;
  }
  // The key first, then the certificate that marks the pair as complete.
  if (!QDir().mkpath(Folder) || !WritePrivate(dir.filePath(KeyFile), keyPem) ||
      !WritePrivate(dir.filePath(CertificateFile), certPem)) {
    Error = QStringLiteral("The sharing identity cannot be stored in %1.").arg(Folder);
    return std::nullopt;
  }
  // Parsing the PEM just written gives the first run the same identity that later runs load.
  return FromPem(keyPem, certPem);
}
