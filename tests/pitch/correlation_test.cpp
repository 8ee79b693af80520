/*
 * Checks the correlation stage of the pitch tracker step by step, from window sums and correlation
 * over lags to peak picking, peak interpolation, the cap on candidates and the search over a
 * frame. Most tests feed small hand-made arrays to one function, while the last ones set up a full
 * tracker and run findCandidates on a block. Correlation arrays are indexed from a starting lag,
 * so index i stands for that lag plus i. Output variables often start with wrong values, so that a
 * result the function fails to write is noticed.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mediacore/pitch/tracker.h"
#include "plot_settings.h"
#include "signals.h"
#include "tests/test_names.h"

namespace mediacore::pitch {
namespace {

struct InterpolationCase {
  float y0, y1, y2;
  float value;
  int lagOffset;  // added to decimationFactor x coarse lag
};

class CoarseInterpolation : public testing::TestWithParam<InterpolationCase> {};

TEST_P(CoarseInterpolation, RoundsTheScaledOffsetTowardZeroAfterAddingAHalf) {
  const InterpolationCase ic = GetParam();
  float value = 0.0f;
  int offset = -99;
  interpolateCoarsePeak(ic.y0, ic.y1, ic.y2, 8, value, offset);
  EXPECT_NEAR(value, ic.value, 0.0001f);
  EXPECT_EQ(offset, ic.lagOffset);
}

// a = -0.3 and offset -0.1667: 8 x -0.1667 + 0.5 = -0.83 truncates to 0, not -1.
INSTANTIATE_TEST_SUITE_P(Cases, CoarseInterpolation,
                         testing::Values(InterpolationCase{0.4f, 0.6f, 0.2f, 0.6083f, 0},
                                         InterpolationCase{0.2f, 0.6f, 0.4f, 0.6083f, 1},
                                         InterpolationCase{0.5f, 0.5f, 0.5f, 0.5f, 0},
                                         InterpolationCase{0.1f, 0.9f, 0.9f, 1.0f, 4}),
                         [](const auto& info) {
                           const auto& c = info.param;
                           return "Y" + test_names::Number(c.y0 * 100) + "_" +
                                  test_names::Number(c.y1 * 100) + "_" +
                                  test_names::Number(c.y2 * 100);
                         });

// With the default origin of 10, index 2 of the values stands for lag 12, which is how the
// expected lags in the cases are written.
FrameCorrelation withValues(std::vector<float>& values, float best, int16_t origin = 10) {
  FrameCorrelation fc;
  fc.values = values;
  fc.bestCorrelation = best;
  fc.lagOrigin = origin;
  return fc;
}

struct PeakCase {
  const char* what;
  std::vector<float> values;
  float best;
  std::vector<int32_t> lags;
};

class PeakPicking : public testing::TestWithParam<PeakCase> {};

// The floor is a share of the frame's best correlation: with 0.3 and a best of 0.9 it is 0.27, so
// a local peak of 0.25 is dropped.
TEST_P(PeakPicking, FindsLocalMaximaAboveTheFloor) {
  const PeakCase& pc = GetParam();
  std::vector<float> values = pc.values;
  const FrameCorrelation fc = withValues(values, pc.best);
  std::vector<float> peakValues(pc.values.size());
  std::vector<int32_t> peakLags(pc.values.size());
  const int n = static_cast<int>(pc.values.size());
  const int count = pickPeaks(fc, n, 0.3f, peakValues.data(), peakLags.data(), n);
  // Only the first count entries were filled, so the rest is cut off before comparing.
  peakLags.resize(static_cast<size_t>(count));
  EXPECT_EQ(peakLags, pc.lags) << pc.what;
}

// Equal neighbours do not disqualify a point, which is why a plateau yields two lags. Values must
// also lie above the floor, so zeros with a best of 0 give nothing, although each equals its
// neighbours. With six values, index 3 is the last one examined, and a maximum at index 4 goes
// unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeakPicking,
    testing::Values(
        PeakCase{"single peak", {0, 0.2f, 0.9f, 0.3f, 0.1f, 0, 0}, 0.9f, {12}},
        PeakCase{"plateau gives adjacent peaks", {0, 0.8f, 0.8f, 0.1f, 0, 0, 0}, 0.8f, {11, 12}},
        PeakCase{
            "last interior index is not examined", {0, 0.1f, 0.2f, 0.3f, 0.9f, 0.5f}, 0.9f, {}},
        PeakCase{"index n - 3 is examined", {0, 0.1f, 0.2f, 0.9f, 0.5f, 0.4f}, 0.9f, {13}},
        PeakCase{"below the floor", {0, 0.2f, 0.25f, 0.2f, 0.9f, 0.1f, 0, 0}, 0.9f, {14}},
        PeakCase{"all negative", {-0.5f, -0.1f, -0.3f, -0.2f, -0.4f, 0}, 0.0f, {}},
        PeakCase{"all zero", {0, 0, 0, 0, 0, 0}, 0.0f, {}}),
    [](const auto& info) { return test_names::Identifier(info.param.what); });

TEST(CandidateCap, KeepsTheLargestInOrderWhenThereAreTooMany) {
  // 25 peaks with values that rise and fall with the lag.
  std::vector<float> values;
  std::vector<int32_t> lags;
  for (int k = 0; k < 25; ++k) {
    // Since 7 and 25 share no factor, k * 7 % 25 takes each value from 0 to 24 once, so there are
    // no ties and the expected order is unique.
    values.push_back(static_cast<float>((k * 7) % 25) / 25.0f);
    lags.push_back(20 + k);
  }
  int count = 25;
  // A limit of 20 leaves 19 peaks, one less than the limit. They come back largest first: the top
  // value, 24 / 25, belongs to k = 7 and so to lag 27.
  capPeaks(values.data(), lags.data(), count, 20);
  ASSERT_EQ(count, 19);
  for (int k = 0; k < 19; ++k) {
    EXPECT_FLOAT_EQ(values[static_cast<size_t>(k)], static_cast<float>(24 - k) / 25.0f);
    // Values and lags move together.
    EXPECT_EQ((lags[static_cast<size_t>(k)] - 20) * 7 % 25, 24 - k);
  }
}

// Nineteen peaks just fit under the limit of 20, so nothing may be sorted. The values rise and
// fall with the lag, so a sort by value would change the lag order and be caught.
TEST(CandidateCap, LeavesAShortListInLagOrder) {
  std::vector<float> values;
  std::vector<int32_t> lags;
  for (int k = 0; k < 19; ++k) {
    values.push_back(static_cast<float>((k * 7) % 19));
    lags.push_back(20 + k);
  }
  const std::vector<int32_t> before = lags;
  int count = 19;
  capPeaks(values.data(), lags.data(), count, 20);
  EXPECT_EQ(count, 19);
  EXPECT_EQ(lags, before);
}

// Samples are rounded to whole numbers, as in 16-bit audio. At amplitude 1 this leaves only -1, 0
// and 1.
std::vector<float> sine(int n, double period, double amplitude) {
  std::vector<float> x(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    x[static_cast<size_t>(i)] =
        static_cast<float>(std::round(amplitude * std::sin(2 * M_PI * i / period)));
  return x;
}

TEST(CorrelateAllLags, FindsThePeriodOfASine) {
  const std::vector<float> x = sine(400, 40.0, 10000.0);
  std::vector<float> scratch;
  std::vector<float> values(100);
  float highest = 0.0f;
  int lag = 0;
  // The call covers lags 10 to 109 with a 120-sample window. Lag 80 is a full repeat of the sine
  // as well, so expecting 40 also requires the shorter lag to win.
  correlateAllLags(scratch, x.data(), 120, 10, 100, values.data(), highest, lag);
  EXPECT_EQ(lag, 40);
  EXPECT_GT(highest, 0.99f);
  EXPECT_NEAR(values[30], 1.0f, 0.01f);   // lag 40
  EXPECT_NEAR(values[10], -1.0f, 0.01f);  // lag 20: opposite phase
}

TEST(CorrelateAllLags, SilenceGivesZeros) {
  const std::vector<float> x(400, 25.0f);  // constant: no energy once the mean is removed
  std::vector<float> scratch;
  // The 7.0 here, and the nonzero highest and lag below, show that the function writes its zeros
  // itself instead of leaving the outputs untouched.
  std::vector<float> values(100, 7.0f);
  float highest = 1.0f;
  int lag = 5;
  correlateAllLags(scratch, x.data(), 120, 10, 100, values.data(), highest, lag);
  EXPECT_EQ(highest, 0.0f);
  EXPECT_EQ(lag, 0);
  for (float v : values) EXPECT_EQ(v, 0.0f);
}

TEST(CorrelateAllLags, ALaggedWindowOfZerosCorrelatesToZero) {
  // Energy only in the reference window; later lags see exact zeros after the
  // mean is removed.
  std::vector<float> x(200, 0.0f);
  // Four samples of each sign make the reference mean zero. The windows from lag 20 to 59 reach no
  // further than sample 66 and hold only zeros, so their energy is zero and a plain division would
  // give 0 / 0, which is NaN.
  for (int k = 0; k < 8; ++k) x[static_cast<size_t>(k)] = k % 2 ? 100.0f : -100.0f;
  std::vector<float> scratch;
  std::vector<float> values(40);
  float highest = 0.0f;
  int lag = 0;
  correlateAllLags(scratch, x.data(), 8, 20, 40, values.data(), highest, lag);
  for (float v : values) EXPECT_FALSE(std::isnan(v));
}

TEST(CorrelateNearLags, EvaluatesSevenLagsAroundEachCentreOnly) {
  const std::vector<float> x = sine(600, 36.0, 10000.0);
  std::vector<float> scratch;
  std::vector<float> values(200, 7.0f);
  float highest = 0.0f;
  int lag = 0;
  // Seven lags around 36 are 33 to 39. Around 12 they would begin at 9, below the first lag, so
  // the run starts at 10 and still has seven entries, up to 16. The remaining entries must be
  // cleared from 7 to 0.
  const int32_t centres[] = {36, 12};
  correlateNearLags(scratch, x.data(), 120, 10, 200, centres, 2, values.data(), highest, lag);
  for (int l = 10; l < 210; ++l) {
    const bool nearPeriod = l >= 33 && l <= 39;
    const bool near12 = l >= 10 && l <= 16;  // clipped at the start lag
    const float v = values[static_cast<size_t>(l - 10)];
    if (nearPeriod || near12) {
      EXPECT_NE(v, 0.0f) << l;
    } else {
      EXPECT_EQ(v, 0.0f) << l;
    }
  }
  EXPECT_EQ(lag, 36);
  // The +10000 in the denominator barely matters for a loud frame.
  EXPECT_GT(highest, 0.99f);
}

TEST(CorrelateNearLags, WeakFramesAreDamped) {
  const std::vector<float> loud = sine(600, 40.0, 10000.0);
  // After rounding, 26 of every 40 samples are 1 or -1, so a 120-sample window has an energy of
  // only 78. Against that the constant added to the denominator weighs heavily, while the loud
  // sine has an energy near 6 billion and hardly notices it.
  const std::vector<float> faint = sine(600, 40.0, 1.0);
  std::vector<float> scratch;
  std::vector<float> values(200);
  const int32_t centres[] = {40};
  float loudBest = 0.0f, faintBest = 0.0f;
  int lag = 0;
  correlateNearLags(scratch, loud.data(), 120, 10, 200, centres, 1, values.data(), loudBest, lag);
  correlateNearLags(scratch, faint.data(), 120, 10, 200, centres, 1, values.data(), faintBest, lag);
  EXPECT_LT(faintBest, 0.8f * loudBest);
}

// The mean and the mean-removed energy of a window, summed in order in single
// precision.
WindowMoments inOrder(const float* x, int size) {
  // Single-precision addition rounds after each step, so another order of summing can change the
  // last bits. This plain loop therefore defines the expected result, order included.
  float sum = 0.0f;
  for (int k = 0; k < size; ++k) sum += x[k];
  const float mean = sum / static_cast<float>(size);
  float energy = 0.0f;
  for (int k = 0; k < size; ++k) energy += (x[k] - mean) * (x[k] - mean);
  return {mean, energy};
}

// A block's reference windows are summed several at a time; each keeps the
// bits of its in-order sums, whatever the number of windows.
TEST(WindowMoments, SideBySideAsInOrder) {
  const std::vector<int16_t> take = pitch_test::speechLike(0.3, 44100);
  const std::vector<float> x(take.begin(), take.end());
  for (const int size : {16, 120, 331}) {
    // Running through each count from 1 to 19 covers full groups of windows as well as the
    // leftovers that do not fill a group.
    for (int count = 1; count <= 19; ++count) {
      std::vector<WindowMoments> moments(static_cast<size_t>(count));
      // The offset of 7 keeps the first window away from the start of the buffer, and 441 samples
      // are one 10 ms step at 44100 Hz.
      windowMomentsAt(x.data() + 7, 441, size, count, moments.data());
      for (int f = 0; f < count; ++f) {
        const WindowMoments expected = inOrder(x.data() + 7 + f * 441, size);
        // Comparing bit patterns is stricter than comparing floats, which would accept -0 for +0.
        EXPECT_EQ(std::bit_cast<uint32_t>(moments[f].mean), std::bit_cast<uint32_t>(expected.mean))
            << count << " windows, window " << f;
        EXPECT_EQ(std::bit_cast<uint32_t>(moments[f].energy),
                  std::bit_cast<uint32_t>(expected.energy))
            << count << " windows, window " << f;
      }
    }
  }
}

TEST(FindCandidates, SilentFrameHasNoCandidatesAndNoCorrelation) {
  TrackerState state;
  const PitchParams params = pitch_test::plotParams();
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, 16000.0, params, sizes));
  const std::vector<float> block(static_cast<size_t>(sizes.blockSize), 0.0f);
  std::vector<float> values(static_cast<size_t>(state.constants.lagCount), 0.5f);
  FrameCorrelation fc;
  fc.values = values;
  fc.bestCorrelation = 0.7f;
  const WindowMoments reference = windowMoments(block.data(), state.constants.windowSamples);
  // The silent block serves as both the full-rate and the decimated signal. Even with no
  // candidates, the frame's old best correlation of 0.7 must be reset and its lag origin set, so
  // that values from an earlier frame do not linger.
  EXPECT_EQ(findCandidates(state, block.data(), block.data(), 0, 8, reference, fc, params), 0);
  EXPECT_EQ(fc.bestCorrelation, 0.0f);
  EXPECT_EQ(fc.lagOrigin, state.constants.shortestLag);
  releaseTracker(state);
}

TEST(FindCandidates, VoicedLagsKeepBothNeighboursForRefinement) {
  TrackerState state;
  const PitchParams params = pitch_test::plotParams();
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, 16000.0, params, sizes));
  // A pulse train with a long period puts peaks near the top of the lag range.
  std::vector<float> block(static_cast<size_t>(sizes.blockSize), 0.0f);
  // A spacing of 263 samples lies just below the longest lag of 267, which tests the upper limit
  // without going past it.
  for (size_t i = 0; i < block.size(); i += 263) block[i] = 20000.0f;
  int requested = 200;
  const float* decimated = decimateBlock(state, block.data(), sizes.blockSize, sizes.blockAdvance,
                                         16000, requested, 8, false);
  ASSERT_NE(decimated, nullptr);
  std::vector<float> values(static_cast<size_t>(state.constants.lagCount), 0.0f);
  FrameCorrelation fc;
  fc.values = values;
  // Eighteen is the number of frames in a block at 16 kHz. The last one starts at 17 x 160 = 2720,
  // and its correlation span of 388 still ends inside the 3320 samples.
  for (int frame = 0; frame < 18; ++frame) {
    const float* reference = block.data() + frame * state.constants.stepSamples;
    const int count =
        findCandidates(state, block.data(), decimated, frame, 8,
                       windowMoments(reference, state.constants.windowSamples), fc, params);
    for (int k = 0; k < count; ++k) {
      // Refining a peak needs the correlation one lag to either side. With lags 13 to 267 the
      // accepted range is 14 to 265, and 265 is index 252 of 255, the n - 3 limit of the peak
      // search.
      EXPECT_GE(state.peakLags[static_cast<size_t>(k)], state.constants.shortestLag + 1);
      EXPECT_LE(state.peakLags[static_cast<size_t>(k)], state.constants.longestLag - 2);
    }
  }
  releaseTracker(state);
}

}  // namespace
}  // namespace mediacore::pitch
