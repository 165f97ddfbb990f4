/*
 * Captures a stream's decoder name and metadata as Qt strings once, at construction.
 */
#include "medialib/stream_properties.h"

#include "medialib/av_api.h"

TAVStreamProperties::TAVStreamProperties(AVStream* AStream) : FStream(AStream) {
  const AVCodec* codec = AV.avcodec_find_decoder(AStream->codecpar->codec_id);
  // Without a decoder the metadata is not read either, so both stay empty.
  if (!codec)
    return;
  FCodecName = QString::fromUtf8(codec->name);
  const AVDictionaryEntry* e = nullptr;
  while ((e = AV.av_dict_get(AStream->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
    FMetas << QString::fromUtf8(e->key) + '=' + QString::fromUtf8(e->value);
}
