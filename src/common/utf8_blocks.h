// Byte-level pieces of the UTF-8 walks that read text eight bytes at a time (counting, checking,
// Turkish lowering): shared so that they agree on what a block's ASCII run and a two-byte
// character are.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace corvane::utf8 {

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Bytes of a block (loaded little-endian) before its first stop, `stops` holding only kHighBits
// bits; `none` when there is no stop.
inline size_t BytesBeforeStop(uint64_t stops, size_t none) {
  return stops ? static_cast<size_t>(std::countr_zero(stops)) / 8 : none;
}

// Whether lead and next form a valid two-byte character (U+0080 to U+07FF).
inline bool IsTwoByteCharacter(unsigned char lead, unsigned char next) {
  return lead >= 0xC2 && lead <= 0xDF && (next & 0xC0) == 0x80;
}

}  // namespace corvane::utf8
