/*
 * Compares audio formats and checks channel masks through the AV table, so libavutil must be bound
 * first.
 */
#include "medialib/audio_params.h"

#include "medialib/av_api.h"

bool AudioFormatsDiffer(AVSampleFormat fmt1, int channels1, AVSampleFormat fmt2, int channels2) {
  if (channels1 == 1 && channels2 == 1)
    return AV.av_get_packed_sample_fmt(fmt1) != AV.av_get_packed_sample_fmt(fmt2);
  return channels1 != channels2 || fmt1 != fmt2;
}

int64_t ValidChannelLayout(int64_t channel_layout, int channels) {
  // Mask 3 has two bits set, so with 6 channels it gives 0.
  return channel_layout && AV.av_get_channel_layout_nb_channels(static_cast<uint64_t>(channel_layout)) == channels
             ? channel_layout
             : 0;
}
