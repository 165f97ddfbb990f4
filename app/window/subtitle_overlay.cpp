/*
 * Keeps one current subtitle text and paints it as outlined glyphs. ShowText sets the text and
 * runs the single-shot timer; when that fires, Expire either waits another round or clears the
 * text through ShowText, which also hides the widget.
 */
#include "app/window/subtitle_overlay.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

#include <algorithm>

TSubtitleOverlay::TSubtitleOverlay(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("SubtitleOverlay"));
  setAccessibleName(QStringLiteral("Subtitles"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_TranslucentBackground);
  FExpiry.setSingleShot(true);
  FExpiry.setInterval(ExpiryMs);
  connect(&FExpiry, &QTimer::timeout, this, &TSubtitleOverlay::Expire);
  if (Parent)
    setGeometry(Parent->rect());
  hide();
}

void TSubtitleOverlay::ShowText(const QString& Text, bool Expires) {
  // This comes before the check for equal text, so showing the same text again still restarts its
  // time.
  if (Expires && !Text.isEmpty())
    FExpiry.start();
  else
    FExpiry.stop();
  if (Text == FText)
    return;
  FText = Text;
  setAccessibleDescription(FText);
  setVisible(!FText.isEmpty());
  raise();
  update();
}

void TSubtitleOverlay::Expire() {
  // While held, the text is asked about again every ExpiryMs; an unset Held counts as not held.
  if (Held && Held())
    FExpiry.start();
  else
    ShowText(QString(), false);
}

int TSubtitleOverlay::TextPixelSize() const {
  return std::max(12, height() / 16);
}

void TSubtitleOverlay::paintEvent(QPaintEvent*) {
  if (FText.isEmpty())
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = this->font();
  font.setPixelSize(TextPixelSize());
  font.setBold(true);
  const QFontMetrics metrics(font);
  const QStringList lines = FText.split(QLatin1Char('\n'));
  const int lineHeight = metrics.lineSpacing();
  const int margin = std::max(8, height() / 20);
  // The first baseline: at height 480 with two lines spaced 36, the margin is 24 and the block's
  // top 480 - 24 - 72 = 384, plus the ascent.
  int y = height() - margin - lineHeight * static_cast<int>(lines.size()) + metrics.ascent();
  QPainterPath path;
  for (const QString& line : lines) {
    const QString shown = metrics.elidedText(line, Qt::ElideRight, std::max(1, width() - 2 * margin));
    path.addText((width() - metrics.horizontalAdvance(shown)) / 2.0, y, font, shown);
    y += lineHeight;
  }
  QPen outline(QColor(0, 0, 0, 230));
  outline.setWidthF(std::max(2.0, font.pixelSize() / 8.0));
  outline.setJoinStyle(Qt::RoundJoin);
  // The stroke is centred on the glyph edges, so the fill must come after it to cover its inner
  // half.
  painter.strokePath(path, outline);
  painter.fillPath(path, Qt::white);
}
