/*
 * Decides whether the stored window bounds can be used or the centred design size takes their
 * place.
 */
#include "app/settings/options_record.h"

namespace {

QRect Centred(QSize Size, const QRect& Screen) {
  return QRect(QPoint(Screen.x() + (Screen.width() - Size.width()) / 2, Screen.y() + (Screen.height() - Size.height()) / 2),
               Size);
}

} // namespace

QRect WindowBounds(const TOptionsRecord& Stored, const QList<QRect>& Screens, const QRect& Primary) {
  const QRect design = Centred(DesignWindowSize, Primary);
  if (!Stored.Left || !Stored.Top || !Stored.Width || !Stored.Height)
    return design;
  int width = *Stored.Width;
  if (width <= 0 || *Stored.Height <= 0)
    return design;
  if (width <= NarrowWindowWidth)
    width = WidenedWindowWidth;
  const QRect bounds(*Stored.Left, *Stored.Top, width, *Stored.Height);
  for (const QRect& screen : Screens) {
    // Each screen is tested alone: a window showing 30 pixels of its width on each of two screens
    // counts as out of view and gets the design bounds.
    const QRect seen = screen.intersected(bounds);
    if (seen.width() >= 40 && seen.height() >= 40)
      return bounds;
  }
  return design;
}
