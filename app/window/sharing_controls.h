// What the sharing parts of the window share: a peer's text made fit to
// show, and a control made with its object name, caption and hint.
#pragma once

#include <QString>

// A text from a peer (a description, a device's or user's name) as one
// line to show: line breaks and other control characters become blanks,
// format characters (direction overrides among them), which would turn the
// text around unseen, go; at most 120 characters.
QString PeerText(const QString& Text);

// The control, named for tests and screen readers.
template <typename W>
W* Captioned(W* Widget, const char* ObjectName, const QString& Caption, const QString& Hint = {}) {
  Widget->setObjectName(QLatin1String(ObjectName));
  Widget->setAccessibleName(Caption);
  Widget->setToolTip(Hint);
  return Widget;
}

