/*
 * Takes rectangles of the X root window as packets of 4 bytes per pixel, with the XCB functions
 * bound at run time. Opening a screen connects, picks the display's default screen and works out
 * from its root visual how a pixel is laid out. SetPictureSize must then run before Grab, which
 * refuses while the size is 0; it also decides whether a pool of shared segments exists. Grab goes
 * through a pool segment when one is free and through a plain request otherwise, and both paths
 * convert with the same layout. The pool's segments are attached over the screen's connection, so
 * they are detached before it closes.
 */
#include "protocols/xcb_screen.h"

#include "medialib/av_api.h"
#include "protocols/shm_picture_pool.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

// Each name is expanded twice, into a pointer member and into its binding, so a function added to
// the list needs no other edit before it can be called.
#define QUILLON_XCB_ENTRIES(X) \
  X(xcb_connect) X(xcb_disconnect) X(xcb_connection_has_error) X(xcb_get_setup) X(xcb_setup_roots_iterator) \
  X(xcb_screen_next) X(xcb_setup_pixmap_formats) X(xcb_setup_pixmap_formats_length) \
  X(xcb_screen_allowed_depths_iterator) X(xcb_depth_next) X(xcb_depth_visuals_iterator) X(xcb_visualtype_next) \
  X(xcb_get_image) X(xcb_get_image_reply) X(xcb_get_image_data) X(xcb_get_image_data_length) \
  X(xcb_generate_id) X(xcb_get_extension_data) X(xcb_request_check) X(xcb_flush)

#define QUILLON_XCB_SHM_ENTRIES(X) \
  X(xcb_shm_attach_checked) X(xcb_shm_detach) X(xcb_shm_get_image) X(xcb_shm_get_image_reply)

// The entry points, bound once per process; the libraries stay loaded
// until the process ends.
struct TXcbApi {
// decltype takes the exact signature from the XCB header without calling the function, so the
// program needs no link to the library.
#define QUILLON_XCB_SLOT(name) decltype(&::name) name = nullptr;
  QUILLON_XCB_ENTRIES(QUILLON_XCB_SLOT) QUILLON_XCB_SHM_ENTRIES(QUILLON_XCB_SLOT)
#undef QUILLON_XCB_SLOT
  xcb_extension_t* shm_id = nullptr;
  void* Xcb = nullptr;
  void* Shm = nullptr;
  bool Loaded = false; // the core entry points are bound
  bool HasShm = false; // the MIT-SHM entry points are bound

  // A missing core library or entry leaves Loaded false. A missing MIT-SHM library or entry leaves
  // just HasShm false, and plain requests still work.
  TXcbApi() {
    Xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!Xcb)
      return;
    bool ok = true;
// Bind stands left of && so that it runs for every entry, even after one was not found.
#define QUILLON_XCB_BIND(name) ok = Bind(Xcb, #name, name) && ok;
    QUILLON_XCB_ENTRIES(QUILLON_XCB_BIND)
#undef QUILLON_XCB_BIND
    Loaded = ok;
    Shm = ::dlopen("libxcb-shm.so.0", RTLD_LAZY | RTLD_LOCAL);
    if (!Shm)
      return;
    ok = true;
#define QUILLON_XCB_BIND(name) ok = Bind(Shm, #name, name) && ok;
    QUILLON_XCB_SHM_ENTRIES(QUILLON_XCB_BIND)
#undef QUILLON_XCB_BIND
    shm_id = static_cast<xcb_extension_t*>(::dlsym(Shm, "xcb_shm_id"));
    // xcb_shm_id is a data object, not a function: its address is itself the pointer that
    // xcb_get_extension_data takes.
    HasShm = ok && shm_id;
  }
  ~TXcbApi() {
    if (Shm)
      ::dlclose(Shm);
    if (Xcb)
      ::dlclose(Xcb);
  }
  TXcbApi(const TXcbApi&) = delete;
  TXcbApi& operator=(const TXcbApi&) = delete;

  template <typename F>
  static bool Bind(void* Handle, const char* Name, F& Slot) {
    void* address = ::dlsym(Handle, Name);
    // dlsym returns an object pointer and the slot is a function pointer; copying the bytes avoids
    // a cast between the two kinds. A missing symbol leaves the slot null.
    std::memcpy(&Slot, &address, sizeof Slot);
    return address != nullptr;
  }
};

const TXcbApi& Xcb() {
  // Built on the first call, which is thread-safe for a local static. A failed load is kept too
  // and not tried again.
  static const TXcbApi api;
  return api;
}

// The shift of a one-byte channel mask, or -1 for another mask.
int ChannelShift(uint32_t Mask) {
  const int shift = std::countr_zero(Mask);
  // A zero mask gives 32, which must be ruled out before shifting by it. 0x00FF0000 gives 16;
  // 0xF800 gives -1, as 0xF800 >> 11 is 0x1F.
  return shift < 32 && (Mask >> shift) == 0xFF ? shift : -1;
}

} // namespace

std::unique_ptr<TXcbScreen> TXcbScreen::Open(bool UseShm, std::string& Error) {
  const TXcbApi& x = Xcb();
  if (!x.Loaded) {
    Error = "The XCB library (libxcb.so.1) can not be loaded";
    return nullptr;
  }
  // Made before connecting, so that every early return below disconnects through the destructor.
  std::unique_ptr<TXcbScreen> screen(new TXcbScreen);
  int number = 0;
  screen->FConnection = x.xcb_connect(nullptr, &number);
  // xcb_connect reports failure through a connection object in an error state, so a null test
  // alone would miss it.
  if (!screen->FConnection || x.xcb_connection_has_error(screen->FConnection)) {
    const char* display = std::getenv("DISPLAY");
    Error = std::string("Can not connect to the X display ") + (display ? display : "(DISPLAY is not set)");
    return nullptr;
  }
  const xcb_setup_t* setup = x.xcb_get_setup(screen->FConnection);
  xcb_screen_iterator_t it = x.xcb_setup_roots_iterator(setup);
  // The default screen's number comes from the display name: ":0.1" gives 1, one step along the
  // list.
  for (int i = 0; i < number && it.rem; ++i)
    x.xcb_screen_next(&it);
  if (!it.rem) {
    Error = "The X display has no screen " + std::to_string(number);
    return nullptr;
  }
  const xcb_screen_t* root = it.data;
  screen->FRoot = root->root;
  screen->FScreenWidth = root->width_in_pixels;
  screen->FScreenHeight = root->height_in_pixels;

  // 32 bits per pixel with one byte per colour is all the pictures take.
  int bpp = 0;
  const xcb_format_t* formats = x.xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < x.xcb_setup_pixmap_formats_length(setup); ++i)
    if (formats[i].depth == root->root_depth)
      bpp = formats[i].bits_per_pixel;
  const xcb_visualtype_t* visual = nullptr;
  // The break leaves just the inner loop; the test of visual ends the outer one.
  for (xcb_depth_iterator_t d = x.xcb_screen_allowed_depths_iterator(root); d.rem && !visual; x.xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = x.xcb_depth_visuals_iterator(d.data); v.rem; x.xcb_visualtype_next(&v))
      if (v.data->visual_id == root->root_visual) {
        visual = v.data;
        break;
      }
  if (bpp != 32 || !visual || ChannelShift(visual->red_mask) < 0 || ChannelShift(visual->green_mask) < 0 ||
      ChannelShift(visual->blue_mask) < 0) {
    Error = "The X screen does not store 32-bit RGB pixels (depth " + std::to_string(root->root_depth) + ")";
    return nullptr;
  }
  screen->FLayout.RedShift = ChannelShift(visual->red_mask);
  screen->FLayout.GreenShift = ChannelShift(visual->green_mask);
  screen->FLayout.BlueShift = ChannelShift(visual->blue_mask);
  // True when the server's byte order differs from this machine's: an MSB-first server seen from a
  // little-endian machine gives true != false.
  screen->FLayout.Swap =
      (setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) != (std::endian::native == std::endian::big);
  // HasShm speaks for the client library; SetPictureSize asks the server.
  screen->FWantShm = UseShm && x.HasShm;
  return screen;
}

TXcbScreen::~TXcbScreen() {
  DetachShm();
  if (FConnection) {
    // Requests wait in a client-side buffer, so the detach requests are pushed out before the
    // connection goes.
    Xcb().xcb_flush(FConnection);
    Xcb().xcb_disconnect(FConnection);
  }
}

size_t TXcbScreen::MaxShmSegments(int Width, int Height) {
  // Enough for a reader that queues a few pictures and keeps a few decoded,
  // within 64 MB unless the pictures are larger than 16 MB.
  const size_t bytes = static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4;
  // 1920x1080 is 8294400 bytes, which gives 8 segments; 3840x2160 would give 2 and is raised to 4;
  // 640x480 would give 54 and is cut to 32. The inner max keeps an empty picture from dividing by
  // zero.
  return std::clamp<size_t>((size_t{64} << 20) / std::max<size_t>(bytes, 1), 4, 32);
}

void TXcbScreen::SetPictureSize(int Width, int Height) {
  // The old segments were sized for the old picture.
  DetachShm();
  FWidth = Width;
  FHeight = Height;
  if (!FWantShm || Width <= 0 || Height <= 0)
    return;
  const TXcbApi& x = Xcb();
  // The reply belongs to the connection's cache and must not be freed.
  const xcb_query_extension_reply_t* ext = x.xcb_get_extension_data(FConnection, x.shm_id);
  if (!ext || !ext->present)
    return;
  // The library wants zeroed padding after a packet's bytes; the server
  // never writes there.
  const size_t bytes = static_cast<size_t>(Width) * static_cast<size_t>(Height) * 4 + AV_INPUT_BUFFER_PADDING_SIZE;
  FPool = TShmPicturePool::Create(bytes, MaxShmSegments(Width, Height));
  // The first segment is made now: without it, plain requests from the start.
  if (TShmPicturePool::TSegment* first = FPool->Take(AttachFunction()))
    FPool->Give(first);
  else
    DetachShm();
}

// The returned function captures this screen and uses its connection, so it must not outlive the
// screen. It answers the server's segment id, or 0 when the server refuses.
TShmPicturePool::TAttach TXcbScreen::AttachFunction() {
  return [this](int ShmId) -> uint32_t {
    const TXcbApi& x = Xcb();
    const uint32_t seg = x.xcb_generate_id(FConnection);
    // Waits for the server's verdict, so a refusal shows here rather than in a later grab. The
    // last argument, 0, lets the server write to the segment.
    xcb_generic_error_t* error =
        x.xcb_request_check(FConnection, x.xcb_shm_attach_checked(FConnection, seg, static_cast<uint32_t>(ShmId), 0));
    if (error) {
      std::free(error);
      return 0;
    }
    return seg;
  };
}

void TXcbScreen::DetachShm() {
  if (!FPool)
    return;
  // Packets still held keep their segments mapped here; the server lets go
  // of all of them now, while the connection is there to say so. It only
  // ever wrote into them while answering a request of ours.
  FPool->DetachFromServer([this](uint32_t Seg) { Xcb().xcb_shm_detach(FConnection, Seg); });
  FPool.reset();
}

bool TXcbScreen::Grab(int X, int Y, AVPacket* Pkt) {
  // Subtracting keeps the sum X + FWidth from overflowing and refuses pictures larger than the
  // screen. On a 1920-pixel screen a 640-pixel picture may start at X 1280 at most.
  if (X < 0 || Y < 0 || FWidth <= 0 || FHeight <= 0 || X > FScreenWidth - FWidth || Y > FScreenHeight - FHeight)
    return false;
  // While the reader holds every segment, a plain request.
  if (FPool)
    if (TShmPicturePool::TSegment* segment = FPool->Take(AttachFunction()))
      return GrabShm(X, Y, segment, Pkt);
  return GrabPlain(X, Y, Pkt);
}

// On a refused or short reply the segment goes back to the pool and the grab fails; it is not
// repeated as a plain request.
bool TXcbScreen::GrabShm(int X, int Y, TShmPicturePool::TSegment* Segment, AVPacket* Pkt) {
  const TXcbApi& x = Xcb();
  xcb_generic_error_t* error = nullptr;
  // The reply carries the byte count, not the pixels. Waiting for it ensures that the server has
  // finished writing before the segment is read.
  xcb_shm_get_image_reply_t* reply = x.xcb_shm_get_image_reply(
      FConnection,
      x.xcb_shm_get_image(FConnection, FRoot, static_cast<int16_t>(X), static_cast<int16_t>(Y),
                          static_cast<uint16_t>(FWidth), static_cast<uint16_t>(FHeight), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, Segment->ServerSeg, 0),
      &error);
  std::free(error);
  const size_t pixels = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
  const bool whole = reply && reply->size >= pixels * 4;
  std::free(reply);
  if (!whole) {
    FPool->Give(Segment);
    return false;
  }
  // One pass over the picture, where the server put it (none for its own order).
  if (FConvert)
    ConvertToRgba(Segment->Data, Segment->Data, pixels, FLayout);
  AVBufferRef* buffer = FPool->Wrap(Segment);
  if (!buffer)
    return false;
  // Unreferencing comes after the last failure, so a failed grab leaves the packet as it was, and
  // before the fields are set, since it resets them.
  AV.av_packet_unref(Pkt);
  Pkt->buf = buffer;
  Pkt->data = buffer->data;
  // Counts the pixels without the padding: 640x480 gives 1228800.
  Pkt->size = static_cast<int>(pixels * 4);
  return true;
}

bool TXcbScreen::GrabPlain(int X, int Y, AVPacket* Pkt) {
  const TXcbApi& x = Xcb();
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* reply = x.xcb_get_image_reply(
      FConnection,
      x.xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, static_cast<int16_t>(X), static_cast<int16_t>(Y),
                      static_cast<uint16_t>(FWidth), static_cast<uint16_t>(FHeight), ~0u),
      &error);
  std::free(error);
  if (!reply)
    return false;
  const size_t pixels = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
  // Checked before the packet is touched, because the conversion or copy below reads this many
  // bytes from the reply.
  bool ok = static_cast<size_t>(x.xcb_get_image_data_length(reply)) >= pixels * 4;
  if (ok) {
    // av_new_packet does not release what the packet held before.
    AV.av_packet_unref(Pkt);
    ok = AV.av_new_packet(Pkt, static_cast<int>(pixels * 4)) == 0;
  }
  // Straight from the reply into the packet.
  if (ok && FConvert)
    ConvertToRgba(x.xcb_get_image_data(reply), Pkt->data, pixels, FLayout);
  else if (ok)
    std::memcpy(Pkt->data, x.xcb_get_image_data(reply), pixels * 4);
  // The image data lies inside the reply, so it is freed after the copy.
  std::free(reply);
  return ok;
}
