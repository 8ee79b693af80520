#pragma once
// The PCM wave format record shared by the ASF and WAV containers.
#include <cstddef>
#include <cstdint>
#include <span>

namespace mediacore {

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr size_t kWaveFormatBytes = 18;  // the stored record, no extra bytes

struct WaveFormat {
  uint16_t formatTag = kWaveFormatPcm;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint32_t avgBytesPerSec = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
  uint16_t extraSize = 0;
};

// The rates a PCM stream can have; a file claiming another is corrupt (and
// would scale every buffer sized from it).
inline constexpr uint32_t kMinPcmRate = 1;
inline constexpr uint32_t kMaxPcmRate = 768000;
constexpr bool IsPcmRate(uint32_t rate) { return rate >= kMinPcmRate && rate <= kMaxPcmRate; }

// PCM: block align = channels * bits / 8 (integer), bytes per second = rate * block align.
WaveFormat MakePcmWaveFormat(uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample);

// Little-endian 18-byte form.
void StoreWaveFormat(const WaveFormat& format, uint8_t (&out)[kWaveFormatBytes]);
// Reads the first 16 or 18 bytes; false when fewer than 16 are given.
bool LoadWaveFormat(std::span<const uint8_t> bytes, WaveFormat& format);

}  // namespace mediacore
