// The WAV reader from memory.
#include <cstddef>
#include <cstdint>

#include "mediacore/platform/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mediacore::WavData wav;
  if (mediacore::SUCCEEDED(mediacore::ReadWavMemory(std::span<const uint8_t>(data, size), wav))) {
    // The frames it reports are all there.
    if (wav.frameCount * wav.format.blockAlign > wav.samples.size()) __builtin_trap();
  }
  return 0;
}
