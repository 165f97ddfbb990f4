// TScreenshotController: screenshots of the picture on screen, saved as
// files of their own (see screenshot_files.h) without holding up the main
// thread. Take names the file and hands the picture to a thread of the
// controller's, which makes the folder, picks a free name, encodes and
// writes, one screenshot after another in the order taken; Saved or Status
// says how each ended, on the main thread.
//
// Main thread only, apart from its worker. The destructor writes what was
// taken and is still waiting, then joins the worker.
#pragma once

#include "app/capture/screenshot_files.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class TScreenshotController : public QObject {
  Q_OBJECT
public:
  explicit TScreenshotController(QObject* Parent = nullptr);
  ~TScreenshotController() override;
  TScreenshotController(const TScreenshotController&) = delete;
  TScreenshotController& operator=(const TScreenshotController&) = delete;

  // Saves Picture, the medium MediumPath at Seconds, at VideoSize (the
  // picture's own size when VideoSize is not valid) as Options say; false
  // (told by Status) when there is no picture.
  bool Take(const QImage& Picture, QSize VideoSize, const QString& MediumPath, double Seconds,
            const TScreenshotOptions& Options);
  // Screenshots taken and not yet reported.
  int Waiting() const { return FWaiting; }

signals:
  void Saved(const QString& File);
  // Where a screenshot went, or why it did not.
  void Status(const QString& Text);

private:
  struct TJob {
    QImage Picture;
    QSize Size;
    QString Folder, Base;
    TScreenshotFormat Format = TScreenshotFormat::Png;
  };
  void Run();
  void Report(const TScreenshotWritten& Written);
  // Reports what the thread has written (main thread, queued by the thread).
  Q_INVOKABLE void TakeDone();

  int FWaiting = 0; // main thread
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<TJob> FJobs; // under FLock
  std::deque<TScreenshotWritten> FDone; // under FLock: written, not yet reported
  bool FStop = false;     // under FLock
  std::thread FThread;    // last: it uses the fields above from its start
};
