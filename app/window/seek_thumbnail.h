// TSeekThumbnail: the picture of a medium at a time, with the time under
// it, shown above the pointer while it hovers over the seek bar.
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;

class TSeekThumbnail : public QWidget {
  Q_OBJECT
public:
  explicit TSeekThumbnail(QWidget* Parent);

  // Shows Image with Seconds under it (and the title of the chapter there,
  // if any), its bottom centre at Anchor (in the parent's coordinates),
  // kept inside the parent.
  void ShowAt(const QImage& Image, double Seconds, const QPoint& Anchor, const QString& Chapter = {});
  QString Chapter() const;
  double Seconds() const { return FSeconds; }
  const QImage& Image() const { return FImage; }

private:
  QLabel* FPicture;
  QLabel* FTime;
  QLabel* FChapter;
  QImage FImage;
  double FSeconds = -1;
};
