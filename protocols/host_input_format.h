// What the "air", "gdi", "bmpcap" and "bmpcap2" inputs share: their
// input-format records, the number in the file name, the one stream they
// make, and the pacing of pictures.
//
// The library cannot list formats of ours, but it opens an input through any
// input-format record handed to avformat_open_input. Each input fills one
// record (name, flags AVFMT_NOFILE, the private-state size and the read
// steps) and the media registry opens it by name. The private state is a
// THostInputPriv: the options of the record's class, then the input's own
// state, created by its header step and freed by its close step.
#pragma once

#include "medialib/av_api.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct THostInputPriv {
  const AVClass* Class;  // first, as the option system wants it
  AVRational FrameRate;  // option "framerate"
  int UseShm;            // option "use_shm" ("gdi" only)
  int PixelFormat;       // option "pixel_format" ("gdi" only): rgba or bgr0
  void* State;           // the input's own state, owned by the input
};

// Fills Format as a no-file input named Name with the private state above.
// Options may be null (no options).
void InitHostInputFormat(AVInputFormat& Format, AVClass& Class, const char* Name, const AVOption* Options,
                         int (*ReadHeader)(AVFormatContext*), int (*ReadPacket)(AVFormatContext*, AVPacket*),
                         int (*ReadClose)(AVFormatContext*));

// Opens *ic (allocated by the caller, or null) through Format; on failure
// the library has freed *ic and set it to null.
int OpenHostInput(const AVInputFormat& Format, AVFormatContext** ic, const std::string& Url,
                  AVDictionary** Options);

// The number in an input's file name: decimal digits only, at most 1024
// bytes read, within int64. Nothing for anything else.
std::optional<int64_t> HostNumberFromName(std::string_view Name);

// The file name's number, or a logged error: AVERROR(EINVAL) for a name that
// is not a number.
int ReadHostNumber(AVFormatContext* s, int64_t& Number);

// Logs that Number designates no object of this input's kind and returns
// AVERROR(ENOENT).
int NoHostObject(AVFormatContext* s, int64_t Number);

// Logs Message as an error of the input and returns Error.
int InputError(AVFormatContext* s, int Error, const char* Message);

// The one stream of a capture input: raw pictures of Width x Height in
// Format (32 bits a pixel), time base 1/1,000,000, 64-bit timestamps, frame
// rate Rate. Null when the stream cannot be made.
AVStream* NewPictureStream(AVFormatContext* s, int Width, int Height, AVRational Rate,
                           AVPixelFormat Format = AV_PIX_FMT_RGBA);

// Whether the context's interrupt callback asks to stop.
bool InputInterrupted(AVFormatContext* s);

// Sets the time base to 1/1,000,000 with 64-bit timestamps.
void SetMicrosecondTimeBase(AVStream* st);

// Holds a capture input to its frame rate: Wait returns when the next
// picture is due (at once for the first one, and at once while pictures are
// late), or AVERROR_EXIT as soon as the interrupt callback fires. A reader
// more than a second behind starts a new schedule instead of delivering the
// missed pictures in a burst.
class TFramePacer {
public:
  explicit TFramePacer(AVRational Rate);
  int Wait(AVFormatContext* s);

private:
  using TClock = std::chrono::steady_clock;
  TClock::duration FPeriod;
  std::optional<TClock::time_point> FNext; // when the next picture is due
};

// Sleeps Ms milliseconds in steps that watch the interrupt callback; false
// when it fired.
bool SleepUnlessInterrupted(AVFormatContext* s, int Ms);
