// The keystream the built-in boot files are stored with: a 32-bit shift
// register, restarted at the seed for every buffer and stepped eight times
// a byte (shift right; a 1 shifted out brings in the feedback constant),
// whose low byte is XORed into the byte. The same call scrambles and
// unscrambles. Shared by the program and the build step that stores the
// files, so the two cannot drift apart.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tw::boot {

inline constexpr uint32_t kScrambleSeed = 0x54574E44;
// x^32 + x^22 + x^2 + x + 1 in right-shift form: the register never becomes 0.
inline constexpr uint32_t kScrambleFeedback = 0x80200003;

inline void ScrambleBytes(uint8_t* bytes, size_t length) {
  uint32_t r = kScrambleSeed;
  for (size_t i = 0; i < length; ++i) {
    for (int step = 0; step < 8; ++step) {
      const bool out = (r & 1) != 0;
      r >>= 1;
      if (out) r ^= kScrambleFeedback;
    }
    bytes[i] ^= static_cast<uint8_t>(r);
  }
}

}  // namespace tw::boot
