// The front end's features over the noise floor: the same sound gives the
// same features at any level, and digital silence lies on the floor the
// decoders that compute their own features get as noise.
#include "speech/front_end.h"

#include <gtest/gtest.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recognition_env.h"
#include "speech/resample.h"
#include "takes.h"

namespace {

using namespace speech;
using namespace speech_test;

// The front end of a decoder set up as the engine's grammar decoder is.
class FrontEndTest : public testing::Test {
 protected:
  void SetUp() override {
    err_set_logfp(nullptr);
    std::string model = DefaultEngineConfig(ENGINE_SOURCE_DIR "/data/recognizers").acousticModel;
    config_ =
        cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.c_str(), "-cmn", "batch",
                    "-remove_noise", "no", "-remove_silence", "no", "-dict", "/dev/null", nullptr);
    ASSERT_NE(config_, nullptr);
    decoder_ = ps_init(config_);  // reads the model's feature parameters into the configuration
    ASSERT_NE(decoder_, nullptr);
    frontEnd_ = FrontEnd::Of(ps_get_config(decoder_));
    ASSERT_NE(frontEnd_, nullptr);
  }
  void TearDown() override {
    frontEnd_.reset();
    if (decoder_ != nullptr) ps_free(decoder_);
    if (config_ != nullptr) cmd_ln_free_r(config_);
  }

  cmd_ln_t* config_ = nullptr;
  ps_decoder_t* decoder_ = nullptr;
  std::unique_ptr<FrontEnd> frontEnd_;
};

// The largest difference between two takes' cepstra, energy (the first)
// aside, which follows the level until the decoder normalises it.
double LargestDifference(const Features& a, const Features& b, size_t width) {
  double largest = 0;
  for (int32 frame = 0; frame < std::min(a.frames, b.frames); ++frame)
    for (size_t k = 1; k < width; ++k)
      largest = std::max(largest, double(std::abs(a.rows[frame][k] - b.rows[frame][k])));
  return largest;
}

// A clean take whose weak onset follows digital quiet: 12 dB quieter or
// louder, its features over the floor hardly move (the quieter take's own
// rounding aside), where white noise drawn into the samples moves some quiet
// frame's by 0.8 to 3.4.
TEST_F(FrontEndTest, TheSameSoundOverTheFloorAtEveryLevel) {
  TempFolder folder;
  Take take = SpeakTake({"path", "en-gb"}, folder);
  ASSERT_FALSE(take.samples.empty());
  std::vector<int16_t> samples = AtPeak(Resample(take.samples, take.rate, 16000), 8000);
  const size_t width = frontEnd_->Width();
  Features base;
  ASSERT_TRUE(frontEnd_->ComputeOverFloor(samples, base));
  ASSERT_GT(base.frames, 50);
  for (double db : {-12.0, 12.0}) {
    Features other;
    ASSERT_TRUE(frontEnd_->ComputeOverFloor(AtLevel(samples, db), other));
    ASSERT_EQ(other.frames, base.frames);
    EXPECT_LT(LargestDifference(base, other, width), 0.5) << db << " dB";
  }
}

// Digital silence but for one click: its frames lie on the floor the
// decoders that compute their own features get from the same noise drawn
// into the samples. Each frame's cepstra move with that noise's rounding to
// samples (by up to 1.2 here); their mean over the quiet frames does not.
TEST_F(FrontEndTest, DigitalSilenceLiesOnTheFloor) {
  std::vector<int16_t> samples(16000, 0);
  samples[8000] = 8000;
  Features floored, dithered;
  ASSERT_TRUE(frontEnd_->ComputeOverFloor(samples, floored));
  std::vector<int16_t> noisy = samples;
  AddDither(noisy);
  ASSERT_TRUE(frontEnd_->Compute(noisy, dithered));
  ASSERT_EQ(floored.frames, dithered.frames);
  constexpr int32 kQuiet = 40;  // well before the click
  for (size_t k = 0; k < frontEnd_->Width(); ++k) {
    double apart = 0;
    for (int32 frame = 0; frame < kQuiet; ++frame) {
      ASSERT_TRUE(std::isfinite(floored.rows[frame][k]));
      apart += floored.rows[frame][k] - dithered.rows[frame][k];
    }
    EXPECT_NEAR(apart / kQuiet, 0.0, 0.25) << "cepstrum " << k;
  }
}

}  // namespace
