// The transfer bookkeeping behind the status bar, without a window: the
// progress line with its rate and time left, the texts of offers, and the
// failures counted into one line.
#include "app/sharing/transfer_book.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace {

// American English for a test's life, whatever the machine's locale.
struct TEnglish {
  QLocale Before;
  TEnglish() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
  ~TEnglish() { QLocale::setDefault(Before); }
};

} // namespace

// Progress samples (time, bytes) of one 100 MB transfer and the line each
// gives: no rate in the first second, then the rate over the last five
// seconds, and a start over (a refused resume) starts the rate over.
TEST(TransferBook, ProgressShowsBytesRateAndTimeLeft) {
  TEnglish english;
  TTransferBook book;
  book.Add(7, {});
  const qint64 total = 100'000'000;
  const struct {
    qint64 Ms, Done;
    const char* Shown;
  } steps[] = {
      {0, 0, "0 bytes of 100.0 MB"},
      {500, 5'000'000, "5.0 MB of 100.0 MB"},
      {1000, 10'000'000, "10.0 MB of 100.0 MB, 10.0 MB/s, 9 s left"},
      {5000, 50'000'000, "50.0 MB of 100.0 MB, 10.0 MB/s, 5 s left"},
      // Slower now: the rate follows from the window's first sample, not
      // from the start.
      {9000, 58'000'000, "58.0 MB of 100.0 MB, 6.0 MB/s, 7 s left"},
      {9500, 0, "0 bytes of 100.0 MB"},
      {11000, 3'000'000, "3.0 MB of 100.0 MB, 2.0 MB/s, 49 s left"},
      {111000, 53'000'000, "53.0 MB of 100.0 MB, 500.0 kB/s, 1 min 34 s left"},
      {112000, 100'000'000, "100.0 MB of 100.0 MB, 960.4 kB/s"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.Ms);
    EXPECT_EQ(book.Progress(7, s.Done, total, s.Ms).toStdString(), s.Shown);
  }
  // Long waits read in minutes and hours.
  book.Add(8, {});
  book.Progress(8, 0, total, 0);
  EXPECT_EQ(book.Progress(8, 10'000, total * 10, 2000).toStdString(), "10.0 kB of 1.0 GB, 5.0 kB/s, 55 h 33 min left");
  book.Add(9, {});
  book.Progress(9, 0, total, 0);
  EXPECT_EQ(book.Progress(9, 1'000'000, total, 1000).toStdString(), "1.0 MB of 100.0 MB, 1.0 MB/s, 1 min 39 s left");
  // A transfer the book does not know shows its bytes only.
  EXPECT_EQ(book.Progress(99, 1, 2, 5000).toStdString(), "1 bytes of 2 bytes");
}

TEST(TransferBook, OffersNameTheFileTheFolderOrTheFirstOfSeveral) {
  TEnglish english;
  const struct {
    TTransferBook::TTransfer Transfer;
    const char* Question;
  } cases[] = {
      {{false, false, "clip.mp4", "Vantorel1:bob 9", 1, false}, "File - clip.mp4 sent from Vantorel1:bob 9 ?\nSize: 2.5 MB (2,500,000 bytes)"},
      {{false, false, "Holiday", "bob", 12, true}, "Folder - Holiday (12 files) sent from bob ?\nSize: 2.5 MB (2,500,000 bytes)"},
      {{false, false, "a.jpg", "bob", 3, false}, "3 files - a.jpg, ... sent from bob ?\nSize: 2.5 MB (2,500,000 bytes)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TTransferBook::OfferQuestion(c.Transfer, 2'500'000).toStdString(), c.Question);
  EXPECT_EQ(TTransferBook::WhatText({true, false, "Holiday", "bob", 1, true}).toStdString(), "Folder - Holiday");
  EXPECT_EQ(TTransferBook::RefusedText({false, false, "big.iso", "bob", 1, false}, 5'000'000'000).toStdString(),
            "File - big.iso sent from bob was refused: 5000000000 bytes is more than this device accepts");
  EXPECT_EQ(SizeText(999).toStdString(), "999 bytes");
  EXPECT_EQ(SizeText(1).toStdString(), "1 byte");
}

TEST(TransferBook, FailuresCountIntoOneLineAndTakeForgetsAnEndedTransfer) {
  TTransferBook book;
  EXPECT_EQ(book.PictureFailed().toStdString(), "1 picture from a peer failed");
  EXPECT_EQ(book.TransferFailed("File - a was not received: cancelled").toStdString(),
            "1 picture from a peer failed; File - a was not received: cancelled");
  book.PictureFailed();
  EXPECT_EQ(book.TransferFailed("File - b was not sent to bob: declined").toStdString(),
            "2 pictures from peers failed; 2 transfers failed, the last: File - b was not sent to bob: declined");
  book.Add(3, {true, false, "clip.mp4", "bob", 1, false});
  ASSERT_NE(book.Find(3), nullptr);
  EXPECT_EQ(book.Find(3)->Name, "clip.mp4");
  EXPECT_EQ(book.Take(3)->User, "bob");
  EXPECT_EQ(book.Find(3), nullptr);
  EXPECT_FALSE(book.Take(3));
}
