/*
 * Measures the quiet at the start of a recording. Channel 0 is split into 20-ms frames, the mean
 * power of each is taken, and the first one with at least a hundredth of the loudest frame's power
 * ends the quiet. The file variant reads the WAV first and then uses the same measurement.
 */
#include "mediacore/platform/capture/lead_in.h"

#include <algorithm>
#include <vector>

namespace mediacore {
namespace {

constexpr uint32_t kFrameMs = 20;
constexpr double kSpeechBelowPeak = 0.01;  // -20 dB in power

// Channel 0 of one frame as a signed value of 16 bits (8-bit audio is unsigned).
double SampleAt(const WavData& wav, uint64_t frame) {
  const uint16_t bytes = wav.format.bitsPerSample / 8;
  const uint8_t* p = wav.samples.data() + frame * wav.format.blockAlign;
  if (bytes == 1) return (static_cast<double>(p[0]) - 128.0) * 256.0;
  // The top two bytes of a little-endian sample: all of a 16-bit one, bytes 1 and 2 of a 24-bit
  // one.
  return static_cast<int16_t>(p[bytes - 2] | (p[bytes - 1] << 8));
}

std::vector<double> FramePowers(const WavData& wav) {
  // At 8000 Hz this is 160 frames; the minimum of 1 keeps the loops advancing at rates below 50
  // Hz.
  const uint64_t perFrame = std::max<uint64_t>(wav.format.samplesPerSec * kFrameMs / 1000, 1);
  std::vector<double> powers;
  for (uint64_t first = 0; first < wav.frameCount; first += perFrame) {
    const uint64_t last = std::min(first + perFrame, wav.frameCount);
    double sum = 0.0;
    for (uint64_t f = first; f < last; ++f) sum += SampleAt(wav, f) * SampleAt(wav, f);
    powers.push_back(sum / static_cast<double>(last - first));
  }
  return powers;
}

}  // namespace

uint32_t LeadingQuietMs(const WavData& wav) {
  const uint16_t bytes = wav.format.bitsPerSample / 8;
  if (wav.format.formatTag != kWaveFormatPcm || wav.format.samplesPerSec == 0 || bytes == 0 ||
      wav.format.blockAlign < bytes ||
      wav.samples.size() < wav.frameCount * wav.format.blockAlign) {
    return 0;
  }
  const std::vector<double> powers = FramePowers(wav);
  const double peak = powers.empty() ? 0.0 : *std::max_element(powers.begin(), powers.end());
  // All-silent audio has a peak of 0, and without the peak test its first frame would pass as
  // loud.
  const auto loud = std::find_if(powers.begin(), powers.end(), [peak](double power) {
    return peak > 0.0 && power >= peak * kSpeechBelowPeak;
  });
  if (loud == powers.end()) {
    return static_cast<uint32_t>(wav.frameCount * 1000 / wav.format.samplesPerSec);
  }
  return static_cast<uint32_t>(loud - powers.begin()) * kFrameMs;
}

int64_t LeadingQuietMs(const char16_t* path) {
  WavData wav;
  if (FAILED(ReadWavFile(path, wav)) || wav.format.formatTag != kWaveFormatPcm) return -1;
  return LeadingQuietMs(wav);
}

}  // namespace mediacore
