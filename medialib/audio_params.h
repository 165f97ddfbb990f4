// An audio format: rate, channels, channel mask, sample format and sizes.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct TAudioParams {
  int freq = 0;
  int channels = 0;
  int64_t channel_layout = 0; // channel mask, 0 when unknown
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int frame_size = 0;    // bytes of one sample for all channels
  int bytes_per_sec = 0;
};

// Whether two sample formats with their channel counts need different
// graphs (mono planar and packed forms of one type count as the same).
bool AudioFormatsDiffer(AVSampleFormat fmt1, int channels1, AVSampleFormat fmt2, int channels2);

// The layout when it is set and has exactly that many channels, else 0.
int64_t ValidChannelLayout(int64_t channel_layout, int channels);
