/*
 * Checks the low-pass decimator by feeding it signals whose filtered values can be worked out by
 * hand or compared with a single-pass result. Each test designs a fresh 81-tap filter, pushes
 * blocks through filterAndDecimate and inspects the outputs, the count handed back or the
 * untouched remainder of the buffer. The filter state carries samples from one block to the next,
 * so blocks of one signal must go through the same state in order, starting with
 * FilterMode::First.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {
namespace {

constexpr int kRate = 16000;
constexpr int kFactor = 8;
// Counts the centre tap and one side, so the full symmetric filter has 2 * 41 - 1 = 81 taps and
// reaches 40 samples either way.
constexpr int kHalf = 41;  // 81 taps

DecimationState designed16k() {
  DecimationState filter;
  filter.tapCount = 81;
  // The cutoff is a fraction of the input rate: 0.5 / 8 = 0.0625, or 1000 Hz at 16 kHz, which is
  // half the decimated rate of 2000 Hz.
  designLowPass(filter, 0.5f / kFactor);
  return filter;
}

// The filter is taken by reference because its history must survive into the next call. The count
// is a local copy that filterAndDecimate may change, so tests that check the final count call it
// directly.
std::vector<float> run(DecimationState& filter, const std::vector<float>& block, int requested,
                       int advance, FilterMode mode) {
  std::vector<float> out(block.size() / kFactor + 200, -99.0f);
  filterAndDecimate(filter, block.data(), static_cast<int>(block.size()), out.data(),
                    static_cast<int>(out.size()), requested, advance, kHalf, kFactor, mode);
  out.resize(static_cast<size_t>(requested));
  return out;
}

TEST(FilterAndDecimate, ConstantInputGivesTheTapSumPlusHalf) {
  DecimationState filter = designed16k();
  const std::vector<float> block(2000, 1000.0f);
  const std::vector<float> out = run(filter, block, 100, 1600, FilterMode::First);
  float tapSum = 0.0f;
  for (int k = 0; k < 2 * kHalf - 1; ++k) tapSum += filter.fullFilter[static_cast<size_t>(k)];
  // Far from the start every delay position holds the constant.
  for (int m = 10; m < 100; ++m)
    EXPECT_NEAR(out[static_cast<size_t>(m)], 1000.0f * tapSum + 0.5f, 0.01f) << m;
  EXPECT_NEAR(tapSum, 1.0f, 0.01f);
}

TEST(FilterAndDecimate, OutputIsCentredOnItsSampleAndSeesZerosBeforeTheSignal) {
  DecimationState filter = designed16k();
  std::vector<float> block(1000, 0.0f);
  // A single impulse reads the filter back one tap per output: output 0 gets the centre tap,
  // 0.125, giving 125.5. Output 10 is centred on sample 80 and reaches back only to sample 40.
  block[0] = 1000.0f;
  const std::vector<float> out = run(filter, block, 20, 800, FilterMode::First);
  EXPECT_FLOAT_EQ(out[0], 1000.0f * 0.125f + 0.5f);
  // Output 1 is centred on sample 8: the impulse meets the tap 8 off centre.
  EXPECT_FLOAT_EQ(out[1], 1000.0f * filter.halfFilter[8] +
                              (filter.halfFilter[8] * 1000.0f >= 0 ? 0.5f : -0.5f));
  // Beyond the filter's reach the output is the rounding offset alone.
  EXPECT_FLOAT_EQ(out[10], 0.5f);
}

TEST(FilterAndDecimate, BlocksJoinWithoutSeams) {
  std::vector<float> signal(6400);
  for (size_t i = 0; i < signal.size(); ++i) {
    signal[i] = static_cast<float>(((i * 7919) % 2001) - 1000);
  }
  // The advance is a multiple of the factor, 2880 = 360 * 8, so the second block starts exactly on
  // the output grid. The 440 extra samples give the first block's last outputs their look-ahead.
  const int advance = 2880;
  const int blockLength = 3320;
  DecimationState whole = designed16k();
  const std::vector<float> reference = run(whole, signal, 600, 6400, FilterMode::First);

  DecimationState split = designed16k();
  const std::vector<float> first(signal.begin(), signal.begin() + blockLength);
  const std::vector<float> second(signal.begin() + advance, signal.begin() + advance + blockLength);
  const std::vector<float> out1 = run(split, first, advance / kFactor, advance, FilterMode::First);
  // Output 0 here is centred on sample 2880 and needs samples 2840 to 2879, which are not in this
  // block and must come from the history left by the first call.
  const std::vector<float> out2 = run(split, second, 200, advance, FilterMode::Middle);
  for (int m = 0; m < advance / kFactor; ++m) {
    EXPECT_EQ(out1[static_cast<size_t>(m)], reference[static_cast<size_t>(m)]) << m;
  }
  for (int m = 0; m < 200; ++m) {
    EXPECT_EQ(out2[static_cast<size_t>(m)], reference[static_cast<size_t>(m + advance / kFactor)])
        << m;
  }
}

TEST(FilterAndDecimate, LastBlockDrainsWithZerosAfterTheLastInputUsed) {
  DecimationState filter = designed16k();
  const std::vector<float> block(800, 1000.0f);
  // 50 regular outputs use inputs up to 41 + 400; the drain adds (800 - 400) / 8.
  std::vector<float> out(400, -99.0f);
  int requested = 50;
  filterAndDecimate(filter, block.data(), 800, out.data(), 400, requested, 800, kHalf, kFactor,
                    FilterMode::First);
  // The 40 samples of history match the block's constant, so the regular outputs see no step at
  // the start.
  filter.history.assign(kHalf - 1, 1000.0f);
  requested = 50;
  filterAndDecimate(filter, block.data(), 800, out.data(), 400, requested, 800, kHalf, kFactor,
                    FilterMode::Last);
  EXPECT_EQ(requested, 100);
  EXPECT_NEAR(out[49], 1000.5f, 1.0f);
  EXPECT_FLOAT_EQ(out[99], 0.5f);  // the last drained outputs see only zeros
  EXPECT_EQ(out[100], -99.0f);
}

TEST(FilterAndDecimate, ANegativeRequestDrainsWithinTheBuffer) {
  DecimationState filter = designed16k();
  const std::vector<float> block(800, 1000.0f);
  std::vector<float> out(60, -99.0f);
  // The buffer holds fewer values than the drain would produce, so the count handed back is
  // limited by the capacity.
  int requested = -3;
  filterAndDecimate(filter, block.data(), 800, out.data(), 60, requested, 800, kHalf, kFactor,
                    FilterMode::Last);
  EXPECT_EQ(requested, 60);  // 100 drain outputs would not fit
}

TEST(DecimateBlock, RefusesEmptyWork) {
  TrackerState state;
  state.firstBlock = true;
  std::vector<float> block(100, 0.0f);
  int requested = 10;
  EXPECT_EQ(decimateBlock(state, block.data(), 0, 100, kRate, requested, kFactor, true), nullptr);
  EXPECT_EQ(decimateBlock(state, block.data(), 100, 100, kRate, requested, 0, true), nullptr);
  requested = 0;
  EXPECT_EQ(decimateBlock(state, block.data(), 100, 100, kRate, requested, kFactor, true), nullptr);
  requested = 10;
  // With factor 1 there is nothing to decimate and the caller's own pointer comes back, so the
  // result lives only as long as the input block.
  EXPECT_EQ(decimateBlock(state, block.data(), 100, 100, kRate, requested, 1, true), block.data());
}

}  // namespace
}  // namespace mediacore::pitch
