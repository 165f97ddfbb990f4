// Blending a bitmap subtitle rectangle into an RGBA picture.
#pragma once

struct AVFrame;
struct AVSubtitleRect;

// Blends Rect into Picture (packed RGBA). The rectangle is clipped to
// MaxWidth x MaxHeight (the announced video size) and to the picture, and
// moved left and up so that it fits. Rows are addressed with the picture's
// own line size. Palette entries with alpha 0, and indexes beyond the
// rectangle's palette, leave the pixel alone; the alpha byte is kept.
// Pictures in another pixel format are left unchanged.
void BlendSubtitleRect(AVFrame* Picture, const AVSubtitleRect* Rect, int MaxWidth, int MaxHeight);
