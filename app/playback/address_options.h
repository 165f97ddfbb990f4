// The option lines the player opens an address with.
#pragma once

#include <QStringList>

// An address typed into the address field: "icy=1" (ask a radio stream for
// its titles) when it begins with "http://" exactly, else none.
inline QStringList AddressOptions(const QString& Text) {
  return Text.startsWith(QLatin1String("http://"), Qt::CaseSensitive) ? QStringList{QStringLiteral("icy=1")}
                                                                      : QStringList{};
}
