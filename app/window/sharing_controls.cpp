/*
 * Cleans a text code point by code point, then collapses its blanks and limits its length.
 */
#include "app/window/sharing_controls.h"

#include <QList>

QString PeerText(const QString& Text) {
  constexpr qsizetype MaxShown = 120;
  QList<char32_t> kept;
  for (const char32_t u : Text.toUcs4()) {
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      kept.append(U' ');
      break;
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
      break;
    default:
      kept.append(u);
    }
  }
  QString shown = QString::fromUcs4(kept.constData(), kept.size()).simplified();
  if (shown.size() > MaxShown) {
    qsizetype cut = MaxShown - 1;
    // Index 119 is kept for the ellipsis; if a surrogate pair straddles the cut, the whole pair
    // goes.
    if (shown[cut].isLowSurrogate())
      --cut;
    shown = shown.left(cut) + QChar(0x2026);
  }
  return shown;
}

