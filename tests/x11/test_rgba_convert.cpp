// Screen pixels of every byte layout an X server may report become R, G, B,
// 255 through each converter this processor runs, in place and into another
// buffer, for lengths around the vector widths.
#include "protocols/rgba_convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TLayoutCase {
  const char* name;
  TScreenPixelLayout layout;
};

// The pixel (R, G, B) stored the way Layout says, with junk in the bits no
// channel uses, in the server's byte order.
void Store(const TScreenPixelLayout& Layout, uint8_t R, uint8_t G, uint8_t B, uint8_t* Out) {
  uint32_t channels = uint32_t{R} << Layout.RedShift | uint32_t{G} << Layout.GreenShift | uint32_t{B} << Layout.BlueShift;
  const uint32_t used = 0xFFu << Layout.RedShift | 0xFFu << Layout.GreenShift | 0xFFu << Layout.BlueShift;
  const uint32_t value = channels | (0x5A5A5A5Au & ~used);
  // Little-endian unless the server's order differs from ours (tests run on
  // little-endian machines).
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  for (int i = 0; i < 4; ++i)
    Out[i] = Layout.Swap ? bytes[3 - i] : bytes[i];
}

} // namespace

TEST(CapturePixels, EveryLayoutBecomesRgbaThroughEveryConverter) {
  const TLayoutCase layouts[] = {
      {"BGRX", {false, 16, 8, 0}},        // the usual 24-bit depth screen
      {"RGBX", {false, 0, 8, 16}},        // red in the low byte
      {"XRGB (swapped)", {true, 16, 8, 0}}, // a big-endian server's BGRX
      {"XBGR (swapped)", {true, 0, 8, 16}},
      {"GRBX", {false, 8, 16, 0}},
      {"high bytes", {false, 24, 16, 8}},
      {"unaligned", {false, 18, 10, 1}}, // channels across bytes: no shuffle fits
  };
  const TRgbaConverter converters[] = {TRgbaConverter::Auto, TRgbaConverter::Scalar, TRgbaConverter::Sse2,
                                       TRgbaConverter::Ssse3, TRgbaConverter::Avx2, TRgbaConverter::Avx512};
  const size_t counts[] = {0, 1, 3, 4, 5, 15, 16, 17, 31, 33, 1920 * 3 + 7};
  int ran = 0;
  for (const TLayoutCase& c : layouts)
    for (const TRgbaConverter converter : converters) {
      if (!RgbaConverterRuns(converter, c.layout))
        continue;
      ++ran;
      for (const size_t count : counts)
        for (const bool inPlace : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + " converter " + std::to_string(static_cast<int>(converter)) + " count " +
                       std::to_string(count) + (inPlace ? " in place" : ""));
          // A guard pixel past the end shows writes beyond Count.
          std::vector<uint8_t> src((count + 1) * 4), want((count + 1) * 4), dst((count + 1) * 4, 0xEE);
          for (size_t i = 0; i <= count; ++i) {
            const auto r = static_cast<uint8_t>(i * 7 + 1), g = static_cast<uint8_t>(i * 13 + 2),
                       b = static_cast<uint8_t>(i * 29 + 3);
            Store(c.layout, r, g, b, &src[i * 4]);
            const uint8_t rgba[4] = {r, g, b, 0xFF};
            std::memcpy(&want[i * 4], rgba, 4);
          }
          std::memcpy(&want[count * 4], inPlace ? &src[count * 4] : &dst[count * 4], 4);
          uint8_t* out = inPlace ? src.data() : dst.data();
          ConvertToRgba(src.data(), out, count, c.layout, converter);
          EXPECT_EQ(std::vector<uint8_t>(out, out + src.size()), want);
        }
    }
  // Scalar and Auto everywhere, the SSE2 one on BGRX at least.
  EXPECT_GE(ran, 2 * 7 + 1);
}
