// MD5 of a byte sequence (RFC 1321), for digests of the tracker's outputs.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace pitch_test {

// Gathers input into a 64-byte block and folds every full block into four running 32-bit words,
// which are printed at the end as 32 hex digits. Input may arrive in pieces of any size, since a
// partly filled block waits for the next add(). The final padding goes through add() as well and
// so alters the state: call hex() once, after the last add().
class Md5 {
 public:
  void add(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
      block_[filled_++] = bytes[i];
      if (filled_ == 64) {
        compress();
        filled_ = 0;
      }
    }
    length_ += size;
  }

  std::string hex() {
    // Taken before padding, because add() counts the padding bytes in length_ too.
    const uint64_t bits = length_ * 8;
    const uint8_t one = 0x80;
    // With 60 bytes waiting, 0x80 makes 61, three zeros complete that block, and 56 more leave
    // room for the 8-byte length in the next.
    add(&one, 1);
    const uint8_t zero = 0;
    while (filled_ != 56) add(&zero, 1);
    for (int i = 0; i < 8; ++i) {
      const auto byte = static_cast<uint8_t>(bits >> (8 * i));
      add(&byte, 1);
    }
    std::string out;
    char digits[3];
    for (uint32_t word : state_) {
      for (int i = 0; i < 4; ++i) {
        // Low byte first: a word 0x67452301 prints as 01234567.
        std::snprintf(digits, sizeof digits, "%02x", (word >> (8 * i)) & 0xFF);
        out += digits;
      }
    }
    return out;
  }

 private:
  // Needs by from 1 to 31, as shifting by 32 is undefined; kShifts stays within 4 to 23.
  static uint32_t rotate(uint32_t x, int by) { return (x << by) | (x >> (32 - by)); }

  void compress() {
    static constexpr int kShifts[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      m[i] = static_cast<uint32_t>(block_[4 * i]) | static_cast<uint32_t>(block_[4 * i + 1]) << 8 |
             static_cast<uint32_t>(block_[4 * i + 2]) << 16 |
             static_cast<uint32_t>(block_[4 * i + 3]) << 24;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f = 0;
      int g = 0;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      const auto k = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
      const uint32_t next = d;
      d = c;
      c = b;
      b = b + rotate(a + f + k + m[g], kShifts[i]);
      a = next;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
  }

  std::array<uint32_t, 4> state_{0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  std::array<uint8_t, 64> block_{};
  size_t filled_ = 0;
  uint64_t length_ = 0;
};

}  // namespace pitch_test
