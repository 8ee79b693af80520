#pragma once
// Sample-rate conversion of 16-bit mono audio (libsamplerate).
#include <cstdint>
#include <vector>

namespace speech {

// `samples` at `fromRate` converted to `toRate`; a copy when the rates are
// equal, empty for a zero rate or on a converter failure.
std::vector<int16_t> Resample(const std::vector<int16_t>& samples, uint32_t fromRate,
                              uint32_t toRate);

}  // namespace speech
