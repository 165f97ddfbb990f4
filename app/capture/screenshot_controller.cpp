#include "app/capture/screenshot_controller.h"

#include <QDateTime>
#include <QDir>
#include <QMetaObject>

#include <utility>

TScreenshotController::TScreenshotController(QObject* Parent) : QObject(Parent), FThread([this] { Run(); }) {}

TScreenshotController::~TScreenshotController() {
  {
    std::lock_guard lock(FLock);
    FStop = true;
  }
  FWake.notify_one();
  FThread.join();
}

bool TScreenshotController::Take(const QImage& Picture, QSize VideoSize, const QString& MediumPath, double Seconds,
                                 const TScreenshotOptions& Options) {
  if (Picture.isNull()) {
    emit Status(QStringLiteral("There is no picture on screen to save."));
    return false;
  }
  TJob job;
  // A copy of its own: the view's picture may share the player's frame,
  // and the view goes on drawing into it.
  job.Picture = Picture.copy();
  job.Size = VideoSize.isValid() && !VideoSize.isEmpty() ? VideoSize : Picture.size();
  job.Folder = Options.Folder;
  job.Base = ScreenshotBaseName(Options.Template.isEmpty() ? QString(DefaultScreenshotTemplate) : Options.Template,
                                MediumPath, Seconds, QDateTime::currentDateTime());
  job.Format = Options.Format;
  {
    std::lock_guard lock(FLock);
    FJobs.push_back(std::move(job));
  }
  ++FWaiting;
  FWake.notify_one();
  return true;
}

void TScreenshotController::Run() {
  for (;;) {
    TJob job;
    {
      std::unique_lock lock(FLock);
      FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
      if (FJobs.empty())
        return; // stopped, and nothing left to write
      job = std::move(FJobs.front());
      FJobs.pop_front();
    }
    TScreenshotWritten written = WriteScreenshot(job.Picture, job.Size, job.Folder, job.Base, job.Format);
    {
      std::lock_guard lock(FLock);
      FDone.push_back(std::move(written));
    }
    // The outcome crosses under FLock; the queued call carries nothing. It
    // is dropped with the controller when that has gone before it runs.
    QMetaObject::invokeMethod(this, "TakeDone", Qt::QueuedConnection);
  }
}

void TScreenshotController::TakeDone() {
  std::deque<TScreenshotWritten> done;
  {
    std::lock_guard lock(FLock);
    done.swap(FDone);
  }
  for (const TScreenshotWritten& written : done)
    Report(written);
}

void TScreenshotController::Report(const TScreenshotWritten& Written) {
  --FWaiting;
  if (Written.Error.isEmpty()) {
    emit Status(QStringLiteral("Screenshot saved to %1").arg(QDir::toNativeSeparators(Written.File)));
    emit Saved(Written.File);
  } else {
    emit Status(QStringLiteral("The screenshot was not saved: %1").arg(Written.Error));
  }
}
