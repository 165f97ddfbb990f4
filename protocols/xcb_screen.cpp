#include "protocols/xcb_screen.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

#define QUILLON_XCB_ENTRIES(X) \
  X(xcb_connect) X(xcb_disconnect) X(xcb_connection_has_error) X(xcb_get_setup) X(xcb_setup_roots_iterator) \
  X(xcb_screen_next) X(xcb_setup_pixmap_formats) X(xcb_setup_pixmap_formats_length) \
  X(xcb_screen_allowed_depths_iterator) X(xcb_depth_next) X(xcb_depth_visuals_iterator) X(xcb_visualtype_next) \
  X(xcb_get_image) X(xcb_get_image_reply) X(xcb_get_image_data) X(xcb_get_image_data_length) \
  X(xcb_generate_id) X(xcb_get_extension_data) X(xcb_request_check)

#define QUILLON_XCB_SHM_ENTRIES(X) \
  X(xcb_shm_attach_checked) X(xcb_shm_detach) X(xcb_shm_get_image) X(xcb_shm_get_image_reply)

// The entry points, bound once per process; the libraries stay loaded
// until the process ends.
struct TXcbApi {
#define QUILLON_XCB_SLOT(name) decltype(&::name) name = nullptr;
  QUILLON_XCB_ENTRIES(QUILLON_XCB_SLOT) QUILLON_XCB_SHM_ENTRIES(QUILLON_XCB_SLOT)
#undef QUILLON_XCB_SLOT
  xcb_extension_t* shm_id = nullptr;
  void* Xcb = nullptr;
  void* Shm = nullptr;
  bool Loaded = false; // the core entry points are bound
  bool HasShm = false; // the MIT-SHM entry points are bound

  TXcbApi() {
    Xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (!Xcb)
      return;
    bool ok = true;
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
    std::memcpy(&Slot, &address, sizeof Slot);
    return address != nullptr;
  }
};

const TXcbApi& Xcb() {
  static const TXcbApi api;
  return api;
}

// The shift of a one-byte channel mask, or -1 for another mask.
int ChannelShift(uint32_t Mask) {
  const int shift = std::countr_zero(Mask);
  return shift < 32 && (Mask >> shift) == 0xFF ? shift : -1;
}

} // namespace

std::unique_ptr<TXcbScreen> TXcbScreen::Open(bool UseShm, std::string& Error) {
  const TXcbApi& x = Xcb();
  if (!x.Loaded) {
    Error = "The XCB library (libxcb.so.1) can not be loaded";
    return nullptr;
  }
  std::unique_ptr<TXcbScreen> screen(new TXcbScreen);
  int number = 0;
  screen->FConnection = x.xcb_connect(nullptr, &number);
  if (!screen->FConnection || x.xcb_connection_has_error(screen->FConnection)) {
    const char* display = std::getenv("DISPLAY");
    Error = std::string("Can not connect to the X display ") + (display ? display : "(DISPLAY is not set)");
    return nullptr;
  }
  const xcb_setup_t* setup = x.xcb_get_setup(screen->FConnection);
  xcb_screen_iterator_t it = x.xcb_setup_roots_iterator(setup);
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
  screen->FRedShift = ChannelShift(visual->red_mask);
  screen->FGreenShift = ChannelShift(visual->green_mask);
  screen->FBlueShift = ChannelShift(visual->blue_mask);
  screen->FSwap = (setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) != (std::endian::native == std::endian::big);
  screen->FWantShm = UseShm && x.HasShm;
  return screen;
}

TXcbScreen::~TXcbScreen() {
  DetachShm();
  if (FConnection)
    Xcb().xcb_disconnect(FConnection);
}

void TXcbScreen::SetPictureSize(int Width, int Height) {
  DetachShm();
  FWidth = Width;
  FHeight = Height;
  if (FWantShm && !AttachShm())
    DetachShm();
}

bool TXcbScreen::AttachShm() {
  const TXcbApi& x = Xcb();
  const xcb_query_extension_reply_t* ext = x.xcb_get_extension_data(FConnection, x.shm_id);
  if (!ext || !ext->present)
    return false;
  const size_t size = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight) * 4;
  const int id = ::shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0)
    return false;
  void* data = ::shmat(id, nullptr, 0);
  if (data == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  FShmData = static_cast<uint8_t*>(data);
  const uint32_t seg = x.xcb_generate_id(FConnection);
  xcb_generic_error_t* error = x.xcb_request_check(FConnection, x.xcb_shm_attach_checked(FConnection, seg, id, 0));
  // Both sides are attached (or the server refused): the segment goes away
  // when the last of them detaches.
  ::shmctl(id, IPC_RMID, nullptr);
  if (error) {
    std::free(error);
    return false;
  }
  FShmSeg = seg;
  return true;
}

void TXcbScreen::DetachShm() {
  if (FShmSeg) {
    Xcb().xcb_shm_detach(FConnection, FShmSeg);
    FShmSeg = 0;
  }
  if (FShmData) {
    ::shmdt(FShmData);
    FShmData = nullptr;
  }
}

void TXcbScreen::Convert(const uint8_t* Pixels, uint8_t* Rgba) const {
  const size_t count = static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight);
  auto* out = reinterpret_cast<uint32_t*>(Rgba);
  if (!FSwap && FRedShift == 16 && FGreenShift == 8 && FBlueShift == 0 && std::endian::native == std::endian::little) {
    // The common case: B, G, R, X in memory; red and blue change places.
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0x000000FF);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; i + 4 <= count; i += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Pixels + i * 4));
      const __m128i red = _mm_and_si128(_mm_srli_epi32(p, 16), low);
      const __m128i blue = _mm_slli_epi32(_mm_and_si128(p, low), 16);
      const __m128i rgba = _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(p, green), alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Rgba + i * 4), rgba);
    }
#endif
    for (; i < count; ++i) {
      uint32_t p;
      std::memcpy(&p, Pixels + i * 4, 4);
      out[i] = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    uint32_t p;
    std::memcpy(&p, Pixels + i * 4, 4);
    if (FSwap)
      p = __builtin_bswap32(p);
    uint8_t* o = Rgba + i * 4;
    o[0] = static_cast<uint8_t>(p >> FRedShift);
    o[1] = static_cast<uint8_t>(p >> FGreenShift);
    o[2] = static_cast<uint8_t>(p >> FBlueShift);
    o[3] = 0xFF;
  }
}

bool TXcbScreen::Grab(int X, int Y, uint8_t* Rgba) {
  if (X < 0 || Y < 0 || FWidth <= 0 || FHeight <= 0 || X > FScreenWidth - FWidth || Y > FScreenHeight - FHeight)
    return false;
  const TXcbApi& x = Xcb();
  const auto x16 = static_cast<int16_t>(X), y16 = static_cast<int16_t>(Y);
  const auto w16 = static_cast<uint16_t>(FWidth), h16 = static_cast<uint16_t>(FHeight);
  xcb_generic_error_t* error = nullptr;
  if (FShmSeg) {
    xcb_shm_get_image_reply_t* reply = x.xcb_shm_get_image_reply(
        FConnection,
        x.xcb_shm_get_image(FConnection, FRoot, x16, y16, w16, h16, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, FShmSeg, 0),
        &error);
    std::free(error);
    if (!reply)
      return false;
    std::free(reply);
    Convert(FShmData, Rgba);
    return true;
  }
  xcb_get_image_reply_t* reply = x.xcb_get_image_reply(
      FConnection, x.xcb_get_image(FConnection, XCB_IMAGE_FORMAT_Z_PIXMAP, FRoot, x16, y16, w16, h16, ~0u), &error);
  std::free(error);
  if (!reply)
    return false;
  const bool whole = x.xcb_get_image_data_length(reply) >= FWidth * FHeight * 4;
  if (whole)
    Convert(x.xcb_get_image_data(reply), Rgba);
  std::free(reply);
  return whole;
}
