/*
 * Passes pictures between memory and files: Take writes one to the work file and keeps what
 * reading it back gives, Save writes one under a chosen name. Either stops at the first step that
 * fails and tells why.
 */
#include "app/capture/capture_controller.h"

#include "app/capture/picture_files.h"

#include <utility>

TCaptureController::TCaptureController(QString WorkFile, QObject* Parent)
    : QObject(Parent), FWorkFile(std::move(WorkFile)) {}

bool TCaptureController::Take(const QImage& Picture) {
  if (Picture.isNull()) {
    emit Status(QStringLiteral("There is no picture on screen to capture."));
    return false;
  }
  const QString error = WritePicture(Picture, FWorkFile);
  if (!error.isEmpty()) {
    emit Status(error);
    return false;
  }
  const QImage shot(FWorkFile);
  if (shot.isNull()) {
    emit Status(QStringLiteral("%1 cannot be read back.").arg(FWorkFile));
    return false;
  }
  // Reached only when writing and reading back both worked, so a failed Take keeps the earlier
  // snapshot and emits no Taken.
  FSnapshot = shot;
  emit Taken(FSnapshot);
  return true;
}

bool TCaptureController::Save(const QImage& Picture, const QString& Chosen) {
  if (Picture.isNull()) {
    emit Status(QStringLiteral("There is no picture to save: take one with Capture first."));
    return false;
  }
  const QString file = SnapshotFileName(Chosen);
  const QString error = WritePicture(Picture, file);
  emit Status(error.isEmpty() ? QStringLiteral("Picture saved to %1").arg(file) : error);
  return error.isEmpty();
}
