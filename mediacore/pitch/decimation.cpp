#include <algorithm>
#include <cmath>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {

namespace {

constexpr double kTwoPiSingle = 6.2831854820251465;  // 2 pi rounded to float
constexpr double kPiSingle = 3.1415927410125732;     // pi rounded to float

void grow(std::vector<float>& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(size, 0.0f);
}

// Symmetric taps: k and 2h - 2 - k carry coef[h - 1 - k]; the centre coef[0].
void buildFullFilter(DecimationState& filter, int h) {
  float* full = filter.fullFilter.data();
  const float* half = filter.halfFilter.data();
  for (int k = 0; k < h - 1; ++k) {
    full[k] = half[h - 1 - k];
    full[2 * h - 2 - k] = half[h - 1 - k];
  }
  full[h - 1] = half[0];
}

float roundedOutput(float sum) { return sum >= 0.0f ? sum + 0.5f : sum - 0.5f; }

}  // namespace

void designLowPass(DecimationState& filter, float cutoff) {
  int taps = filter.tapCount;
  if (taps % 2 == 0) ++taps;
  const int h = (taps + 1) / 2;
  grow(filter.halfFilter, static_cast<size_t>(h));
  float* coef = filter.halfFilter.data();
  const double fc = cutoff;
  coef[0] = static_cast<float>(2.0 * fc);
  for (int i = 1; i < h; ++i) {
    coef[i] = static_cast<float>(std::sin(fc * kTwoPiSingle * i) / (kPiSingle * i));
  }
  for (int j = 0; j < h; ++j) {
    const double weight = 0.5 - 0.5 * std::cos((j + 0.5) * kTwoPiSingle / taps);
    coef[h - 1 - j] = static_cast<float>(static_cast<double>(coef[h - 1 - j]) * weight);
  }
}

void filterAndDecimate(DecimationState& filter, const float* block, int n, float* out,
                       int outCapacity, int& requested, int blockAdvance, int h, int factor,
                       FilterMode mode) {
  const int tapCount = 2 * h - 1;
  grow(filter.fullFilter, static_cast<size_t>(2 * h + 2));
  grow(filter.history, static_cast<size_t>(std::max(h - 1, 1)));
  if (mode == FilterMode::First) buildFullFilter(filter, h);
  if (factor < 2) return;

  // Regular outputs pull inputs; a negative request yields none. The drain of
  // the last block shifts in zeros and is bounded by the output buffer.
  const int regular = std::clamp(requested, 0, outCapacity);
  int drain = 0;
  if (mode == FilterMode::Last) drain = std::max(0, (n - regular * factor) / factor);
  drain = std::min(drain, outCapacity - regular);
  const int total = regular + drain;

  // Unrolled delay line: h - 1 history values, then the inputs pulled by the
  // regular outputs (h + regular * factor of them), then zeros.
  const size_t length = static_cast<size_t>(tapCount) + static_cast<size_t>(total) * factor;
  grow(filter.input, length);
  float* x = filter.input.data();
  if (mode == FilterMode::First) {
    std::fill_n(x, h - 1, 0.0f);
  } else {
    std::copy_n(filter.history.data(), h - 1, x);
  }
  const int pulled = std::min(h + regular * factor, n);
  std::copy_n(block, pulled, x + (h - 1));
  std::fill(x + (h - 1) + pulled, x + length, 0.0f);

  decimatingDots(filter.fullFilter.data(), tapCount, x, static_cast<int>(length), factor, total,
                 filter.phaseRows, out);
  for (int m = 0; m < total; ++m) out[m] = roundedOutput(out[m]);
  requested = total;

  if (mode != FilterMode::Last) {
    // The h - 1 inputs before the next block's first sample.
    for (int k = 0; k < h - 1; ++k) {
      const int index = blockAdvance - h + 1 + k;
      filter.history[static_cast<size_t>(k)] = index >= 0 && index < n ? block[index] : 0.0f;
    }
  }
}

const float* decimateBlock(TrackerState& state, const float* block, int n, int blockAdvance,
                           int rate, int& requested, int factor, bool lastBlock) {
  if (n <= 0 || factor <= 0 || requested == 0) return nullptr;
  if (factor == 1) return block;
  DecimationState& filter = state.decimation;
  FilterMode mode = lastBlock ? FilterMode::Last : FilterMode::Middle;
  if (state.firstBlock) {
    filter.tapCount = static_cast<int>(rate * 0.005) | 1;
    const float cutoff = 0.5f / static_cast<float>(factor);
    // Room for the block's outputs and a margin that covers the coarse
    // correlation's reads past the last requested output.
    const size_t room = static_cast<size_t>(n / factor + 2 * filter.tapCount + 8);
    filter.decimated.assign(std::max(room, filter.decimated.size()), 0.0f);
    if (filter.designedTaps != filter.tapCount || filter.designedCutoff != cutoff) {
      designLowPass(filter, cutoff);
      filter.designedTaps = filter.tapCount;
      filter.designedCutoff = cutoff;
    }
    mode = FilterMode::First;
  }
  const int h = filter.tapCount / 2 + 1;
  filterAndDecimate(filter, block, n, filter.decimated.data(),
                    static_cast<int>(filter.decimated.size()), requested, blockAdvance, h, factor,
                    mode);
  return filter.decimated.data();
}

}  // namespace mediacore::pitch
