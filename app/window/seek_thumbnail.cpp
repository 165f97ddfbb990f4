/*
 * Fills, sizes and places a small dark popup within its parent. The constructor stacks picture,
 * time and chapter labels and leaves the popup hidden; each ShowAt call replaces their contents,
 * fits the popup to them and then moves it into place.
 */
#include "app/window/seek_thumbnail.h"

#include "app/playback/play_position.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

TSeekThumbnail::TSeekThumbnail(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("SeekThumbnail"));
  setAccessibleName(QStringLiteral("Preview"));
  // The widget beneath keeps getting the mouse events where the popup covers it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAutoFillBackground(true);
  QPalette dark = palette();
  dark.setColor(QPalette::Window, QColor(20, 20, 20));
  dark.setColor(QPalette::WindowText, Qt::white);
  setPalette(dark);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(2, 2, 2, 2);
  box->setSpacing(1);
  FPicture = new QLabel(this);
  FPicture->setObjectName(QStringLiteral("SeekThumbnailPicture"));
  FTime = new QLabel(this);
  FTime->setObjectName(QStringLiteral("SeekThumbnailTime"));
  FTime->setAlignment(Qt::AlignCenter);
  FTime->setPalette(dark);
  // Chapter titles are the medium's text: shown as plain text.
  FChapter = new QLabel(this);
  FChapter->setObjectName(QStringLiteral("SeekThumbnailChapter"));
  FChapter->setAlignment(Qt::AlignCenter);
  FChapter->setTextFormat(Qt::PlainText);
  FChapter->setPalette(dark);
  FChapter->hide();
  box->addWidget(FPicture);
  box->addWidget(FTime);
  box->addWidget(FChapter);
  hide();
}

// The title as shown, so a long one comes back already cut.
QString TSeekThumbnail::Chapter() const {
  return FChapter->text();
}

void TSeekThumbnail::ShowAt(const QImage& Image, double Seconds, const QPoint& Anchor, const QString& Chapter) {
  FImage = Image;
  FSeconds = Seconds;
  FPicture->setPixmap(QPixmap::fromImage(Image));
  FPicture->setFixedSize(Image.size());
  FTime->setText(ClockText(Seconds));
  // A long title is cut to the picture's width.
  FChapter->setText(FChapter->fontMetrics().elidedText(Chapter, Qt::ElideRight, std::max(Image.width(), 120)));
  FChapter->setVisible(!Chapter.isEmpty());
  setAccessibleDescription(Chapter.isEmpty() ? FTime->text() : FTime->text() + QStringLiteral(" ") + Chapter);
  // The size must be settled first: the position is worked out from width() and height().
  adjustSize();
  const QWidget* parent = parentWidget();
  int x = Anchor.x() - width() / 2;
  int y = Anchor.y() - height();
  if (parent) {
    // In a parent 400 wide, a popup 124 wide anchored at 390 moves from 328 back to 276. For a
    // popup wider than its parent the inner max keeps the upper bound at 0, as std::clamp needs
    // bounds in order.
    x = std::clamp(x, 0, std::max(0, parent->width() - width()));
    y = std::max(0, y);
  }
  move(x, y);
  show();
  raise();
}
