// Screen pixels (32 bits each, one byte per colour at some shift, in the
// server's byte order) to RGBA bytes (R, G, B, A with A 255), in place or
// into another buffer. The byte shuffles use the widest vector unit the
// processor has (AVX-512BW, AVX2, SSSE3), chosen at run time; the build itself only
// assumes SSE2.
#pragma once

#include <cstddef>
#include <cstdint>

// How one pixel is stored: after an optional byte swap (the server's byte
// order differs from ours), red, green and blue are the bytes at these
// shifts of the 32-bit value.
struct TScreenPixelLayout {
  bool Swap = false;
  int RedShift = 16, GreenShift = 8, BlueShift = 0;
};

// Whether pixels of Layout lie in memory as B, G, R, X bytes (the media
// library's BGR0), so that they can be handed out unconverted.
bool IsBgr0Layout(const TScreenPixelLayout& Layout);

// The converters, from the plainest to the widest. Auto is the widest one
// this processor runs.
enum class TRgbaConverter { Auto, Scalar, Sse2, Ssse3, Avx2, Avx512 };

// Whether this processor runs Converter on Layout (Scalar always does).
bool RgbaConverterRuns(TRgbaConverter Converter, const TScreenPixelLayout& Layout);

// Converts Count pixels from Src into Dst. Src == Dst converts in place;
// other overlaps are not allowed. A converter that does not run here
// (RgbaConverterRuns) falls back to the next plainer one.
void ConvertToRgba(const uint8_t* Src, uint8_t* Dst, size_t Count, const TScreenPixelLayout& Layout,
                   TRgbaConverter Converter = TRgbaConverter::Auto);
