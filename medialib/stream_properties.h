// The description of one stream of an open input.
#pragma once

#include <QString>
#include <QStringList>

struct AVStream;

class TAVStreamProperties {
public:
  explicit TAVStreamProperties(AVStream* AStream);

  AVStream* Stream() const { return FStream; }
  // "key=value" lines of the stream's metadata, in the dictionary's order.
  const QStringList& Metas() const { return FMetas; }
  void SetMetas(const QStringList& Value) { FMetas = Value; }
  // Short name of the decoder the libraries find for the stream; '' if none.
  const QString& CodecName() const { return FCodecName; }

private:
  AVStream* FStream;
  QStringList FMetas;
  QString FCodecName;
};
