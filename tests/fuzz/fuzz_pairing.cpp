// Fuzz target: the pairing handshake fed whatever a peer may send inside a
// TLS link, on both sides. The input is a stream of frames; the first byte
// chooses which side takes it and whether that side remembers the peer.
//
// Whatever comes in, a side that does not remember its peer never pairs
// without a key confirmation (which random bytes cannot forge), nothing is
// taken after the end, and a responder answers at most with a Challenge, a
// confirmation after a right proof, or a refusal. Seeds are written to
// seeds-pairing/ beside the executable when it starts.
#include "app/sharing/pairing_handshake.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdlib>

using namespace share;

namespace {

const QByteArray Local = QCryptographicHash::hash("local", QCryptographicHash::Sha256);
const QByteArray Peer = QCryptographicHash::hash("peer", QCryptographicHash::Sha256);

TPairingHandshake::TSetup Setup(bool Responder, bool Remembers) {
  TPairingHandshake::TSetup s;
  s.Role = Responder ? TPairingHandshake::TRole::Responder : TPairingHandshake::TRole::Initiator;
  s.Local = {Local.left(IdSize), QStringLiteral("Vantorel"), QStringLiteral("Vantorel1:fuzz 1"), Local};
  s.PeerFingerprint = Peer;
  s.Code = QStringLiteral("4821");
  s.PeerRemembered = Remembers;
  s.Admit = [](const TPeerSide&, bool) { return TAdmission{}; };
  return s;
}

void WriteSeed(const QString& Folder, const char* Name, const QByteArray& Bytes) {
  QFile f(Folder + QLatin1Char('/') + QLatin1String(Name));
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
    f.write(Bytes);
}

// An honest exchange from each side's point of view.
void MakeSeeds(const QString& Folder) {
  QDir().mkpath(Folder);
  TPairingHandshake::TSetup is = Setup(false, false), rs = Setup(true, false);
  std::swap(is.Local.Fingerprint, is.PeerFingerprint);
  is.Local.Id = Peer.left(IdSize);
  TPairingHandshake i(is), r(rs);
  std::vector<TFrame> toR{i.Hello()}, toI;
  r.Receive(toR[0], toI);
  QByteArray forResponder = BuildFrame(toR[0]), forInitiator;
  if (!toI.empty()) {
    forInitiator = BuildFrame(toI[0]);
    std::vector<TFrame> proof;
    i.Receive(toI[0], proof);
    if (!proof.empty())
      forResponder += BuildFrame(proof[0]);
  }
  WriteSeed(Folder, "responder", QByteArray(1, '\x01') + forResponder);
  WriteSeed(Folder, "initiator", QByteArray(1, '\x00') + forInitiator);
  WriteSeed(Folder, "remembered", QByteArray(1, '\x03') + BuildFrame([] {
                                    TFrame h;
                                    h.Type = TFrameType::Hello;
                                    h.Id = Peer.left(IdSize);
                                    h.ManagerText = QStringLiteral("Vantorel");
                                    h.Known = true;
                                    return h;
                                  }()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  MakeSeeds(QCoreApplication::applicationDirPath() + QStringLiteral("/seeds-pairing"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0)
    return 0;
  const bool responder = Data[0] & 1, remembers = Data[0] & 2;
  TPairingHandshake h(Setup(responder, remembers));
  if (!responder)
    h.Hello();
  TFrameReader reader;
  reader.Append(QByteArrayView(reinterpret_cast<const char*>(Data) + 1, static_cast<qsizetype>(Size - 1)));
  while (const std::optional<TFrame> f = reader.Next()) {
    const bool finished = h.Finished();
    std::vector<TFrame> out;
    h.Receive(*f, out);
    if (finished && !out.empty())
      std::abort();
    for (const TFrame& o : out)
      if (responder && o.Type != TFrameType::Challenge && o.Type != TFrameType::Refused && o.Type != TFrameType::Proof)
        std::abort();
  }
  // Pairing without the code needs both sides to remember each other; a
  // code pairing needs a confirmation nobody can make without the key.
  if (h.State() == TPairingHandshake::TState::Paired && (!remembers || h.ByCode()))
    std::abort();
  return 0;
}
