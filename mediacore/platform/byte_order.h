/*
 * Works byte by byte, so neither the pointer's alignment nor the host's byte order matters; wider
 * values are built from two halves, the low one first.
 */
#pragma once
// Little-endian field access and checked 64-bit arithmetic for the container code.
#include <cstdint>
#include <cstring>

namespace mediacore {

inline uint16_t LoadLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const uint8_t* p) {
  // Bytes 78 56 34 12 give 0x5678 | 0x1234 << 16 = 0x12345678. Widening before the shift keeps a
  // set top bit out of signed int.
  return LoadLE16(p) | static_cast<uint32_t>(LoadLE16(p + 2)) << 16;
}
inline uint64_t LoadLE64(const uint8_t* p) {
  return LoadLE32(p) | static_cast<uint64_t>(LoadLE32(p + 4)) << 32;
}
inline void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
  StoreLE16(p, static_cast<uint16_t>(v));
  StoreLE16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void StoreLE64(uint8_t* p, uint64_t v) {
  StoreLE32(p, static_cast<uint32_t>(v));
  StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

// false on overflow, leaving `out` unspecified.
inline bool CheckedAdd(uint64_t a, uint64_t b, uint64_t& out) {
  // The builtin returns true on overflow, hence the negation.
  return !__builtin_add_overflow(a, b, &out);
}
inline bool CheckedMul(uint64_t a, uint64_t b, uint64_t& out) {
  return !__builtin_mul_overflow(a, b, &out);
}

}  // namespace mediacore
