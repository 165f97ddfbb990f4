// Blending a bitmap subtitle rectangle into a picture (RGBA or planar YUV).
#pragma once

struct AVFrame;
struct AVSubtitleRect;

// Blends Rect into Picture (packed RGBA, or planar 8-bit YUV). The rectangle is clipped to
// MaxWidth x MaxHeight (the announced video size) and to the picture, and
// moved left and up so that it fits. Rows are addressed with the picture's
// own line size. Palette entries with alpha 0, and indexes beyond the
// rectangle's palette, leave the pixel alone; the alpha byte is kept. In
// YUV the colour goes through the picture's matrix and range, and a chroma
// sample takes the first pixel of its block. Pictures in another pixel
// format are left unchanged.
void BlendSubtitleRect(AVFrame* Picture, const AVSubtitleRect* Rect, int MaxWidth, int MaxHeight);
