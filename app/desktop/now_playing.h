// What the desktop is told about the medium playing: its title, artists
// and album, from the medium's tags, a radio stream's ICY texts or the
// file name.
#pragma once

#include <QString>
#include <QStringList>

struct TNowPlaying {
  QString Title;
  QStringList Artists;
  QString Album;
};

// Metadatas: the player's "key=value" lines; IcyMeta: the latest in-stream
// metadata of a radio stream; IcyHeaders: its server's "icy-name: ..."
// lines; Path: the medium's path or address. The title is the tag's, else
// the live stream title, else the station's name, else the file name.
TNowPlaying NowPlaying(const QStringList& Metadatas, const QString& IcyMeta, const QString& IcyHeaders, const QString& Path);
