/*
 * Serves host bitmaps as a video stream of raw RGBA pictures, in two variants that share the
 * header, copying and closing code. One copies the source's current bitmap under a global lock;
 * the other calls the host and waits until it says a picture is ready. Picture size and packet
 * size are fixed at open, and later bitmaps are fitted to them. Each read first waits for the
 * pacer, then allocates a packet, fills it and stamps it.
 */
#include "protocols/bitmap_capture.h"

#include "medialib/bitmap_helpers.h"
#include "protocols/host_input_format.h"
#include "protocols/host_sources.h"

#include <cstring>
#include <memory>

// Shared by all bitmap sources. Code that changes a source's bitmap has to hold it too, or a read
// may copy a half-changed picture. Being a local static, it is constructed on first use, whatever
// the order of start-up.
std::mutex& BitmapCapLock() {
  static std::mutex lock;
  return lock;
}

namespace {

// One of the two sources is set, depending on which header function opened the input; the matching
// packet function uses that one without checking it again.
struct TBitmapState {
  explicit TBitmapState(AVRational Rate) : Pacer(Rate) {}
  std::shared_ptr<TBitmapSource> Source;         // "bmpcap"
  std::shared_ptr<TBitmapRequestSource> Request; // "bmpcap2"
  int Width = 0, Height = 0; // fixed at open
  int FrameSize = 0;
  TFramePacer Pacer;
};

THostInputPriv* Priv(AVFormatContext* s) { return static_cast<THostInputPriv*>(s->priv_data); }
TBitmapState* State(AVFormatContext* s) { return static_cast<TBitmapState*>(Priv(s)->State); }

int ReadHeader(AVFormatContext* s, bool ByRequest) {
  try {
    int64_t number = 0;
    if (const int rc = ReadHostNumber(s, number); rc < 0)
      return rc;
    const AVRational rate = Priv(s)->FrameRate;
    auto state = std::make_unique<TBitmapState>(rate);
    QSize size;
    if (ByRequest) {
      state->Request = THostObjects::Instance().Find<TBitmapRequestSource>(number);
      if (!state->Request || !state->Request->FrameRequest)
        return NoHostObject(s, number);
      // The reference picture alone fixes the size; the host is not asked for a frame during open.
      size = state->Request->Reference.size();
    } else {
      state->Source = THostObjects::Instance().Find<TBitmapSource>(number);
      if (!state->Source)
        return NoHostObject(s, number);
      // Held just while the size is read. The bitmap may change size afterwards, which CopyPicture
      // allows for.
      std::lock_guard guard(BitmapCapLock());
      size = state->Source->Bitmap.size();
    }
    state->Width = size.width();
    state->Height = size.height();
    // Alignment 1 means rows without padding: 640 by 480 gives 640 * 480 * 4 = 1228800 bytes.
    // Empty bitmaps get -1 and fail the check below together with sizes the library refuses.
    state->FrameSize = state->Width > 0 && state->Height > 0
                           ? AV.av_image_get_buffer_size(AV_PIX_FMT_RGBA, state->Width, state->Height, 1)
                           : -1;
    if (state->FrameSize <= 0)
      return InputError(s, AVERROR(EINVAL), "The bitmap has no pixels or is too large");
    if (!NewPictureStream(s, state->Width, state->Height, rate))
      return AVERROR(ENOMEM);
    // The last step that matters: until here, leaving the function frees the state.
    Priv(s)->State = state.release();
    return 0;
  } catch (...) {
    return AVERROR(ENOMEM);
  }
}

// Copies Bitmap into the packet at the size fixed at open: a bitmap of
// another size gives only what both have, the rest of the picture black.
void CopyPicture(const TBitmapState& state, const QImage& Bitmap, AVPacket* pkt) {
  // A new packet's bytes are uninitialized, so the picture is cleared whenever the copy will not
  // cover it. A 320 by 480 bitmap in a 640 by 480 stream leaves the right half black.
  if (Bitmap.width() < state.Width || Bitmap.height() < state.Height)
    std::memset(pkt->data, 0, static_cast<size_t>(state.FrameSize));
  CopyBitmapToBuffer(pkt->data, Bitmap, state.Width, state.Height);
}

// The returned size is what the packet functions report as their successful result.
int Stamp(AVPacket* pkt) {
  pkt->pts = AV.av_gettime();
  pkt->stream_index = 0;
  return pkt->size;
}

int BitmapReadHeader(AVFormatContext* s) { return ReadHeader(s, false); }
int BitmapRequestReadHeader(AVFormatContext* s) { return ReadHeader(s, true); }

int BitmapReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TBitmapState& state = *State(s);
  // The pause comes before the lock is taken, so the host can change the bitmap while this input
  // waits for its next picture time.
  if (const int rc = state.Pacer.Wait(s); rc < 0)
    return rc;
  std::lock_guard guard(BitmapCapLock());
  if (AV.av_new_packet(pkt, state.FrameSize) < 0)
    return AVERROR(EIO);
  try {
    CopyPicture(state, state.Source->Bitmap, pkt);
  } catch (...) {
    return AVERROR(ENOMEM); // a bitmap of another format could not be converted
  }
  return Stamp(pkt);
}

int BitmapRequestReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TBitmapState& state = *State(s);
  if (const int rc = state.Pacer.Wait(s); rc < 0)
    return rc;
  if (AV.av_new_packet(pkt, state.FrameSize) < 0)
    return AVERROR(EIO);
  QImage bitmap;
  bool ready = false;
  try {
    // The first request is made at once and repeated about every 20 ms until the host sets ready.
    // The same image object is passed each time, and no lock is held during the calls.
    state.Request->FrameRequest(bitmap, ready);
    // The host's answer is the only other way out of this wait: a closing
    // player's interrupt callback ends it too.
    while (!ready) {
      if (!SleepUnlessInterrupted(s, 20))
        return AVERROR_EXIT;
      state.Request->FrameRequest(bitmap, ready);
    }
    CopyPicture(state, bitmap, pkt);
  } catch (...) {
    return InputError(s, AVERROR_EXTERNAL, "The host's frame request failed");
  }
  return Stamp(pkt);
}

// Serves both inputs; deleting the state drops its share of whichever source it held.
int BitmapReadClose(AVFormatContext* s) {
  delete State(s);
  Priv(s)->State = nullptr;
  return 0;
}

// The library writes the parsed option straight into the private data at this offset, where
// ReadHeader picks it up for the pacer and the stream.
const AVOption BitmapOptions[] = {
    {"framerate", "pictures per second", offsetof(THostInputPriv, FrameRate), AV_OPT_TYPE_VIDEO_RATE,
     {.str = "ntsc"}, 0, INT_MAX, AV_OPT_FLAG_DECODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

} // namespace

const AVInputFormat& BitmapInputFormat() {
  // Each of the two formats has its own static class object, filled in together with the format on
  // first use.
  static AVClass cls;
  static const AVInputFormat format = [] {
    AVInputFormat f;
    InitHostInputFormat(f, cls, "bmpcap", BitmapOptions, BitmapReadHeader, BitmapReadPacket, BitmapReadClose);
    return f;
  }();
  return format;
}

const AVInputFormat& BitmapRequestInputFormat() {
  static AVClass cls;
  static const AVInputFormat format = [] {
    AVInputFormat f;
    InitHostInputFormat(f, cls, "bmpcap2", BitmapOptions, BitmapRequestReadHeader, BitmapRequestReadPacket,
                        BitmapReadClose);
    return f;
  }();
  return format;
}
