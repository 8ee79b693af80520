// The phone scores, their combination into the phrase's confidence, and the
// stretch of a take that holds its sound.
#include "speech/phone_score.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace speech;

TimedPhone Phone(const char* symbol, int start, int end, double acoustic, uint32_t word = 0) {
  return TimedPhone{symbol, start, end, acoustic, word};
}

// Each phone is measured against the rivals' score over its own frames, per
// frame; the rival covering most of them is what was heard instead.
TEST(PhoneScore, RatioPerFrameAgainstTheRivalsOverTheSameFrames) {
  std::vector<TimedPhone> aligned{Phone("SH", 0, 9, -20), Phone("IY", 10, 29, -100)};
  std::vector<TimedPhone> rivals{Phone("SH", 0, 9, -20), Phone("IH", 10, 24, -15),
                                 Phone("P", 25, 29, -5)};
  std::vector<PhoneScore> scores = ScorePhones(aligned, rivals);
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_DOUBLE_EQ(scores[0].logRatio, 0.0);
  EXPECT_EQ(scores[0].heardAs, "SH");
  EXPECT_DOUBLE_EQ(scores[1].logRatio, (-100.0 - (-20.0)) / 20);
  EXPECT_EQ(scores[1].heardAs, "IH");
  EXPECT_EQ(scores[1].startFrame, 10u);
  EXPECT_EQ(scores[1].frameCount, 20u);
  EXPECT_GT(scores[0].score, 0.9f);
  EXPECT_LT(scores[1].score, scores[0].score);
  // An alignment that fits better than the rivals is a perfect fit, no more.
  EXPECT_DOUBLE_EQ(ScorePhones({Phone("SH", 0, 9, 0)}, rivals)[0].logRatio, 0.0);
}

TEST(PhoneScore, OneClearlyWrongSoundPullsThePhraseDown) {
  auto phones = [](std::vector<double> ratios, std::vector<uint32_t> words) {
    std::vector<PhoneScore> scores;
    for (size_t i = 0; i < ratios.size(); ++i) {
      PhoneScore score;
      score.logRatio = ratios[i];
      score.word = words[i];
      scores.push_back(score);
    }
    return scores;
  };
  double clean = PhraseLogRatio(phones({-0.2, -0.1, -0.3, 0, -0.2}, {0, 0, 0, 1, 1}));
  double oneWrong = PhraseLogRatio(phones({-0.2, -9, -0.3, 0, -0.2}, {0, 0, 0, 1, 1}));
  double mean = (-0.2 - 9 - 0.3 - 0 - 0.2) / 5;
  EXPECT_GT(clean, -0.5);
  EXPECT_LT(oneWrong, mean - 1.0);  // far below the average of the phones
  EXPECT_GE(oneWrong, -9.0);        // and never below the worst of them
  EXPECT_GT(ConfidenceFromLogRatio(clean), 0.5f);
  EXPECT_LT(ConfidenceFromLogRatio(oneWrong), 0.5f);
  EXPECT_TRUE(std::isinf(PhraseLogRatio({})));
  EXPECT_EQ(ConfidenceFromLogRatio(PhraseLogRatio({})), 0.0f);
}

TEST(PhoneScore, ConfidenceIsMonotoneWithinZeroAndOne) {
  float previous = -1;
  for (double ratio = -20; ratio <= 0; ratio += 0.25) {
    float confidence = ConfidenceFromLogRatio(ratio);
    EXPECT_GE(confidence, previous);
    EXPECT_GE(confidence, 0.0f);
    EXPECT_LE(confidence, 1.0f);
    previous = confidence;
  }
}

// A burst between stretches of quiet, in 10-ms frames at 16 kHz: a tone
// that rises and falls four times a second like syllables, or (`steady`) a
// tone that does not.
std::vector<int16_t> Burst(size_t quietBefore, size_t loud, size_t quietAfter, double amplitude,
                           bool steady = false) {
  std::vector<int16_t> samples((quietBefore + loud + quietAfter) * 160, 0);
  for (size_t i = quietBefore * 160; i < (quietBefore + loud) * 160; ++i) {
    double t = static_cast<double>(i - quietBefore * 160) / 16000;
    double envelope = steady ? 1.0 : 0.55 - 0.45 * std::cos(2 * M_PI * 4 * t);
    samples[i] =
        static_cast<int16_t>(amplitude * envelope * std::sin(0.2 * static_cast<double>(i)));
  }
  return samples;
}

TEST(SoundSpan, TheSameSoundWhateverTheSilenceAroundItAndTheLevel) {
  struct Case {
    size_t before, after;
    double amplitude;
  };
  const Case cases[] = {
      {5, 5, 8000}, {100, 0, 8000}, {0, 100, 8000}, {60, 60, 2000}, {60, 60, 30000}};
  for (const Case& c : cases) {
    std::optional<FrameSpan> span = SoundSpan(Burst(c.before, 50, c.after, c.amplitude));
    ASSERT_TRUE(span) << c.before << "/" << c.after;
    EXPECT_EQ(span->first, c.before);
    EXPECT_EQ(span->last, c.before + 49);
  }
}

TEST(SoundSpan, NoSoundInQuietOrInASteadyTone) {
  EXPECT_FALSE(SoundSpan({}));
  EXPECT_FALSE(SoundSpan(std::vector<int16_t>(16000, 0)));
  EXPECT_FALSE(SoundSpan(Burst(10, 40, 10, 20)));  // below the floor: a microphone's hiss
  EXPECT_FALSE(SoundSpan(Burst(0, 200, 0, 8000, true)));
  EXPECT_TRUE(SoundSpan(Burst(0, 200, 0, 8000)));
}

}  // namespace
