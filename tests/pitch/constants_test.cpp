/*
 * Pins down the numbers the pitch tracker derives from a sample rate and its settings, before any
 * real tracking is done. It covers block and lag geometry, the low-pass filter used for
 * decimation, the counting of broken parameter rules and the sizes of the stability analysis.
 * Where a test needs a block or a filter, setupTracker has to succeed first, because it fills the
 * state and block sizes that decimateBlock is then given.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mediacore/pitch/tracker.h"
#include "plot_settings.h"
#include "tests/test_names.h"

namespace mediacore::pitch {
namespace {

using pitch_test::plotParams;

// Several figures can be checked against each other: 16000 / 60 rounds to a longest lag of 267,
// lags 13 to 267 make 255, and 267 + 120 + 1 gives the span of 388. Eighteen steps of 160 give the
// advance of 2880, and the lookahead of 440 brings the block to 3320.
TEST(DerivedConstants, PlotSettingsAt16kHz) {
  const TrackConstants c = deriveConstants(16000.0, plotParams());
  EXPECT_EQ(c.stepSamples, 160);
  EXPECT_EQ(c.windowSamples, 120);
  EXPECT_EQ(c.shortestLag, 13);
  EXPECT_EQ(c.longestLag, 267);
  EXPECT_EQ(c.lagCount, 255);
  EXPECT_EQ(c.correlationSpan, 388);
  EXPECT_EQ(c.peakCapacity, 129);
  EXPECT_EQ(c.blockFrames, 18);
  EXPECT_EQ(c.blockLookahead, 440);
  EXPECT_EQ(c.blockAdvance, 2880);
  EXPECT_EQ(c.blockSize, 3320);
  EXPECT_EQ(c.ringLength, 150);
  EXPECT_EQ(c.decisionFrames, 50);
  EXPECT_EQ(c.forceFrames, 100);
  EXPECT_EQ(c.spectrumRecordCount, 2);
  EXPECT_EQ(c.decimationFactor, 8);
  EXPECT_FLOAT_EQ(c.jumpWeightPerSecond, 2.0f);
}

// In these cases the factor is the rate over 2000, rounded (44100 gives 22), and the filter has
// ten taps per factor plus one centre tap: 22 gives 221.
struct FilterCase {
  int rate;
  int factor;
  int taps;
};

class DecimationFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(DecimationFilter, FactorAndTapCountFollowTheRate) {
  const FilterCase fc = GetParam();
  TrackerState state;
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, fc.rate, plotParams(), sizes));
  EXPECT_EQ(state.constants.decimationFactor, fc.factor);
  std::vector<float> block(static_cast<size_t>(sizes.blockSize), 0.0f);
  int requested = 10;
  ASSERT_NE(decimateBlock(state, block.data(), sizes.blockSize, sizes.blockAdvance, fc.rate,
                          requested, fc.factor, false),
            nullptr);
  // The filter fields are read only after decimateBlock has run with this factor.
  EXPECT_EQ(state.decimation.tapCount, fc.taps);
  // The centre tap is twice the cutoff, which is half the decimated rate as a fraction of the
  // input rate: factor 8 gives 0.0625 and a tap of 0.125.
  EXPECT_FLOAT_EQ(state.decimation.halfFilter[0], 2.0f * (0.5f / static_cast<float>(fc.factor)));
}

INSTANTIATE_TEST_SUITE_P(Rates, DecimationFilter,
                         testing::Values(FilterCase{8000, 4, 41}, FilterCase{16000, 8, 81},
                                         FilterCase{44100, 22, 221}),
                         [](const auto& info) {
                           return "Rate" + test_names::Number(info.param.rate);
                         });

TEST(DecimationFilter, CentreTapIsOneEighthAt16kHz) {
  DecimationState filter;
  // The tap count must be set before the design call. Of 81 symmetric taps only the centre and one
  // side are stored, so index 40 is the outermost.
  filter.tapCount = 81;
  designLowPass(filter, 0.0625f);
  EXPECT_EQ(filter.halfFilter[0], 0.125f);
  // The taper leaves the centre alone and shrinks the outermost tap most.
  EXPECT_LT(std::fabs(filter.halfFilter[40]), 0.001f);
}

struct ParamCase {
  const char* what;
  int rate;
  int stepMs;
  int scaleHz;
  int lowestHz;
  int violations;
};

class ParameterRules : public testing::TestWithParam<ParamCase> {};

TEST_P(ParameterRules, CountsEachViolatedRule) {
  const ParamCase pc = GetParam();
  PitchRequest request;
  request.frameStepMs = pc.stepMs;
  request.f0ScaleHz = pc.scaleHz;
  request.lowestF0Hz = pc.lowestHz;
  // Checking goes on after the first broken rule, so a frame step of 0 together with a scale of 50
  // counts as 2.
  EXPECT_EQ(checkParams(makePitchParams(request), pc.rate), pc.violations) << pc.what;
}

// The steps of 99 and 101 ms lie on either side of the upper limit. For the lowest pitch, 16000 /
// 10000 is 1.6 Hz, so 1 Hz breaks the rule.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParameterRules,
    testing::Values(ParamCase{"plot settings", 16000, 10, 1000, 60, 0},
                    ParamCase{"lowest not below highest", 16000, 10, 50, 60, 1},
                    ParamCase{"highest at half the rate", 8000, 10, 4000, 60, 1},
                    ParamCase{"lowest below rate / 10000", 16000, 10, 1000, 1, 1},
                    ParamCase{"frame step above 100 ms", 16000, 101, 1000, 60, 1},
                    ParamCase{"frame step of 0", 16000, 0, 1000, 60, 1},
                    ParamCase{"frame step 99 ms is allowed", 16000, 99, 1000, 60, 0},
                    ParamCase{"two rules at once", 16000, 0, 50, 60, 2}),
    [](const auto& info) { return test_names::Identifier(info.param.what); });

TEST(ParameterRules, FixedWeightsOutOfRangeAreCounted) {
  PitchParams params = plotParams();
  params.peakFloorRatio = 0.995f;
  params.correlationWindow = 0.2f;
  params.maxCandidates = 2;
  EXPECT_EQ(checkParams(params, 16000.0), 3);
}

TEST(StabilityConstants, LpcOrderFollowsTheRateUpToOneHundred) {
  // The order is 2 plus the rate in kHz, so 16000 gives 18. At 200000 that would be 202, and the
  // cap of 100 applies.
  const std::pair<int, int> cases[] = {{8000, 10}, {16000, 18}, {48000, 50}, {200000, 100}};
  for (const auto& [rate, order] : cases) {
    StabilityState s;
    setupStability(s, rate, rate / 100, 2);
    EXPECT_EQ(s.lpcOrder, order) << rate;
  }
  StabilityState s;
  setupStability(s, 16000, 160, 2);
  // With a step of 160, the span of 320 is two steps, the offset of -80 is (320 - 480) / 2, and
  // the memory of 800 is 320 + 480.
  EXPECT_EQ(s.shortSpan, 320);
  EXPECT_EQ(s.windowLength, 480);
  EXPECT_EQ(s.windowOffset, -80);
  EXPECT_EQ(s.memoryLength, 800);
}

TEST(BlockGeometry, ACorrelationSpanLongerThanABlockIsRefused) {
  // 4 Hz at 16 kHz: a 4000-sample lag cannot fit a 0.2 s block, and the block
  // advance would be negative.
  PitchRequest request;
  request.frameStepMs = 10;
  request.f0ScaleHz = 1000;
  request.lowestF0Hz = 4;
  TrackerState state;
  BlockSizes sizes;
  // The 4000-sample lag plus the 120-sample window already exceeds the 3200 samples in 0.2 s, so
  // setup has to report failure instead of handing out sizes.
  EXPECT_FALSE(setupTracker(state, 16000.0, makePitchParams(request), sizes));
}

}  // namespace
}  // namespace mediacore::pitch
