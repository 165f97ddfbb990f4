/*
 * Paints chapter ticks and loop marks on top of an ordinary horizontal slider. The setters store
 * values in the bar's own units and ask for a repaint. Each paint turns them into pixels through
 * XOf, so the marks follow the current size, range and style without being set again.
 */
#include "app/window/seek_bar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <utility>

TSeekBar::TSeekBar(QWidget* Parent) : QSlider(Qt::Horizontal, Parent) {}

void TSeekBar::SetChapterMarks(std::vector<int> Values) {
  FChapters = std::move(Values);
  update();
}

void TSeekBar::SetLoopMarks(std::optional<int> A, std::optional<int> B) {
  FA = A;
  FB = B;
  update();
}

// The handle's centre starts half a handle inside the groove and travels the groove's width less
// one handle. With a groove at 0, 210 wide, and a handle 10 wide, value 50 in a range of 0 to 100
// gives 5 + 100 = 105.
int TSeekBar::XOf(int Value) const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  const int span = groove.width() - handle.width();
  return groove.x() + handle.width() / 2 +
         QStyle::sliderPositionFromValue(minimum(), maximum(), Value, std::max(span, 0), option.upsideDown);
}

void TSeekBar::paintEvent(QPaintEvent* Event) {
  QSlider::paintEvent(Event);
  if (FChapters.empty() && !FA)
    return;
  QPainter painter(this);
  const int middle = height() / 2;
  const QColor accent = palette().color(QPalette::Highlight);
  // The loop: a strip under the groove from A to B, clear of the groove's
  // own filling.
  if (FA && FB) {
    QColor strip = accent;
    strip.setAlpha(210);
    const int a = XOf(*FA), b = XOf(*FB);
    // QRect counts both corners as inside, so the strip is 4 pixels high.
    painter.fillRect(QRect(QPoint(a, middle + 6), QPoint(b, middle + 9)), strip);
  }
  // Chapter ticks above and below the groove, clear of the handle's path.
  QColor tick = palette().color(QPalette::WindowText);
  tick.setAlpha(170);
  painter.setPen(QPen(tick, 1));
  for (int value : FChapters) {
    const int x = XOf(value);
    painter.drawLine(x, 1, x, middle - 6);
    painter.drawLine(x, middle + 6, x, height() - 2);
  }
  // The loop's points: a small flag above the groove.
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(accent.darker(130), 1));
  painter.setBrush(accent);
  for (const std::optional<int>& point : {FA, FB}) {
    if (!point)
      continue;
    const int x = XOf(*point);
    const QPoint flag[3] = {{x - 4, 0}, {x + 4, 0}, {x, 6}};
    painter.drawPolygon(flag, 3);
    painter.drawLine(x, 6, x, height() - 1);
  }
}
