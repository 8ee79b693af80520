/*
 * Checks the per-frame stability and level measures, from whole blocks of a tracker down to the
 * linear prediction, windowing and RMS steps beneath them. Synthetic 16-bit takes are converted to
 * float without rescaling and passed to the routines directly. Several tests compute one result by
 * two routes, such as split blocks against one long block or a batch against single windows, and
 * demand exact equality, so a change in rounding or in the order of operations on one route alone
 * can fail them. The others compare with values worked out by hand or fixed for silent and absent
 * windows.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/tracker.h"
#include "plot_settings.h"
#include "signals.h"
#include "tests/test_names.h"

namespace mediacore::pitch {
namespace {

using pitch_test::plotParams;

// Equal start and end frequencies give a steady pitch, and the default snrDb of 0 adds no noise.
// Values keep the 16-bit scale, peaking near 12000.
std::vector<float> voiced(double seconds, double hz = 200.0) {
  pitch_test::Voice voice;
  voice.seconds = seconds;
  voice.startHz = hz;
  voice.endHz = hz;
  const std::vector<int16_t> pcm = pitch_test::voicedTake(voice, 16000);
  return std::vector<float>(pcm.begin(), pcm.end());
}

TEST(MeasureFrames, FirstFramesOfASignalHaveNoEarlierWindow) {
  TrackerState state;
  BlockSizes sizes;
  ASSERT_TRUE(setupTracker(state, 16000.0, plotParams(), sizes));
  const std::vector<float> block = voiced(sizes.blockSize / 16000.0);
  ASSERT_TRUE(measureFrames(state, block.data(), 16000, sizes.blockSize, 18));
  const FrameMeasures& m = state.stability.measures;
  // Frame 0's window starts before the signal.
  EXPECT_FLOAT_EQ(m.spectralStability[0], 0.002f);
  // Without a window, frame 0 gets an RMS of zero and the neutral growth of 1.
  EXPECT_EQ(m.frameRms[0], 0.0f);
  EXPECT_EQ(m.rmsGrowth[0], 1.0f);
  // Frames 1 and 2 have a window but none 20 ms before it.
  for (int j : {1, 2}) {
    // At 10 ms a step, 20 ms is two frames: frame 1 would need frame -1, and frame 2 would need
    // frame 0, which has no window itself. Frame 3 is the first with a usable partner, frame 1.
    EXPECT_FLOAT_EQ(m.spectralStability[static_cast<size_t>(j)], 0.02f) << j;
    EXPECT_EQ(m.rmsGrowth[static_cast<size_t>(j)], 1.0f) << j;
    EXPECT_GT(m.frameRms[static_cast<size_t>(j)], 0.0f) << j;
  }
  // From frame 3 on, a steady vowel compares as nearly identical.
  for (int j = 3; j < 18; ++j) {
    EXPECT_GT(m.spectralStability[static_cast<size_t>(j)], 0.5f) << j;
    EXPECT_LE(m.spectralStability[static_cast<size_t>(j)], 1.05f) << j;
    // The level is steady, but the pulses fall at different places in each window, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(m.rmsGrowth[static_cast<size_t>(j)], 1.0f, 0.05f) << j;
  }
  releaseTracker(state);
}

// Frames just after a block boundary use the carried memory; their measures
// must equal those of the same frames inside one long block. The geometries:
// the plot's, steps over 20 ms (no spectrum records, so the earlier window
// comes from the memory too) with a block of one frame, and steps longer
// than the memory.
struct BlockGeometry {
  int rate;
  int stepMs;
  int lowestHz;
};

// One tracker takes the signal as overlapping blocks and a second takes it in a single call. The
// final block of the first must then equal the last frames of the second exactly.
TEST(MeasureFrames, LaterBlocksMatchAnalysingTheWholeSignalInOneBlock) {
  for (const BlockGeometry g :
       {BlockGeometry{16000, 10, 60}, BlockGeometry{44100, 22, 5}, BlockGeometry{44100, 23, 5},
        BlockGeometry{44100, 60, 60}, BlockGeometry{22050, 7, 60}}) {
    // The request only serves to derive the parameters, so its take is empty; the samples go
    // straight to measureFrames.
    mediacore::PitchRequest request = pitch_test::plotRequest({}, g.rate);
    request.frameStepMs = g.stepMs;
    request.lowestF0Hz = g.lowestHz;
    request.f0ScaleHz = 300;
    const PitchParams params = makePitchParams(request);
    TrackerState split;
    BlockSizes sizes;
    ASSERT_TRUE(setupTracker(split, g.rate, params, sizes)) << g.rate << " " << g.stepMs;
    const int frames = split.constants.blockFrames;
    const StabilityState& s = split.stability;
    // The last block compared is the first whose frames all have their
    // earlier window inside the whole signal.
    const int blocks = 2 + (s.shortSpan - s.windowOffset) / sizes.blockAdvance;
    // The last block starts at (blocks - 1) * blockAdvance and ends exactly here, so both trackers
    // cover the same samples.
    const int length = (blocks - 1) * sizes.blockAdvance + sizes.blockSize;
    // The extra 0.01 s, 441 samples at 44.1 kHz, keeps the take from falling short of length when
    // seconds are truncated back to a sample count.
    const std::vector<int16_t> pcm =
        pitch_test::speechLike(static_cast<double>(length) / g.rate + 0.01, g.rate);
    const std::vector<float> signal(pcm.begin(), pcm.end());
    for (int b = 0; b < blocks; ++b) {
      ASSERT_TRUE(measureFrames(split, signal.data() + b * sizes.blockAdvance, g.rate,
                                sizes.blockSize, frames));
      // Cleared once a block is measured, so that the following ones are treated as continuations
      // and not as the start of a signal.
      split.firstBlock = false;
    }
    TrackerState whole;
    ASSERT_TRUE(setupTracker(whole, g.rate, params, sizes));
    ASSERT_TRUE(measureFrames(whole, signal.data(), g.rate, length, blocks * frames));
    const FrameMeasures& last = split.stability.measures;
    const FrameMeasures& all = whole.stability.measures;
    for (int j = 0; j < frames; ++j) {
      const auto at = static_cast<size_t>(j);
      // With 2 blocks of 18 frames, frame 0 of the last block is frame 18 of the whole signal.
      const auto in = static_cast<size_t>(j + (blocks - 1) * frames);
      EXPECT_EQ(last.frameRms[at], all.frameRms[in])
          << g.rate << " Hz, " << g.stepMs << " ms, " << j;
      EXPECT_EQ(last.spectralStability[at], all.spectralStability[in])
          << g.rate << " Hz, " << g.stepMs << " ms, " << j;
      EXPECT_EQ(last.rmsGrowth[at], all.rmsGrowth[in])
          << g.rate << " Hz, " << g.stepMs << " ms, " << j;
    }
    releaseTracker(split);
    releaseTracker(whole);
  }
}

TEST(LpcAnalysis, SilenceHasAUnitAutocorrelationAndAZeroPredictor) {
  StabilityState s;
  setupStability(s, 16000, 160, 2);
  const std::vector<float> silent(480, 0.0f);
  LpcResult result;
  // The length argument is 479 for a window of 480 samples; the batch tests below likewise pass
  // one less than the window length that the RMS takes.
  ASSERT_TRUE(lpcAnalysis(s, 18, 30.0, 479, silent.data(), result));
  // Silence has no energy to normalise by, so lag zero is fixed at 1 and the other lags at 0. The
  // recursion then has nothing to predict and leaves the error at 1.
  EXPECT_EQ(result.autocorrelation[0], 1.0f);
  EXPECT_EQ(result.predictor[0], 1.0f);
  for (int i = 1; i <= 18; ++i) {
    EXPECT_EQ(result.autocorrelation[static_cast<size_t>(i)], 0.0f) << i;
    EXPECT_EQ(result.predictor[static_cast<size_t>(i)], 0.0f) << i;
  }
  EXPECT_EQ(result.error, 1.0f);
}

TEST(LpcAnalysis, RefusesOrdersAboveOneHundredAndMissingData) {
  StabilityState s;
  setupStability(s, 16000, 160, 2);
  const std::vector<float> data(480, 1.0f);
  LpcResult result;
  // The limit is inclusive: 101 is refused here and 100 is accepted below.
  EXPECT_FALSE(lpcAnalysis(s, 101, 30.0, 479, data.data(), result));
  EXPECT_FALSE(lpcAnalysis(s, 18, 30.0, 479, nullptr, result));
  EXPECT_TRUE(lpcAnalysis(s, 100, 30.0, 479, data.data(), result));
}

TEST(LpcAnalysis, StabilisationScalesTheLaggedValues) {
  StabilityState s;
  setupStability(s, 16000, 160, 2);
  const std::vector<float> data = voiced(0.03);
  LpcResult plain, stabilised;
  // A value of 0.0 leaves the lags unscaled and serves as the baseline.
  ASSERT_TRUE(lpcAnalysis(s, 18, 0.0, 479, data.data(), plain));
  ASSERT_TRUE(lpcAnalysis(s, 18, 30.0, 479, data.data(), stabilised));
  EXPECT_EQ(stabilised.autocorrelation[0], 1.0f);
  for (int i = 1; i <= 18; ++i) {
    const auto k = static_cast<size_t>(i);
    // The factor equals 1 / (1 + 10^(-30/20)). Lag zero stays 1 while the others shrink, as if lag
    // zero had been raised and everything normalised again.
    EXPECT_EQ(stabilised.autocorrelation[k], plain.autocorrelation[k] * 0.96934657f) << i;
  }
}

// Windows analysed side by side give the bits of each analysed alone, for
// voiced and silent windows at the orders of 16 and 44.1 kHz and the cap, in
// batches that fill one, part of one and several vector groups.
TEST(LpcAnalysis, ABatchGivesWhatEachAloneGives) {
  StabilityState s;
  setupStability(s, 16000, 160, 2);
  const std::vector<float> data = voiced(0.6, 130.0);
  const std::vector<float> silent(data.size(), 0.0f);
  for (int order : {18, 46, 100}) {
    for (int count : {1, 2, 5, 8, 16, 18, kAnalysisLanes}) {
      std::vector<const float*> windows;
      for (int f = 0; f < count; ++f) {
        // Windows 3, 10, 17 and so on are silent, which puts silent and voiced windows in one
        // batch. The start offsets must leave 1323 samples before the end of the 9600-sample take,
        // which holds up to f = 39.
        windows.push_back(f % 7 == 3 ? silent.data() : data.data() + 211 * f);
      }
      std::vector<LpcResult> batch(static_cast<size_t>(count));
      ASSERT_TRUE(lpcAnalysisBatch(s, order, 30.0, 1322, windows.data(), count, batch.data()));
      for (int f = 0; f < count; ++f) {
        LpcResult alone;
        ASSERT_TRUE(lpcAnalysis(s, order, 30.0, 1322, windows[static_cast<size_t>(f)], alone));
        const LpcResult& side = batch[static_cast<size_t>(f)];
        EXPECT_EQ(side.autocorrelation, alone.autocorrelation) << order << " " << count << " " << f;
        EXPECT_EQ(side.predictor, alone.predictor) << order << " " << count << " " << f;
        // Comparing bits also tells +0 from -0, which == treats as equal.
        EXPECT_EQ(std::bit_cast<uint32_t>(side.error), std::bit_cast<uint32_t>(alone.error));
      }
    }
  }
  // The RMS of a batch: the groups of eight and four and the single ones.
  for (int count : {1, 3, 4, 8, 13, kAnalysisLanes}) {
    std::vector<const float*> windows;
    for (int f = 0; f < count; ++f)
      windows.push_back(f == 2 ? silent.data() : data.data() + 97 * f);
    // An RMS cannot be negative, so a slot the batch leaves unwritten fails the comparison.
    std::vector<float> rms(static_cast<size_t>(count), -1.0f);
    windowedRmsBatch(s.hanning, s.rmsWork, windows.data(), count, 1323, rms.data());
    for (int f = 0; f < count; ++f) {
      std::vector<float> work;
      EXPECT_EQ(rms[static_cast<size_t>(f)],
                windowedRms(s.hanning, work, windows[static_cast<size_t>(f)], 1323))
          << count << " " << f;
    }
  }
}

// The analysis and the RMS of windows read together give the bits of each
// window's own analysis and RMS: fewer windows than fill the lanes, exactly
// sixteen, and more, with silent ones among them.
TEST(LpcAnalysis, WindowsAnalysedTogetherGiveWhatEachAloneGives) {
  StabilityState s;
  setupStability(s, 16000, 160, 2);
  const std::vector<float> data = voiced(0.6, 130.0);
  const std::vector<float> silent(data.size(), 0.0f);
  // These are 30 ms at 16 and 44.1 kHz.
  for (int windowLength : {480, 1323}) {
    for (int order : {18, 46, 100}) {
      for (int count : {1, 6, 7, 16, 18, kAnalysisLanes}) {
        std::vector<const float*> windows;
        for (int f = 0; f < count; ++f) {
          // The f % 3 makes the spacing uneven: windows 0, 1, 2 and 4 start at 0, 212, 424 and
          // 845.
          windows.push_back(f % 7 == 3 ? silent.data() : data.data() + 211 * f + f % 3);
        }
        std::vector<LpcResult> batch(static_cast<size_t>(count));
        std::vector<float> rms(static_cast<size_t>(count), -1.0f);
        ASSERT_TRUE(analyseWindowsBatch(s, order, 30.0, windowLength, windows.data(), count,
                                        batch.data(), rms.data()));
        for (int f = 0; f < count; ++f) {
          const float* window = windows[static_cast<size_t>(f)];
          LpcResult alone;
          // The prediction takes windowLength - 1 while the RMS takes the full windowLength;
          // analyseWindowsBatch gets the full length and has to match both.
          ASSERT_TRUE(lpcAnalysis(s, order, 30.0, windowLength - 1, window, alone));
          const LpcResult& side = batch[static_cast<size_t>(f)];
          const auto where = testing::Message()
                             << windowLength << " " << order << " " << count << " " << f;
          EXPECT_EQ(side.autocorrelation, alone.autocorrelation) << where;
          EXPECT_EQ(side.predictor, alone.predictor) << where;
          EXPECT_EQ(std::bit_cast<uint32_t>(side.error), std::bit_cast<uint32_t>(alone.error))
              << where;
          std::vector<float> work;
          EXPECT_EQ(std::bit_cast<uint32_t>(rms[static_cast<size_t>(f)]),
                    std::bit_cast<uint32_t>(windowedRms(s.hanning, work, window, windowLength)))
              << where;
        }
      }
    }
  }
}

TEST(LevinsonDurbin, FirstOrderPredictsFromTheFirstLag) {
  const float r[] = {1.0f, 0.5f};
  float a[2] = {};
  float error = 0.0f;
  levinsonDurbin(r, 1, a, error);
  EXPECT_EQ(a[0], 1.0f);
  // The single coefficient is -r1 / r0 = -0.5, and the error is 1 * (1 - 0.5 * 0.5) = 0.75.
  EXPECT_EQ(a[1], -0.5f);
  EXPECT_FLOAT_EQ(error, 0.75f);
}

TEST(LevinsonDurbin, SecondOrderSolvesTheNormalEquations) {
  const float r[] = {1.0f, 0.5f, 0.1f};
  float a[3] = {};
  float error = 0.0f;
  levinsonDurbin(r, 2, a, error);
  // r1 + a1 r0 + a2 r1 = 0 and r2 + a1 r1 + a2 r0 = 0.
  EXPECT_NEAR(r[1] + a[1] * r[0] + a[2] * r[1], 0.0f, 1e-6f);
  // By hand, order one gives a1 = -0.5 and error 0.75. The next coefficient is -(0.1 - 0.25) /
  // 0.75 = 0.2, so a1 becomes -0.5 - 0.1 = -0.6 and the error 0.75 * (1 - 0.04) = 0.72.
  EXPECT_NEAR(r[2] + a[1] * r[1] + a[2] * r[0], 0.0f, 1e-6f);
  EXPECT_NEAR(error, r[0] + a[1] * r[1] + a[2] * r[2], 1e-6f);
}

TEST(WindowedRms, IsTheRmsOfTheHanningWeightedWindow) {
  HanningCache cache;
  std::vector<float> work;
  // A constant input works only because this routine does not difference the samples; the expected
  // RMS is about 61.24.
  const std::vector<float> ones(480, 100.0f);
  // Mean of the squared Hanning window is 3/8.
  EXPECT_NEAR(windowedRms(cache, work, ones.data(), 480), 100.0f * std::sqrt(0.375f), 0.01f);
  const std::vector<float> silent(480, 0.0f);
  // Exact zero matters, since the growth test below picks its expected value by whether the
  // earlier RMS is above zero.
  EXPECT_EQ(windowedRms(cache, work, silent.data(), 480), 0.0f);
}

TEST(ApplyHanning, DifferencesReadOneSamplePastTheLength) {
  HanningCache cache;
  // Five inputs serve four outputs: the last output needs in[4]. The first is (2 - 0.5 * 1) *
  // w[0], about 1.5 * 0.1464 = 0.22.
  std::vector<float> in = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f};
  std::vector<float> out(4);
  applyHanning(cache, in.data(), out.data(), 4, 0.5);
  const float* w = hanningTable(cache, 4);
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], (in[i + 1] - 0.5f * in[i]) * w[i]) << i;
  // The table is sampled at half steps, (i + 0.5) / 4, so its first weight is not zero.
  EXPECT_FLOAT_EQ(w[0], static_cast<float>(0.5 - 0.5 * std::cos(0.5 * 6.2831854 / 4)));
}

// The levels multiply the same voiced take, so 0 yields true silence. The text labels failures and
// also supplies the name of the test instance.
struct GrowthCase {
  const char* what;
  float earlierLevel;
  float currentLevel;
};

class RmsGrowth : public testing::TestWithParam<GrowthCase> {};

TEST_P(RmsGrowth, ComparesWithTheWindowTwentyMillisecondsEarlier) {
  const GrowthCase gc = GetParam();
  StabilityState s;
  setupStability(s, 16000, 480, 0);  // no stored records: the earlier window is analysed
  std::vector<float> earlier = voiced(0.04);
  std::vector<float> current = voiced(0.04);
  for (float& x : earlier) x *= gc.earlierLevel;
  for (float& x : current) x *= gc.currentLevel;
  // Neither output can be negative, so these starting values reveal one that is not written.
  float rms = -1.0f, growth = -1.0f;
  const float stability =
      compareSpectra(s, 18, 480, earlier.data(), current.data(), false, rms, growth);
  HanningCache cache;
  std::vector<float> work;
  const float earlierRms = windowedRms(cache, work, earlier.data(), 480);
  EXPECT_EQ(rms, windowedRms(cache, work, current.data(), 480)) << gc.what;
  if (earlierRms > 0.0f) {
    // The 0.001 is added to the current RMS only. Equal levels therefore give slightly more than
    // 1, and silence after sound gives a tiny positive growth instead of zero.
    EXPECT_FLOAT_EQ(growth, (rms + 0.001f) / earlierRms) << gc.what;
  } else {
    // Nothing can be divided by a silent earlier window, so growth is fixed at 2 when sound begins
    // and at 1 when silence continues.
    EXPECT_EQ(growth, rms > 0.0f ? 2.0f : 1.0f) << gc.what;
  }
  EXPECT_GT(stability, 0.0f) << gc.what;
  EXPECT_LE(stability, 1.05f) << gc.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, RmsGrowth,
                         testing::Values(GrowthCase{"same level", 1.0f, 1.0f},
                                         GrowthCase{"silent after sound", 1.0f, 0.0f},
                                         GrowthCase{"sound after silence", 0.0f, 1.0f},
                                         GrowthCase{"both silent", 0.0f, 0.0f}),
                         [](const auto& info) { return test_names::Identifier(info.param.what); });

TEST(CompareSpectra, IdenticalWindowsAreFullyStable) {
  StabilityState s;
  setupStability(s, 16000, 480, 0);
  const std::vector<float> window = voiced(0.04);
  float rms = 0.0f, growth = 0.0f;
  EXPECT_NEAR(compareSpectra(s, 18, 480, window.data(), window.data(), false, rms, growth), 1.0f,
              1e-3f);
  // The flag marks the earlier window as absent, so null is accepted for it. The result is the
  // same 0.02 and neutral growth that frames 1 and 2 get at the start of a signal.
  EXPECT_NEAR(compareSpectra(s, 18, 480, nullptr, window.data(), true, rms, growth), 0.02f, 1e-7f);
  EXPECT_EQ(growth, 1.0f);
}

TEST(PushSpectrumRecord, KeepsTheLastAnalysesOldestFirst) {
  StabilityState s;
  // Room for two records: two steps of 160 samples are 20 ms at 16 kHz, the distance that the
  // comparison looks back.
  setupStability(s, 16000, 160, 2);
  for (int k = 1; k <= 3; ++k) {
    LpcResult analysis;
    // Each field has its own scale, so values stored in the wrong field would show. Lag 5 lies
    // within the order of 18 passed below.
    analysis.error = static_cast<float>(k);
    analysis.autocorrelation[5] = static_cast<float>(10 * k);
    pushSpectrumRecord(s, analysis, 18, static_cast<float>(100 * k));
  }
  ASSERT_EQ(s.records.size(), 2u);
  // The third push drops the first record, leaving those of k = 2 and k = 3 in that order.
  EXPECT_EQ(s.records[0].error, 2.0f);
  EXPECT_EQ(s.records[0].autocorrelation[5], 20.0f);
  EXPECT_EQ(s.records[0].rms, 200.0f);
  EXPECT_EQ(s.records[1].error, 3.0f);
}

}  // namespace
}  // namespace mediacore::pitch
