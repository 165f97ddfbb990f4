/*
 * Delivers pictures of the X screen as an input format of the media library. ScreenReadHeader
 * resolves the region, opens the screen, checks that the region fits and settles the pixel format.
 * ScreenReadPacket then waits for the pacer, grabs one picture and stamps it, and ScreenReadClose
 * frees everything. They share one TScreenState, stored in the private data only when the header
 * has succeeded. A failed grab does not end the stream: the previous picture or a zero-filled one
 * takes its place.
 */
#include "protocols/screen_capture.h"

#include "medialib/bitmap_helpers.h"
#include "protocols/host_input_format.h"
#include "protocols/host_sources.h"
#include "protocols/xcb_screen.h"

#include <cstring>
#include <memory>

namespace {

struct TPacketDeleter {
  void operator()(AVPacket* pkt) const { AV.av_packet_free(&pkt); }
};

struct TScreenState {
  explicit TScreenState(AVRational Rate) : Pacer(Rate) {}
  int Width = 0, Height = 0; // fixed at open
  int FrameSize = 0;
  int X = 0, Y = 0;
  std::shared_ptr<TAVCapture> Capture; // the region, or null for the whole screen
  std::unique_ptr<TXcbScreen> Screen;
  std::unique_ptr<AVPacket, TPacketDeleter> Last; // the previous picture, delivered again when a grab fails
  TFramePacer Pacer;
};

THostInputPriv* Priv(AVFormatContext* s) { return static_cast<THostInputPriv*>(s->priv_data); }
TScreenState* State(AVFormatContext* s) { return static_cast<TScreenState*>(Priv(s)->State); }

int ScreenReadHeader(AVFormatContext* s) {
  // The library calls this through a C function pointer, so no exception may leave; whatever is
  // thrown is reported as ENOMEM.
  try {
    int64_t number = 0;
    if (const int rc = ReadHostNumber(s, number); rc < 0)
      return rc;
    const AVRational rate = Priv(s)->FrameRate;
    // Owned locally until the end, so every early return below frees the half-built state.
    auto state = std::make_unique<TScreenState>(rate);
    if (number != 0) {
      const auto region = THostObjects::Instance().Find<TCaptureRegion>(number);
      if (!region || !region->Region)
        return NoHostObject(s, number);
      // Sharing ownership keeps the region alive for as long as the input is open, even if the
      // host drops its own object.
      state->Capture = region->Region;
      state->Width = state->Capture->GetWidth();
      state->Height = state->Capture->GetHeight();
      state->X = state->Capture->GetXOffset();
      state->Y = state->Capture->GetYOffset();
    }
    std::string error;
    state->Screen = TXcbScreen::Open(Priv(s)->UseShm != 0, error);
    if (!state->Screen)
      return InputError(s, AVERROR(EIO), error.c_str());
    const TXcbScreen& screen = *state->Screen;
    if (!state->Capture) {
      state->Width = screen.ScreenWidth();
      state->Height = screen.ScreenHeight();
    }
    if (state->Width <= 0 || state->Height <= 0)
      return InputError(s, AVERROR(EINVAL), "The capture region is empty");
    // Width and Height are positive here, so the subtraction cannot overflow as X + Width could.
    // On a screen 1920 wide, a region 800 wide may start at X = 1120 at most.
    if (state->X < 0 || state->Y < 0 || state->X > screen.ScreenWidth() - state->Width ||
        state->Y > screen.ScreenHeight() - state->Height)
      return InputError(s, AVERROR(EINVAL), "The capture region does not lie on the screen");
    // RGBA unless the host asks for the server's own order, which costs no
    // conversion pass; a server that stores pixels otherwise gives RGBA.
    auto format = static_cast<AVPixelFormat>(Priv(s)->PixelFormat);
    if (format != AV_PIX_FMT_RGBA && format != AV_PIX_FMT_BGR0)
      return InputError(s, AVERROR(EINVAL), "The screen is captured as rgba or bgr0 only");
    if (format == AV_PIX_FMT_BGR0 && !screen.ServerOrderIsBgr0()) {
      AV.av_log(s, AV_LOG_INFO, "The screen does not store its pixels as bgr0: capturing rgba\n");
      format = AV_PIX_FMT_RGBA;
    }
    state->Screen->SetConvertToRgba(format == AV_PIX_FMT_RGBA);
    // Both formats take four bytes a pixel: 1920 x 1080 makes 8294400 bytes.
    state->FrameSize = state->Width * state->Height * 4;
    state->Screen->SetPictureSize(state->Width, state->Height);
    // Last starts without data, which is how ScreenReadPacket knows that no picture has been
    // grabbed yet.
    state->Last.reset(AV.av_packet_alloc());
    if (!state->Last || !NewPictureStream(s, state->Width, state->Height, rate, format))
      return AVERROR(ENOMEM);
    AV.av_log(s, AV_LOG_VERBOSE, "Capturing %dx%d pixels through %s\n", state->Width, state->Height,
              state->Screen->UsesShm() ? "MIT-SHM" : "GetImage");
    // From here on ScreenReadClose owns the state.
    Priv(s)->State = state.release();
    return 0;
  } catch (...) {
    return AVERROR(ENOMEM);
  }
}

int ScreenReadPacket(AVFormatContext* s, AVPacket* pkt) {
  TScreenState& state = *State(s);
  if (const int rc = state.Pacer.Wait(s); rc < 0)
    return rc;
  // Read before the grab, so the time the grab itself takes does not shift the stamp.
  const int64_t now = AV.av_gettime();
  // Only the position follows the region. The size stays as it was at open, because the stream's
  // dimensions and FrameSize were fixed from it.
  if (state.Capture) {
    try {
      state.X = state.Capture->GetXOffset();
      state.Y = state.Capture->GetYOffset();
    } catch (...) {
      return InputError(s, AVERROR_EXTERNAL, "The capture region could not say where it is");
    }
  }
  if (state.Screen->Grab(state.X, state.Y, pkt)) {
    // Last shares the picture's bytes, so they are not grabbed over.
    AV.av_packet_unref(state.Last.get());
    AV.av_packet_ref(state.Last.get(), pkt);
  } else if (state.Last->data) {
    // No picture now: the previous one again (its bytes are shared).
    if (AV.av_packet_ref(pkt, state.Last.get()) < 0)
      return AVERROR(EIO);
  } else {
    if (AV.av_new_packet(pkt, state.FrameSize) < 0)
      return AVERROR(EIO);
    // Every byte becomes zero, alpha included.
    std::memset(pkt->data, 0, static_cast<size_t>(state.FrameSize));
  }
  // Set after the branches, because av_packet_ref copies the packet's properties and a repeated
  // picture would otherwise carry its old stamp.
  pkt->pts = now;
  pkt->dts = AV_NOPTS_VALUE;
  pkt->stream_index = 0;
  return pkt->size;
}

int ScreenReadClose(AVFormatContext* s) {
  delete State(s);
  Priv(s)->State = nullptr;
  return 0;
}

// The library writes each option straight into THostInputPriv at the given offset and stops at the
// entry with a null name. pixel_format takes a wide range of values here; ScreenReadHeader narrows
// it to the two supported ones.
const AVOption ScreenOptions[] = {
    {"framerate", "pictures per second", offsetof(THostInputPriv, FrameRate), AV_OPT_TYPE_VIDEO_RATE,
     {.str = "pal"}, 0, INT_MAX, AV_OPT_FLAG_DECODING_PARAM, nullptr},
    {"use_shm", "take the pictures through MIT-SHM when the server offers it", offsetof(THostInputPriv, UseShm),
     AV_OPT_TYPE_BOOL, {.i64 = 1}, 0, 1, AV_OPT_FLAG_DECODING_PARAM, nullptr},
    {"pixel_format", "rgba, or bgr0 for the server's own bytes unconverted", offsetof(THostInputPriv, PixelFormat),
     AV_OPT_TYPE_PIXEL_FMT, {.i64 = AV_PIX_FMT_RGBA}, -1, INT_MAX, AV_OPT_FLAG_DECODING_PARAM, nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_INT, {.i64 = 0}, 0, 0, 0, nullptr},
};

} // namespace

const AVInputFormat& ScreenInputFormat() {
  // Both objects are static because the returned reference is kept: AddInput captures it in the
  // registry. The lambda fills the format once, on the first call.
  static AVClass cls;
  static const AVInputFormat format = [] {
    AVInputFormat f;
    InitHostInputFormat(f, cls, "gdi", ScreenOptions, ScreenReadHeader, ScreenReadPacket, ScreenReadClose);
    return f;
  }();
  return format;
}
