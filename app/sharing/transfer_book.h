// TTransferBook: the transfers the window shows, kept apart from any
// widget: who and what each one is, its progress as a line of text (bytes,
// rate and time left), the question a received offer asks, and the
// failures of pictures and transfers, counted into one line.
#pragma once

#include <QString>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

// "2.4 MB (2,415,919 bytes)" in the user's locale; a small size in bytes alone.
QString SizeText(qint64 Bytes);

class TTransferBook {
public:
  struct TTransfer {
    bool Outgoing = true;
    bool Picture = false;
    QString Name, User; // as shown: a peer's texts made plain already
    int Files = 1;
    bool Folder = false; // Name is the folder the files are under
  };

  void Add(uint32_t Id, TTransfer T) { FTransfers[Id] = {std::move(T), {}}; }
  const TTransfer* Find(uint32_t Id) const;
  // Forgets a transfer that ended, and gives what it was.
  std::optional<TTransfer> Take(uint32_t Id);

  // "1.2 MB of 40.0 MB, 5.3 MB/s, 7 s left": the rate over the last few
  // seconds, once a second has passed; NowMs from any steady clock.
  QString Progress(uint32_t Id, qint64 Done, qint64 Total, qint64 NowMs);

  // The question a received offer asks (Size: every file's bytes).
  static QString OfferQuestion(const TTransfer& T, qint64 Size);
  // What the user is told of an offer refused for its size.
  static QString RefusedText(const TTransfer& T, qint64 Size);
  // "File - NAME", "3 files - NAME, ...", "Folder - NAME (3 files)".
  static QString WhatText(const TTransfer& T);

  // Failures since the window opened, told together in the status line:
  // pictures from peers that did not arrive, transfers that did not end
  // with their files (a refused offer among them), and the latest of those.
  QString PictureFailed();
  QString TransferFailed(const QString& What);

private:
  struct TSample {
    qint64 Ms = 0, Done = 0;
  };
  struct TEntry {
    TTransfer Transfer;
    std::deque<TSample> Samples; // the latest progress, a few seconds' worth
  };
  QString Failures() const;

  std::map<uint32_t, TEntry> FTransfers;
  int FPicturesFailed = 0;
  int FTransfersFailed = 0;
  QString FLastFailure;
};
