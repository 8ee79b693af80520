/*
 * Converts a whole buffer of mono samples in one libsamplerate call, going through float and back.
 */
#include "speech/resample.h"

#include <samplerate.h>

#include <cstddef>

namespace speech {

std::vector<int16_t> Resample(const std::vector<int16_t>& samples, uint32_t fromRate,
                              uint32_t toRate) {
  if (fromRate == 0 || toRate == 0) return {};
  if (fromRate == toRate || samples.empty()) return samples;
  double ratio = static_cast<double>(toRate) / fromRate;
  std::vector<float> in(samples.size());
  src_short_to_float_array(samples.data(), in.data(), static_cast<int>(in.size()));
  // The 64 spare frames leave room for rounding: 160 samples from 16000 to 8000 give 80 + 64 = 144
  // slots, and the result is later cut to the frames really generated.
  std::vector<float> out(static_cast<size_t>(static_cast<double>(samples.size()) * ratio) + 64);
  SRC_DATA data{};
  data.data_in = in.data();
  data.input_frames = static_cast<long>(in.size());
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  // No filter state survives the call, so audio converted in pieces would not join seamlessly.
  if (src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0) return {};
  std::vector<int16_t> result(static_cast<size_t>(data.output_frames_gen));
  src_float_to_short_array(out.data(), result.data(), static_cast<int>(result.size()));
  return result;
}

}  // namespace speech
