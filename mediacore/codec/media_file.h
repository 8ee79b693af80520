#pragma once
// A media file as the codec sees it: its name, the audio format and duration
// the probe finds, and the per-channel buffers the decoder fills. A session
// (mediacore/session) is one of these with a graph around it.
#include <cstdint>

#include "mediacore/platform/text.h"

namespace mediacore {

inline constexpr int kMaxChannels = 8;

struct MediaFile {
  char16_t fileName[kMaxPath] = {};
  uint32_t bufferMs = 0;
  uint32_t durationMs = 0;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint16_t audioStreamNumber = 0;
  int16_t* channelBuffers[kMaxChannels] = {};
};

// N(ms): samples in a duration, in single precision, truncated toward zero.
// A count past 32 bits (only a corrupt format asks for one) saturates rather
// than converting out of range.
inline uint32_t SampleCount(uint32_t ms, uint32_t sampleRate) {
  float n = static_cast<float>(ms) / 1000.0f * static_cast<float>(sampleRate);
  return n < 4294967296.0f ? static_cast<uint32_t>(n) : UINT32_MAX;
}

}  // namespace mediacore
