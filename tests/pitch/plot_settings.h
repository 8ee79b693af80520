// The request the waveform plot makes: 10-ms frames, F0 searched from 60 to
// 1200 Hz, no padding.
#pragma once

#include <cstdint>
#include <vector>

#include "mediacore/pitch/pitch.h"
#include "mediacore/pitch/tracker.h"

namespace pitch_test {

inline mediacore::PitchRequest plotRequest(const std::vector<int16_t>& samples, int rate = 16000) {
  mediacore::PitchRequest request;
  request.sampleRate = rate;
  request.sampleCount = static_cast<int32_t>(samples.size());
  request.samples = samples.data();
  request.frameStepMs = 10;
  request.f0ScaleHz = 1000;
  request.lowestF0Hz = 60;
  return request;
}

inline mediacore::pitch::PitchParams plotParams() {
  return mediacore::pitch::makePitchParams(plotRequest({}));
}

}  // namespace pitch_test
