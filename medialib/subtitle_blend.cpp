/*
 * Draws a palette-based subtitle bitmap onto a picture in place, one pixel at a time.
 * BlendSubtitleRect checks the planes, chooses a blender by pixel format and passes it the area
 * worked out by Place. Both blenders look colours up with RectColor and combine them with Mix, so
 * clipping and palette checks stay out of their loops. No state is kept between calls.
 */
#include "medialib/subtitle_blend.h"

#include "medialib/av_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// The part of the picture a rectangle covers, after clipping and moving.
struct TPlacement {
  int x, y, w, h;
};

// The size is settled first because the position's upper bound depends on it. In a 720-wide area,
// a rectangle 200 wide at x 600 moves to 520, while one 800 wide goes to 0 and loses its
// right-hand columns.
TPlacement Place(const AVFrame* Picture, const AVSubtitleRect* Rect, int MaxWidth, int MaxHeight) {
  const int width = std::min(MaxWidth, Picture->width);
  const int height = std::min(MaxHeight, Picture->height);
  const int dw = std::clamp(Rect->w, 0, std::max(width, 0));
  const int dh = std::clamp(Rect->h, 0, std::max(height, 0));
  return {std::clamp(Rect->x, 0, width - dw), std::clamp(Rect->y, 0, height - dh), dw, dh};
}

// The palette colour of the rectangle's pixel (x, y) as 0xAARRGGBB; 0 (fully
// transparent) for an index beyond the palette.
uint32_t RectColor(const AVSubtitleRect* Rect, int x, int y) {
  const int colors = std::clamp(Rect->nb_colors, 0, 256);
  const int i = Rect->data[0][static_cast<ptrdiff_t>(y) * Rect->linesize[0] + x];
  if (i >= colors)
    return 0;
  uint32_t c;
  // Copied bytewise because a palette held as bytes need not be aligned for a 32-bit read.
  std::memcpy(&c, Rect->data[1] + i * 4, sizeof(c));
  return c;
}

// The weights add up to 255, so alpha 0 returns Under and 255 returns Over exactly. The division
// truncates: 100 under 200 at alpha 128 is 38300 / 255 = 150.
uint8_t Mix(int Under, int Over, uint32_t Alpha) {
  return static_cast<uint8_t>((static_cast<uint32_t>(Under) * (255 - Alpha) + static_cast<uint32_t>(Over) * Alpha) / 255);
}

void BlendRGBA(AVFrame* Picture, const AVSubtitleRect* Rect, const TPlacement& p) {
  for (int y = 0; y < p.h; ++y) {
    uint8_t* pixel = Picture->data[0] + static_cast<ptrdiff_t>(p.y + y) * Picture->linesize[0] + p.x * 4;
    for (int x = 0; x < p.w; ++x, pixel += 4) {
      const uint32_t c = RectColor(Rect, x, y);
      const uint32_t a = c >> 24;
      if (a == 0)
        continue;
      pixel[0] = Mix(pixel[0], static_cast<int>((c >> 16) & 0xFF), a);
      pixel[1] = Mix(pixel[1], static_cast<int>((c >> 8) & 0xFF), a);
      pixel[2] = Mix(pixel[2], static_cast<int>(c & 0xFF), a);
    }
  }
}

// Planar 8-bit YUV: the palette colour in the picture's matrix (BT.709 when
// the picture says so, BT.601 otherwise) and range. Each chroma sample takes
// the colour of the first pixel of the block it covers.
void BlendPlanarYUV(AVFrame* Picture, const AVSubtitleRect* Rect, const TPlacement& p,
                    const AVPixFmtDescriptor* Desc) {
  const bool bt709 = Picture->colorspace == AVCOL_SPC_BT709;
  // Taking kg as the remainder makes the weights sum to 1, so greys get zero chroma.
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
  const auto format = static_cast<AVPixelFormat>(Picture->format);
  // The YUVJ formats imply full range even when color_range does not say so.
  const bool full = Picture->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
                    format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
  // In limited range with BT.601, pure red has y = 76.2 and v = 127.5, giving Y 81, U 90 and V
  // 240. In full range its V rounds to about 256, which the clamp holds at 255.
  const auto toYuv = [&](uint32_t c, int& Y, int& U, int& V) {
    const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    const double y = kr * r + kg * g + kb * b;
    const double u = (b - y) / (2 * (1 - kb)), v = (r - y) / (2 * (1 - kr));
    const auto byte = [](double Value) { return std::clamp(static_cast<int>(Value + 0.5), 0, 255); };
    Y = byte(full ? y : 16 + y * 219 / 255);
    U = byte(128 + (full ? u : u * 224 / 255));
    V = byte(128 + (full ? v : v * 224 / 255));
  };
  const int hs = Desc->log2_chroma_w, vs = Desc->log2_chroma_h;
  for (int y = 0; y < p.h; ++y) {
    const int py = p.y + y;
    uint8_t* luma = Picture->data[0] + static_cast<ptrdiff_t>(py) * Picture->linesize[0];
    // The rectangle's first row counts even when it starts inside a chroma block. With vs = 1 and
    // p.y = 5, rows 5, 6 and 8 blend chroma rows 2, 3 and 4, once each; a second blend would apply
    // the alpha twice.
    const bool chromaRow = ((py >> vs) << vs) == py || y == 0;
    uint8_t* cb = Picture->data[1] + static_cast<ptrdiff_t>(py >> vs) * Picture->linesize[1];
    uint8_t* cr = Picture->data[2] + static_cast<ptrdiff_t>(py >> vs) * Picture->linesize[2];
    for (int x = 0; x < p.w; ++x) {
      const uint32_t c = RectColor(Rect, x, y);
      const uint32_t a = c >> 24;
      if (a == 0)
        continue;
      int Y, U, V;
      toYuv(c, Y, U, V);
      const int px = p.x + x;
      luma[px] = Mix(luma[px], Y, a);
      if (chromaRow && (((px >> hs) << hs) == px || x == 0)) {
        cb[px >> hs] = Mix(cb[px >> hs], U, a);
        cr[px >> hs] = Mix(cr[px >> hs], V, a);
      }
    }
  }
}

// The plane tests exclude interleaved chroma such as NV12, where both components share plane 1. A
// luma step of 1 lets the blender index luma by pixel.
bool IsPlanarYUV8(const AVPixFmtDescriptor* Desc) {
  return Desc && !(Desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                  AV_PIX_FMT_FLAG_BITSTREAM)) &&
         (Desc->flags & AV_PIX_FMT_FLAG_PLANAR) && Desc->nb_components >= 3 && Desc->comp[0].depth == 8 &&
         Desc->comp[1].plane == 1 && Desc->comp[2].plane == 2 && Desc->comp[0].step == 1;
}

} // namespace

void BlendSubtitleRect(AVFrame* Picture, const AVSubtitleRect* Rect, int MaxWidth, int MaxHeight) {
  if (!Picture || !Rect || !Picture->data[0] || !Rect->data[0] || !Rect->data[1])
    return;
  if (Picture->format == AV_PIX_FMT_RGBA) {
    BlendRGBA(Picture, Rect, Place(Picture, Rect, MaxWidth, MaxHeight));
    return;
  }
  const AVPixFmtDescriptor* desc = AV.av_pix_fmt_desc_get(static_cast<AVPixelFormat>(Picture->format));
  if (IsPlanarYUV8(desc) && Picture->data[1] && Picture->data[2])
    BlendPlanarYUV(Picture, Rect, Place(Picture, Rect, MaxWidth, MaxHeight), desc);
}
