// AES-128 decryption of independent 16-byte units with the processor's AES
// instructions. The media library's AES does the same work in portable code
// about twenty times slower; the AES streams use this one where the
// processor has the instructions and the library's elsewhere.
#pragma once

#include <cstdint>
#include <emmintrin.h>

class TAesNiDecryptor {
public:
  // Whether the processor has the AES instructions.
  static bool Available();

  explicit TAesNiDecryptor(const uint8_t* Key);
  // Decrypts Units units of Data in place.
  void Decrypt(uint8_t* Data, int Units) const;

private:
  __m128i FRoundKeys[11]; // the decryption schedule, first round first
};
