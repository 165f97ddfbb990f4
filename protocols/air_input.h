// The "air" input: ALAC audio packets that the host receives and puts into a
// packet queue, read as a one-stream input (see TAirSource).
#pragma once

#include "medialib/av_api.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The twelve format parameters of the host's text, in their order.
struct TAirParameters {
  uint32_t PayloadType, FrameLength, CompatibleVersion, BitDepth, HistoryMultiplier, InitialHistory, RiceLimit,
      Channels, MaxRun, MaxFrameBytes, AverageBitRate, SampleRate;
};

// Twelve unsigned 32-bit decimal numbers separated by white space, nothing
// else. Nothing when the text does not hold exactly that.
std::optional<TAirParameters> ParseAirParameters(std::string_view Text);

// Why the parameters cannot describe a stream the input can play, or null
// when they can: payload type 96, bit depth 8, 16, 24 or 32, 1 to 8
// channels, a sample rate and frame length above 0, and the fields the
// decoder configuration stores in one byte below 256.
const char* AirParametersProblem(const TAirParameters& P);

// The library sample format for a bit depth (8, 16, 24, 32), or
// AV_SAMPLE_FMT_NONE.
AVSampleFormat AirSampleFormat(uint32_t BitDepth);

// The 36-byte ALAC decoder configuration ("alac" atom), big-endian. The
// compatible version and maximum run are always written as 0.
std::array<uint8_t, 36> AlacConfigAtom(const TAirParameters& P);

const AVInputFormat& AirInputFormat();
