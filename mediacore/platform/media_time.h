#pragma once
// Media time: graphs, samples and ASF files count in 100-ns units.
#include <cstdint>

namespace mediacore {

inline constexpr int64_t kUnitsPerSecond = 10000000;
inline constexpr int64_t kUnitsPerMs = kUnitsPerSecond / 1000;

// A media time in whole ms, as the platform converts it: in single
// precision, truncated toward zero.
inline int64_t UnitsToMs(int64_t units) {
  return static_cast<int64_t>(static_cast<float>(units) / static_cast<float>(kUnitsPerMs));
}

}  // namespace mediacore
