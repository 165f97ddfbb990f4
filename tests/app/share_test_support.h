// What the sharing service tests share: files and their hashes, frames a
// raw peer sends, and two services paired over loopback.
#pragma once

#include "tests/app/share_peers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

using share::TFrame;
using share::TFrameType;
using share::TReason;

inline const QString Pin = QStringLiteral("1234");

inline QByteArray FileHash(const QString& Path) {
  QFile f(Path);
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (!f.open(QIODevice::ReadOnly) || !h.addData(&f))
    return {};
  return h.result();
}

// Byte for byte, a mebibyte at a time (hashing 200 MB takes far longer).
inline bool SameFile(const QString& A, const QString& B) {
  QFile a(A), b(B);
  if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
    return false;
  while (!a.atEnd())
    if (a.read(1 << 20) != b.read(1 << 20))
      return false;
  return true;
}

// Every file under Root, relative, with its bytes' hash.
inline std::map<QString, QByteArray> Tree(const QString& Root) {
  std::map<QString, QByteArray> files;
  QDirIterator it(Root, QDir::Files | QDir::Hidden | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files[QDir(Root).relativeFilePath(path)] = it.fileInfo().isDir() ? QByteArray("dir") : FileHash(path);
  }
  return files;
}

// A file of Size bytes: one random mebibyte, each copy stamped with its
// index so that no two are alike.
inline void WriteRandomFile(const QString& Path, qint64 Size) {
  QFile f(Path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  QByteArray block(1 << 20, Qt::Uninitialized);
  QRandomGenerator(42).generate(reinterpret_cast<quint32*>(block.data()), reinterpret_cast<quint32*>(block.data() + block.size()));
  for (qint64 left = Size, index = 0; left > 0; left -= block.size(), ++index) {
    std::memcpy(block.data(), &index, sizeof index);
    ASSERT_EQ(f.write(block.constData(), std::min<qint64>(left, block.size())), std::min<qint64>(left, block.size()));
  }
}

inline QByteArray Sha256(QByteArrayView Bytes) { return QCryptographicHash::hash(Bytes, QCryptographicHash::Sha256); }

// A hash of the right length that matches no bytes a test sends.
inline const QByteArray AnyHash(share::HashSize, '\x11');

inline TFrame Offer(uint32_t Transfer, share::TResourceKind Kind, uint64_t Size, const QString& Description,
             const QString& FileName = {}, const QByteArray& Hash = AnyHash) {
  TFrame f;
  f.Type = TFrameType::Offer;
  f.Transfer = Transfer;
  f.Kind = Kind;
  f.Size = Size;
  f.Hash = Hash;
  f.Description = Description;
  f.FileName = FileName;
  // A file alone: a bundle of one under its own number.
  f.Bundle = Transfer;
  f.BundleSize = Size;
  return f;
}

inline TFrame Simple(TFrameType Type, uint32_t Transfer, QByteArray Data = {}) {
  TFrame f;
  f.Type = Type;
  f.Transfer = Transfer;
  f.Data = std::move(Data);
  return f;
}

inline QByteArray ReadAll(const QString& Path) {
  QFile f(Path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline uint32_t Crc32(const QByteArray& Bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (char c : Bytes) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header claims Width x Height pixels (and no pixel data).
inline QByteArray PngClaiming(uint32_t Width, uint32_t Height) {
  auto be32 = [](uint32_t V) {
    QByteArray b(4, 0);
    qToBigEndian(V, b.data());
    return b;
  };
  auto chunk = [&](const char* Type, const QByteArray& Data) {
    const QByteArray typed = QByteArray(Type) + Data;
    return be32(Data.size()) + typed + be32(Crc32(typed));
  };
  QByteArray ihdr = be32(Width) + be32(Height);
  ihdr.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
  return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IEND", {});
}

struct TPair {
  QTemporaryDir Root;
  uint16_t PortA = FreeUdpPort(), PortB = FreeUdpPort();
  std::unique_ptr<TServiceHost> A, B;

  TPair(const QString& PinA = Pin, const QString& PinB = Pin) {
    A = std::make_unique<TServiceHost>(LoopbackConfig(PortA, {PortB}, PinA, Root.filePath("a"), "Vantorel1:ann 7"));
    B = std::make_unique<TServiceHost>(LoopbackConfig(PortB, {PortA}, PinB, Root.filePath("b"), "Vantorel1:bob 9"));
  }
  QString Received() const { return Root.filePath("b"); }
  // Discovers from A and pairs with B as the window does.
  bool Link() {
    A->Call([](TShareService& S) { S.DiscoverManagers(); });
    if (!A->WaitFor([&] { return !A->ManagerLists.empty(); }))
      return false;
    A->Call([&](TShareService& S) { S.PairManager(B->Id); });
    A->WaitFor([&] { return (A->PairedWith(B->Id) && B->PairedWith(A->Id)) || !A->Failures.empty(); });
    return A->PairedWith(B->Id) && B->PairedWith(A->Id);
  }
};

// A raw peer paired with a service.
inline std::unique_ptr<TRawPeer> PairedRawPeer(TServiceHost& Host) {
  auto raw = std::make_unique<TRawPeer>();
  EXPECT_TRUE(raw->Connect(Host.TcpPort));
  EXPECT_EQ(raw->Pair(Pin), TReason::None);
  return raw;
}
