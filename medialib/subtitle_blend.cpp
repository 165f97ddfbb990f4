/*
 * Draws a palette-based subtitle bitmap over a picture in place, clamping its geometry first and
 * then mixing pixel by pixel.
 */
#include "medialib/subtitle_blend.h"

#include "medialib/av_api.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

void BlendSubtitleRect(AVFrame* Picture, const AVSubtitleRect* Rect, int MaxWidth, int MaxHeight) {
  if (!Picture || !Rect || Picture->format != AV_PIX_FMT_RGBA || !Picture->data[0] || !Rect->data[0] ||
      !Rect->data[1])
    return;
  const int width = std::min(MaxWidth, Picture->width);
  const int height = std::min(MaxHeight, Picture->height);
  const int dw = std::clamp(Rect->w, 0, std::max(width, 0));
  const int dh = std::clamp(Rect->h, 0, std::max(height, 0));
  // The limit depends on the clamped size: in a width of 100, dw 40 at x 80 gives dx 60.
  const int dx = std::clamp(Rect->x, 0, width - dw);
  const int dy = std::clamp(Rect->y, 0, height - dh);
  const int colors = std::clamp(Rect->nb_colors, 0, 256);
  const auto* palette = reinterpret_cast<const uint32_t*>(Rect->data[1]);
  for (int y = 0; y < dh; ++y) {
    const uint8_t* index = Rect->data[0] + static_cast<ptrdiff_t>(y) * Rect->linesize[0];
    uint8_t* pixel = Picture->data[0] + static_cast<ptrdiff_t>(dy + y) * Picture->linesize[0] + dx * 4;
    for (int x = 0; x < dw; ++x, pixel += 4) {
      const int i = index[x];
      if (i >= colors)
        continue;
      uint32_t c;
      std::memcpy(&c, palette + i, sizeof(c));
      const uint32_t a = c >> 24;
      if (a == 0)
        continue;
      // A palette word holds alpha, red, green, blue from its high byte down; the picture's bytes
      // run red, green, blue.
      const uint32_t rgb[3] = {(c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF};
      // Average weighted by alpha, rounded down: pixel 100, colour 200 and a 128 give 38300 / 255
      // = 150.
      for (int k = 0; k < 3; ++k)
        pixel[k] = static_cast<uint8_t>((pixel[k] * (255 - a) + rgb[k] * a) / 255);
    }
  }
}
