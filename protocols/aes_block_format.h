// The stored format of AES-encrypted content, shared by the streams that
// read it and by the quillon-encrypt tool that writes it.
//
// The plain bytes are cut into 256-byte blocks; every whole 16-byte unit is
// encrypted on its own with AES-128 (no chaining, no initialisation vector);
// the bytes after the last whole unit of the file (fewer than 16) are stored
// as they are. The AES key is the user's 16-byte key passed through a fixed
// per-byte scramble. Existing content depends on all of this: none of it may
// change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace aesformat {

inline constexpr int BlockSize = 256; // bytes read and decrypted together
inline constexpr int UnitSize = 16;   // one AES-128 unit
inline constexpr int KeySize = 16;    // bytes of a user's key

// The key scramble: each key byte gets KeyAdd added (modulo 256), then is
// XORed with KeyXor.
inline constexpr uint8_t KeyAdd = 0x1D;
inline constexpr uint8_t KeyXor = 0xA7;

using TKey = std::array<uint8_t, KeySize>;

// The AES key for a user's key of exactly KeySize bytes.
inline TKey ScrambleKey(const std::string& UserKey) {
  TKey key{};
  for (size_t i = 0; i < key.size() && i < UserKey.size(); ++i)
    key[i] = static_cast<uint8_t>((static_cast<uint8_t>(UserKey[i]) + KeyAdd) & 0xFF) ^ KeyXor;
  return key;
}

} // namespace aesformat
