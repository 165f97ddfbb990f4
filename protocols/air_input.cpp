/*
 * Turns a host's packet queue into a demuxer with one ALAC audio stream. Opening looks the source
 * up by its number, parses and checks its text parameters, and builds from them the stream
 * description and the decoder's extra data. Each read then polls the queue until a packet with
 * data, an end or an interruption turns up, and stamps the packet with the wall clock. The state
 * made at open hangs on the format context's private data, holds a share of the source, and is
 * freed at close.
 */
#include "protocols/air_input.h"

#include "medialib/packet_queue.h"
#include "protocols/host_input_format.h"
#include "protocols/host_sources.h"

#include <charconv>
#include <cstring>
#include <memory>

std::optional<TAirParameters> ParseAirParameters(std::string_view Text) {
  std::array<uint32_t, 12> values{};
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < Text.size() && (Text[at] == ' ' || Text[at] == '\t' || Text[at] == '\n' || Text[at] == '\r'))
      ++at;
  };
  for (uint32_t& value : values) {
    skipSpace();
    // Fails on a thirteenth-of-nothing case such as too few numbers, and on a sign, since a digit
    // must come first.
    if (at >= Text.size() || Text[at] < '0' || Text[at] > '9')
      return std::nullopt;
    const auto [end, ec] = std::from_chars(Text.data() + at, Text.data() + Text.size(), value);
    // A value that does not fit 32 bits, such as 4294967296, fails here.
    if (ec != std::errc())
      return std::nullopt;
    at = static_cast<size_t>(end - Text.data());
    // A number has to end at white space or the end of the text: "0x10" parses as 0 and is then
    // refused at the x.
    if (at < Text.size() && Text[at] != ' ' && Text[at] != '\t' && Text[at] != '\n' && Text[at] != '\r')
      return std::nullopt;
  }
  skipSpace();
  // Anything after the twelfth number, a thirteenth included, makes the whole text invalid.
  if (at != Text.size())
    return std::nullopt;
  TAirParameters p;
  // Copies by position, so the order of the struct's fields is the order of the numbers in the
  // text.
  std::memcpy(&p, values.data(), sizeof p);
  return p;
}

// The memcpy above needs twelve fields without padding; a field added to the struct alone stops
// the build here.
static_assert(sizeof(TAirParameters) == 12 * sizeof(uint32_t));

AVSampleFormat AirSampleFormat(uint32_t BitDepth) {
  switch (BitDepth) {
  case 8:
    return AV_SAMPLE_FMT_U8;
  case 16:
    return AV_SAMPLE_FMT_S16;
  // There is no packed 24-bit sample format in the library, so 24-bit audio is carried in 32-bit
  // samples.
  case 24:
  case 32:
    return AV_SAMPLE_FMT_S32;
  default:
    return AV_SAMPLE_FMT_NONE;
  }
}

const char* AirParametersProblem(const TAirParameters& P) {
  if (P.PayloadType != 96)
    return "The payload type is not 96 (ALAC)";
  if (AirSampleFormat(P.BitDepth) == AV_SAMPLE_FMT_NONE)
    return "The bit depth is not 8, 16, 24 or 32";
  if (P.Channels < 1 || P.Channels > 8)
    return "The channel count is not between 1 and 8";
  // The upper limits here and for the frame length keep the casts to int in AirReadHeader from
  // going negative.
  if (P.SampleRate == 0 || P.SampleRate > INT32_MAX)
    return "The sample rate is out of range";
  if (P.FrameLength == 0 || P.FrameLength > INT32_MAX)
    return "The frame length is out of range";
  if (P.HistoryMultiplier > 255 || P.InitialHistory > 255 || P.RiceLimit > 255)
    return "A one-byte parameter is above 255";
  return nullptr;
}

// Expects parameters that passed AirParametersProblem, since the one-byte fields are cut to their
// low 8 bits. The writes add up to exactly 36 bytes: three 4-byte header fields, the frame length,
// eight single bytes and three more 4-byte fields.
std::array<uint8_t, 36> AlacConfigAtom(const TAirParameters& P) {
  std::array<uint8_t, 36> atom{};
  size_t at = 0;
  // Appends the highest byte first and moves the shared index on: 44100 becomes 00 00 AC 44.
  auto be32 = [&](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      atom[at++] = static_cast<uint8_t>(v >> shift);
  };
  auto byte = [&](uint32_t v) { atom[at++] = static_cast<uint8_t>(v); };
  be32(36);
  for (char c : {'a', 'l', 'a', 'c'})
    byte(static_cast<uint8_t>(c));
  be32(0);
  be32(P.FrameLength);
  byte(0);
  byte(P.BitDepth);
  byte(P.HistoryMultiplier);
  byte(P.InitialHistory);
  byte(P.RiceLimit);
  byte(P.Channels);
  byte(0);
  byte(0);
  be32(P.MaxFrameBytes);
  be32(P.AverageBitRate);
  be32(P.SampleRate);
  return atom;
}

namespace {

struct TAirState {
  TAirParameters Parameters{};
  uint32_t SampleRate = 0;
  uint32_t Channels = 0;
  AVCodecID Codec = AV_CODEC_ID_ALAC;
  AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
  std::shared_ptr<TAirSource> Source; // keeps the host's queue alive while open
  int64_t LastPts = 0;
};

TAirState* State(AVFormatContext* s) { return static_cast<TAirState*>(static_cast<THostInputPriv*>(s->priv_data)->State); }

int AirReadHeader(AVFormatContext* s) {
  try {
    AVStream* st = AV.avformat_new_stream(s, nullptr);
    if (!st)
      return AVERROR(ENOMEM);
    SetMicrosecondTimeBase(st);
    st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;

    int64_t number = 0;
    if (const int rc = ReadHostNumber(s, number); rc < 0)
      return rc;
    // Owned locally until the last step succeeds, so every early return or exception frees it and
    // drops its share of the source.
    auto state = std::make_unique<TAirState>();
    state->Source = THostObjects::Instance().Find<TAirSource>(number);
    if (!state->Source || !state->Source->Queue)
      return NoHostObject(s, number);
    const std::optional<TAirParameters> parsed = ParseAirParameters(state->Source->Parameters);
    if (!parsed)
      return InputError(s, AVERROR_INVALIDDATA, "The air parameters are not twelve unsigned numbers");
    // An unsupported bit depth gives -1 and other problems AVERROR_INVALIDDATA, with the text of
    // the first check that failed.
    if (const char* problem = AirParametersProblem(*parsed))
      return InputError(s, AirSampleFormat(parsed->BitDepth) == AV_SAMPLE_FMT_NONE ? -1 : AVERROR_INVALIDDATA,
                        problem);
    TAirParameters& p = state->Parameters;
    p = *parsed;
    state->SampleRate = p.SampleRate;
    state->Channels = p.Channels;
    state->SampleFormat = AirSampleFormat(p.BitDepth);

    AVCodecParameters* par = st->codecpar;
    par->codec_id = state->Codec;
    par->sample_rate = static_cast<int>(p.SampleRate);
    AV.av_channel_layout_default(&par->ch_layout, static_cast<int>(p.Channels));
    par->format = state->SampleFormat;
    par->frame_size = static_cast<int>(p.FrameLength);
    par->bits_per_raw_sample = static_cast<int>(p.BitDepth);
    const std::array<uint8_t, 36> atom = AlacConfigAtom(p);
    // The extra data must be followed by the library's zeroed padding.
    par->extradata = static_cast<uint8_t*>(AV.av_mallocz(atom.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
      return AVERROR(ENOMEM);
    std::memcpy(par->extradata, atom.data(), atom.size());
    par->extradata_size = static_cast<int>(atom.size());

    // Ownership passes to the private data here; AirReadClose deletes it.
    static_cast<THostInputPriv*>(s->priv_data)->State = state.release();
    return 0;
  } catch (...) {
    return AVERROR(ENOMEM);
  }
}

int AirReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TAirState* state = State(s);
  TAVPacketQueue& q = *state->Source->Queue;
  for (;;) {
    {
      // Waits on the queue's own condition, in steps, so that the player's
      // interrupt callback (a closing player) ends the wait too.
      std::unique_lock guard(q.FMutex);
      // The predicate is tested before waiting, so a queued packet or an abort costs no delay. The
      // guard ends with this scope, before the queue is asked for the packet.
      q.FCond.wait_for(guard, std::chrono::milliseconds(10), [&] {
        return q.FFirstPkt != nullptr || q.FAbortRequest.load(std::memory_order_relaxed);
      });
    }
    if (InputInterrupted(s))
      return AVERROR_EXIT;
    AVPacket taken = EmptyPacket();
    // The queue may have changed since the wait, so finding nothing is normal and starts another
    // round unless the queue was aborted.
    const int rc = q.Get(&taken, 0, nullptr);
    if (rc < 0) {
      // An aborted queue ends the input, so that what was read plays out.
      if (q.FAbortRequest.load(std::memory_order_relaxed))
        return AVERROR_EOF;
      continue;
    }
    if (q.IsEofMarker(&taken))
      return AVERROR_EOF;
    // Neither kind carries audio to return. A flush marker is dropped without an unref; an
    // ordinary packet without bytes is released first.
    if (q.IsFlushMarker(&taken) || taken.size <= 0) {
      if (!q.IsFlushMarker(&taken))
        AV.av_packet_unref(&taken);
      continue;
    }
    AV.av_packet_move_ref(pkt, &taken);
    // Wall-clock stamps, strictly increasing.
    const int64_t now = AV.av_gettime();
    // If the clock stands still or steps back, the stamp still advances by one: after 1000, a
    // clock of 990 gives 1001.
    state->LastPts = now > state->LastPts ? now : state->LastPts + 1;
    pkt->pts = state->LastPts;
    pkt->dts = AV_NOPTS_VALUE;
    pkt->stream_index = 0;
    return pkt->size;
  }
}

// Deleting the state also gives up its share of the source. A null state is harmless to delete.
int AirReadClose(AVFormatContext* s) {
  auto* priv = static_cast<THostInputPriv*>(s->priv_data);
  delete static_cast<TAirState*>(priv->State);
  priv->State = nullptr;
  return 0;
}

} // namespace

const AVInputFormat& AirInputFormat() {
  // The format is filled in once, on first use, and the class object is static too so that it
  // lives as long as the format.
  static AVClass cls;
  static const AVInputFormat format = [] {
    AVInputFormat f;
    InitHostInputFormat(f, cls, "air", nullptr, AirReadHeader, AirReadPacket, AirReadClose);
    return f;
  }();
  return format;
}
