/*
 * Turns 32-bit screen pixels into R, G, B, 255 bytes with the widest loop that suits both the
 * processor and the pixel layout. ConvertToRgba asks Choose for a converter, runs its vector loop
 * over as many whole steps as fit, and hands what is left to narrower loops, with ConvertScalar
 * taking the final pixels. Each vector loop returns how many pixels it converted, and the next
 * loop starts at that offset. The vector loops need channels that fill whole bytes, which
 * ByteOrder works out from the layout.
 */
#include "protocols/rgba_convert.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define QUILLON_RGBA_X86 1
#include <immintrin.h>
#endif

namespace {

// Where a channel at Shift lies among a pixel's four bytes in memory, or -1
// when the channel does not fill a whole byte.
int ChannelByte(const TScreenPixelLayout& Layout, int Shift) {
  // A shift such as 11 spreads a channel over two bytes, which a byte shuffle cannot pick out, and
  // above 24 fewer than eight bits would be left.
  if (Shift % 8 != 0 || Shift < 0 || Shift > 24)
    return -1;
  // Two reversals cancel out. On a little-endian machine shift 16 is byte 2 without Swap, and byte
  // 3 - 16 / 8 = 1 with it.
  const bool lowFirst = (std::endian::native == std::endian::little) != Layout.Swap;
  return lowFirst ? Shift / 8 : 3 - Shift / 8;
}

// The memory bytes of red, green and blue when each fills a whole byte.
struct TByteOrder {
  int R = -1, G = -1, B = -1;
  bool Whole() const { return R >= 0 && G >= 0 && B >= 0; }
};

TByteOrder ByteOrder(const TScreenPixelLayout& Layout) {
  return {ChannelByte(Layout, Layout.RedShift), ChannelByte(Layout, Layout.GreenShift),
          ChannelByte(Layout, Layout.BlueShift)};
}

// B, G, R, X in memory: the usual little-endian 24-bit-depth screen.
bool IsBgrx(const TByteOrder& Order) { return Order.R == 2 && Order.G == 1 && Order.B == 0; }

void ConvertScalar(const uint8_t* Src, uint8_t* Dst, size_t Count, const TScreenPixelLayout& Layout) {
  for (size_t i = 0; i < Count; ++i) {
    uint32_t p;
    // Copied rather than dereferenced, since Src need not be aligned to four bytes.
    std::memcpy(&p, Src + i * 4, 4);
    if (Layout.Swap)
      p = __builtin_bswap32(p);
    const uint8_t rgba[4] = {static_cast<uint8_t>(p >> Layout.RedShift), static_cast<uint8_t>(p >> Layout.GreenShift),
                             static_cast<uint8_t>(p >> Layout.BlueShift), 0xFF};
    // The whole pixel was read before this write, and both offsets advance together, so Src == Dst
    // works.
    std::memcpy(Dst + i * 4, rgba, 4);
  }
}

#if QUILLON_RGBA_X86

// Red and blue change places, alpha is set: shifts and masks, 4 pixels a
// step (BGRX only).
size_t ConvertBgrxSse2(const uint8_t* Src, uint8_t* Dst, size_t Count) {
  const __m128i green = _mm_set1_epi32(0x0000FF00), low = _mm_set1_epi32(0x000000FF);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i * 4));
    // Traced on one pixel: bytes 10 20 30 xx (hex) load as 0xxx302010. Red becomes 0x30, blue
    // 0x100000, green stays 0x2000, and with alpha the value 0xFF102030 is stored as bytes 30 20
    // 10 FF.
    const __m128i red = _mm_and_si128(_mm_srli_epi32(p, 16), low);
    const __m128i blue = _mm_slli_epi32(_mm_and_si128(p, low), 16);
    const __m128i rgba = _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(p, green), alpha));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i * 4), rgba);
  }
  return i;
}

// The byte shuffle of 16 bytes (four pixels) that puts R, G, B first and
// zero last; alpha is or-ed in afterwards.
struct TShuffle {
  // The converters use aligned loads of 16, 32 or 64 bytes from this table, so it needs the
  // alignment of the widest one.
  alignas(64) int8_t Bytes[64];
  explicit TShuffle(const TByteOrder& Order) {
    for (int i = 0; i < 64; i += 4) {
      // The 256- and 512-bit shuffles index within each 16-byte lane, so the base restarts every
      // 16 bytes and one table serves all three widths. For B, G, R, X pixels, i = 20 gives base 4
      // and the entries 6, 5, 4 and 0x80.
      const int base = i % 16;
      Bytes[i] = static_cast<int8_t>(base + Order.R);
      Bytes[i + 1] = static_cast<int8_t>(base + Order.G);
      Bytes[i + 2] = static_cast<int8_t>(base + Order.B);
      // An index with its top bit set makes the shuffle write zero, so or-ing in alpha gives
      // exactly 255 whatever the fourth byte held.
      Bytes[i + 3] = static_cast<int8_t>(0x80);
    }
  }
};

// The target attribute lets this function use SSSE3 although the rest of the build does not. It
// may run only where Choose has found the processor able to; the same holds for the AVX2 and
// AVX-512 loops.
__attribute__((target("ssse3"))) size_t ConvertSsse3(const uint8_t* Src, uint8_t* Dst, size_t Count,
                                                     const TShuffle& Shuffle) {
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(Shuffle.Bytes));
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Src + i * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dst + i * 4), _mm_or_si128(_mm_shuffle_epi8(p, mask), alpha));
  }
  return i;
}

// 16 pixels a step in two independent halves, so that loads overlap.
__attribute__((target("avx2"))) size_t ConvertAvx2(const uint8_t* Src, uint8_t* Dst, size_t Count,
                                                   const TShuffle& Shuffle) {
  const __m256i mask = _mm256_load_si256(reinterpret_cast<const __m256i*>(Shuffle.Bytes));
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  for (; i + 16 <= Count; i += 16) {
    // Both halves are loaded before either is stored, which in-place conversion allows because the
    // stores cover exactly the bytes already read.
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + i * 4));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Src + i * 4 + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i * 4), _mm256_or_si256(_mm256_shuffle_epi8(a, mask), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dst + i * 4 + 32),
                        _mm256_or_si256(_mm256_shuffle_epi8(b, mask), alpha));
  }
  return i;
}

__attribute__((target("avx512bw"))) size_t ConvertAvx512(const uint8_t* Src, uint8_t* Dst, size_t Count,
                                                        const TShuffle& Shuffle) {
  const __m512i mask = _mm512_load_si512(Shuffle.Bytes);
  const __m512i alpha = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  size_t i = 0;
  // One 64-byte register holds the 16 pixels of a step; a remainder of up to 15 is left to the
  // caller.
  for (; i + 16 <= Count; i += 16) {
    const __m512i p = _mm512_loadu_si512(Src + i * 4);
    _mm512_storeu_si512(Dst + i * 4, _mm512_or_si512(_mm512_shuffle_epi8(p, mask), alpha));
  }
  return i;
}

struct TCpu {
  bool Ssse3 = false, Avx2 = false, Avx512 = false;
  TCpu() {
    __builtin_cpu_init();
    Ssse3 = __builtin_cpu_supports("ssse3");
    Avx2 = __builtin_cpu_supports("avx2");
    Avx512 = __builtin_cpu_supports("avx512bw");
  }
};

// The function-local static is built once, on first use, even when several threads convert at the
// same time.
const TCpu& Cpu() {
  static const TCpu cpu;
  return cpu;
}

#endif

// The widest converter at most as wide as Wanted that runs on Layout here.
TRgbaConverter Choose(TRgbaConverter Wanted, const TScreenPixelLayout& Layout) {
#if QUILLON_RGBA_X86
  const TByteOrder order = ByteOrder(Layout);
  // Auto is the lowest value of the enum, so the >= tests below would miss it; it has to be let
  // through separately.
  const bool any = Wanted == TRgbaConverter::Auto;
  if ((any || Wanted == TRgbaConverter::Avx512) && Cpu().Avx512 && order.Whole())
    return TRgbaConverter::Avx512;
  // Comparing with >= relies on the enum running from plain to wide, and is what makes a refused
  // converter fall back. Avx512 wanted on a processor with AVX2 only ends here.
  if ((any || Wanted >= TRgbaConverter::Avx2) && Cpu().Avx2 && order.Whole())
    return TRgbaConverter::Avx2;
  if ((any || Wanted >= TRgbaConverter::Ssse3) && Cpu().Ssse3 && order.Whole())
    return TRgbaConverter::Ssse3;
  // The build already assumes SSE2, so only the layout is tested. With Swap on a little-endian
  // machine the default shifts give R, G, B at bytes 1, 2, 3, which fails here and leaves the
  // scalar loop.
  if ((any || Wanted >= TRgbaConverter::Sse2) && IsBgrx(order))
    return TRgbaConverter::Sse2;
#else
  (void)Wanted;
  (void)Layout;
#endif
  return TRgbaConverter::Scalar;
}

} // namespace

bool IsBgr0Layout(const TScreenPixelLayout& Layout) {
  return IsBgrx(ByteOrder(Layout));
}

bool RgbaConverterRuns(TRgbaConverter Converter, const TScreenPixelLayout& Layout) {
  // Choose returns the wanted converter only when it can run; otherwise it returns a plainer one
  // and the comparison fails.
  return Converter == TRgbaConverter::Auto || Choose(Converter, Layout) == Converter;
}

void ConvertToRgba(const uint8_t* Src, uint8_t* Dst, size_t Count, const TScreenPixelLayout& Layout,
                   TRgbaConverter Converter) {
  size_t done = 0;
#if QUILLON_RGBA_X86
  const TRgbaConverter chosen = Choose(Converter, Layout);
  if (chosen == TRgbaConverter::Sse2) {
    done = ConvertBgrxSse2(Src, Dst, Count);
  } else if (chosen != TRgbaConverter::Scalar) {
    // The wide loops stop short of a whole step; SSSE3 goes on from there.
    const TShuffle shuffle(ByteOrder(Layout));
    if (chosen == TRgbaConverter::Avx512)
      done = ConvertAvx512(Src, Dst, Count, shuffle);
    else if (chosen == TRgbaConverter::Avx2)
      done = ConvertAvx2(Src, Dst, Count, shuffle);
    // With AVX2 and 23 pixels, 16 are converted above, 4 here and the last 3 by the scalar loop.
    // When SSSE3 itself was chosen, done is still 0 and this call does the main work.
    done += ConvertSsse3(Src + done * 4, Dst + done * 4, Count - done, shuffle);
  }
#else
  (void)Converter;
#endif
  ConvertScalar(Src + done * 4, Dst + done * 4, Count - done, Layout);
}
