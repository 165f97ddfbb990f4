/*
 * Expands a 16-byte AES-128 key once, at construction, into eleven decryption round keys, then
 * decrypts data in place with the processor's AES instructions. Nothing is chained between units,
 * so each result depends on the key and that unit alone. Available has to be true before an object
 * is constructed, because the key expansion already executes AES instructions.
 */
#include "protocols/aes_ni_decryptor.h"

#include <wmmintrin.h>

namespace {

// Lets single functions use the AES intrinsics without building the whole file for them; it adds
// no check at run time.
#define QUILLON_AES_TARGET __attribute__((target("aes,sse2")))

// One step of the AES-128 key expansion; Assist is aeskeygenassist's output.
QUILLON_AES_TARGET inline __m128i ExpandStep(__m128i Key, __m128i Assist) {
  // The word the step needs sits in the top lane; 0xFF copies it to all four.
  Assist = _mm_shuffle_epi32(Assist, 0xFF);
  // Three shifted XORs leave running XORs of the key's words: k0, k0^k1, k0^k1^k2, k0^k1^k2^k3.
  Key = _mm_xor_si128(Key, _mm_slli_si128(Key, 4));
  Key = _mm_xor_si128(Key, _mm_slli_si128(Key, 4));
  Key = _mm_xor_si128(Key, _mm_slli_si128(Key, 4));
  return _mm_xor_si128(Key, Assist);
}

QUILLON_AES_TARGET inline __m128i DecryptUnit(__m128i X, const __m128i* K) {
  X = _mm_xor_si128(X, K[0]);
  for (int r = 1; r < 10; ++r)
    X = _mm_aesdec_si128(X, K[r]);
  return _mm_aesdeclast_si128(X, K[10]);
}

// The decryption schedule for Key: the equivalent inverse cipher's, that is
// the encryption keys backwards, the inner ones through InvMixColumns.
QUILLON_AES_TARGET void DecryptionKeys(const uint8_t* Key, __m128i* Out) {
  __m128i e[11];
  e[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Key));
  // The round constant must be a compile-time immediate, so the steps are written out. It doubles
  // each time, 0x80 wrapping to 0x1B in the AES field.
  e[1] = ExpandStep(e[0], _mm_aeskeygenassist_si128(e[0], 0x01));
  e[2] = ExpandStep(e[1], _mm_aeskeygenassist_si128(e[1], 0x02));
  e[3] = ExpandStep(e[2], _mm_aeskeygenassist_si128(e[2], 0x04));
  e[4] = ExpandStep(e[3], _mm_aeskeygenassist_si128(e[3], 0x08));
  e[5] = ExpandStep(e[4], _mm_aeskeygenassist_si128(e[4], 0x10));
  e[6] = ExpandStep(e[5], _mm_aeskeygenassist_si128(e[5], 0x20));
  e[7] = ExpandStep(e[6], _mm_aeskeygenassist_si128(e[6], 0x40));
  e[8] = ExpandStep(e[7], _mm_aeskeygenassist_si128(e[7], 0x80));
  e[9] = ExpandStep(e[8], _mm_aeskeygenassist_si128(e[8], 0x1B));
  e[10] = ExpandStep(e[9], _mm_aeskeygenassist_si128(e[9], 0x36));
  Out[0] = e[10];
  for (int r = 1; r < 10; ++r)
    Out[r] = _mm_aesimc_si128(e[10 - r]);
  Out[10] = e[0];
}

} // namespace

bool TAesNiDecryptor::Available() { return __builtin_cpu_supports("aes"); }

TAesNiDecryptor::TAesNiDecryptor(const uint8_t* Key) { DecryptionKeys(Key, FRoundKeys); }

QUILLON_AES_TARGET void TAesNiDecryptor::Decrypt(uint8_t* Data, int Units) const {
  auto* p = reinterpret_cast<__m128i*>(Data);
  int i = 0;
  // Four units at a time keep the AES unit's pipeline full.
  for (; i + 4 <= Units; i += 4) {
    __m128i a = _mm_xor_si128(_mm_loadu_si128(p + i), FRoundKeys[0]);
    __m128i b = _mm_xor_si128(_mm_loadu_si128(p + i + 1), FRoundKeys[0]);
    __m128i c = _mm_xor_si128(_mm_loadu_si128(p + i + 2), FRoundKeys[0]);
    __m128i d = _mm_xor_si128(_mm_loadu_si128(p + i + 3), FRoundKeys[0]);
    for (int r = 1; r < 10; ++r) {
      a = _mm_aesdec_si128(a, FRoundKeys[r]);
      b = _mm_aesdec_si128(b, FRoundKeys[r]);
      c = _mm_aesdec_si128(c, FRoundKeys[r]);
      d = _mm_aesdec_si128(d, FRoundKeys[r]);
    }
    _mm_storeu_si128(p + i, _mm_aesdeclast_si128(a, FRoundKeys[10]));
    _mm_storeu_si128(p + i + 1, _mm_aesdeclast_si128(b, FRoundKeys[10]));
    _mm_storeu_si128(p + i + 2, _mm_aesdeclast_si128(c, FRoundKeys[10]));
    _mm_storeu_si128(p + i + 3, _mm_aesdeclast_si128(d, FRoundKeys[10]));
  }
  // The remaining zero to three units: of 6, the loop above takes 0 to 3 and this one 4 and 5.
  for (; i < Units; ++i)
    _mm_storeu_si128(p + i, DecryptUnit(_mm_loadu_si128(p + i), FRoundKeys));
}
