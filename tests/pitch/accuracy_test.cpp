// Accuracy on takes whose F0 is known by construction. The figures are
// printed for the record; the bounds only catch a tracker that has broken,
// they are not tuning targets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "mediacore/pitch/pitch.h"
#include "plot_settings.h"
#include "signals.h"
#include "tests/test_names.h"

namespace mediacore {
namespace {

// On a voiced take each scored frame adds to either voicedAsUnvoiced or bothVoiced, and
// grossErrors is a subset of bothVoiced. The rates return 0 when their divisor is 0, so a run
// without frames looks perfect; the tests check the frame count first for that reason.
struct Scores {
  int frames = 0;
  int voicedAsUnvoiced = 0;
  int unvoicedAsVoiced = 0;
  int bothVoiced = 0;
  int grossErrors = 0;      // off by more than 20 %
  double fineErrorSum = 0;  // relative error of the frames within 20 %
  double grossRate() const {
    return bothVoiced ? static_cast<double>(grossErrors) / bothVoiced : 0;
  }
  double fineError() const {
    const int fine = bothVoiced - grossErrors;
    return fine ? fineErrorSum / fine : 0;
  }
  double missRate() const { return frames ? static_cast<double>(voicedAsUnvoiced) / frames : 0; }
  double falseRate() const { return frames ? static_cast<double>(unvoicedAsVoiced) / frames : 0; }
};

// Scores every frame but the first two and the last two, whose windows reach
// past the take's edges.
Scores score(const std::vector<int16_t>& samples, const pitch_test::Voice* voice, int rate) {
  // A null voice marks a take without any true pitch, where each positive F0 is a false detection
  // and no pitch error is computed.
  PitchRequest request = pitch_test::plotRequest(samples, rate);
  Scores s;
  // A failed run returns empty scores, which the callers' frame count assertion turns into a test
  // failure.
  if (trackPitch(request) != 1) return s;
  for (int i = 2; i + 2 < request.frameCount; ++i) {
    ++s.frames;
    const float f0 = request.f0Hz[i];
    if (voice == nullptr) {
      if (f0 > 0.0f) ++s.unvoicedAsVoiced;
      continue;
    }
    if (f0 <= 0.0f) {
      ++s.voicedAsUnvoiced;
      continue;
    }
    // F0 at the middle of the frame's correlation window.
    const double step = std::round(0.01 * rate);
    const double window = std::round(0.0075 * rate);
    // At 16 kHz the step is 160 and the window 120 samples, so frame 10 is compared with the F0 at
    // (1600 + 60) / 16000 = 0.10375 s. For gliding takes this half-window shift matters.
    const double truth = pitch_test::f0At(*voice, (i * step + window / 2) / rate);
    ++s.bothVoiced;
    const double error = std::fabs(f0 - truth) / truth;
    // The error is relative to the true F0, so an octave slip from 200 to 100 Hz scores 0.5 and is
    // gross. Gross errors stay out of the fine sum, where a few of them would swamp the average.
    if (error > 0.2) {
      ++s.grossErrors;
    } else {
      s.fineErrorSum += error;
    }
  }
  releasePitchOutputs(request);
  return s;
}

struct VoicedCase {
  double startHz;
  double endHz;
  double snrDb;
  int rate = 16000;
};

class VoicedAccuracy : public testing::TestWithParam<VoicedCase> {};

TEST_P(VoicedAccuracy, FollowsTheConstructedF0) {
  const VoicedCase vc = GetParam();
  pitch_test::Voice voice;
  voice.startHz = vc.startHz;
  voice.endHz = vc.endHz;
  voice.snrDb = vc.snrDb;
  // At a 10 ms step this is about 150 frames, which leaves room above the required 100 after the
  // edges are dropped.
  voice.seconds = 1.5;
  const Scores s = score(pitch_test::voicedTake(voice, vc.rate), &voice, vc.rate);
  std::printf(
      "[accuracy] %5d Hz rate %5.0f-%5.0f Hz snr %4.1f dB: frames %3d  gross %5.1f %%  fine %5.2f "
      "%%  V->U %5.1f %%\n",
      vc.rate, vc.startHz, vc.endHz, vc.snrDb, s.frames, 100.0 * s.grossRate(),
      100.0 * s.fineError(), 100.0 * s.missRate());
  ASSERT_GT(s.frames, 100);
  EXPECT_LE(s.grossRate(), 0.05);
  // The gross rate is taken only over frames found voiced, so a tracker that gave up on difficult
  // frames could still score well there. This bound catches that.
  EXPECT_LE(s.missRate(), 0.10);
  EXPECT_LE(s.fineError(), 0.02);
}

INSTANTIATE_TEST_SUITE_P(
    Takes, VoicedAccuracy,
    testing::Values(VoicedCase{80, 80, 0}, VoicedCase{120, 120, 0}, VoicedCase{200, 200, 0},
                    VoicedCase{300, 300, 0}, VoicedCase{400, 400, 0}, VoicedCase{100, 250, 0},
                    VoicedCase{350, 150, 0}, VoicedCase{80, 400, 0}, VoicedCase{80, 80, 20},
                    VoicedCase{120, 120, 20}, VoicedCase{200, 200, 20}, VoicedCase{300, 300, 20},
                    VoicedCase{400, 400, 20}, VoicedCase{100, 250, 20}, VoicedCase{350, 150, 20},
                    VoicedCase{80, 400, 20}, VoicedCase{120, 120, 20, 8000},
                    VoicedCase{100, 300, 20, 8000}, VoicedCase{120, 120, 20, 44100},
                    VoicedCase{100, 300, 20, 44100}),
    [](const auto& info) {
      // The rate belongs in the name because some cases differ in nothing else, such as 120 Hz at
      // 20 dB, and test names must be unique.
      const auto& c = info.param;
      return test_names::Number(c.startHz) + "To" + test_names::Number(c.endHz) + "HzSnr" +
             test_names::Number(c.snrDb) + "At" + test_names::Number(c.rate);
    });

TEST(UnvoicedAccuracy, SilenceAndNoiseStayUnvoiced) {
  const Scores silence = score(std::vector<int16_t>(24000, 0), nullptr, 16000);
  const Scores noise = score(pitch_test::whiteNoise(1.5, 16000, 3000.0, 7), nullptr, 16000);
  std::printf("[accuracy] silence: U->V %5.1f %%; white noise: U->V %5.1f %% of %d frames\n",
              100.0 * silence.falseRate(), 100.0 * noise.falseRate(), noise.frames);
  ASSERT_GT(silence.frames, 100);
  // Digital silence allows no false detection at all, while noise can correlate by chance and gets
  // a 10 % allowance.
  EXPECT_EQ(silence.unvoicedAsVoiced, 0);
  EXPECT_LE(noise.falseRate(), 0.10);
}

}  // namespace
}  // namespace mediacore
