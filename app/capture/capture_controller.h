// TCaptureController: the snapshot of the picture on screen and saving
// pictures. The snapshot goes to "a.bmp" in the data folder and is what
// that file reads back; a failure is told by Status.
//
// Main thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>

class TCaptureController : public QObject {
  Q_OBJECT
public:
  // WorkFile: where a snapshot is written ("a.bmp" in the data folder).
  explicit TCaptureController(QString WorkFile, QObject* Parent = nullptr);

  // Picture (the view's) becomes the snapshot; false (told) when there is
  // none or it cannot be written and read back.
  bool Take(const QImage& Picture);
  const QImage& Snapshot() const { return FSnapshot; }
  // Picture saved under the name the user chose (".jpg" added to a name
  // without extension); told either way.
  bool Save(const QImage& Picture, const QString& Chosen);

signals:
  void Taken(const QImage& Snapshot);
  void Status(const QString& Text);

private:
  QString FWorkFile;
  QImage FSnapshot;
};
