// The phone scores, their combination into the phrase's confidence, and the
// stretch of a take that holds its sound.
#include "speech/phone_score.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "speech/score_calibration.h"

namespace {

using namespace speech;

TimedPhone Phone(const char* symbol, int start, int end, double acoustic, uint32_t word = 0) {
  return TimedPhone{symbol, start, end, acoustic, word};
}

SegmentFit Fit(double own, double best, const char* heard = "") { return {own, best, heard}; }

// Each phone is measured against the best phone over its own frames, per
// frame; pauses only separate the phones.
TEST(PhoneScore, RatioPerFrameAgainstTheBestPhoneOverTheSameFrames) {
  std::vector<TimedPhone> aligned{Phone("SIL", 0, 4, 0), Phone("SH", 5, 14, 0),
                                  Phone("IY", 15, 34, 0), Phone("SIL", 35, 40, 0)};
  std::vector<PhoneScore> scores =
      ScorePhones(aligned, {Fit(-20, -20, "SH"), Fit(-100, -20, "IH")});
  ASSERT_EQ(scores.size(), 2u);
  EXPECT_DOUBLE_EQ(scores[0].logRatio, 0.0);
  EXPECT_EQ(scores[0].heardAs, "SH");
  EXPECT_DOUBLE_EQ(scores[1].logRatio, (-100.0 - (-20.0)) / 20);
  EXPECT_EQ(scores[1].heardAs, "IH");
  EXPECT_EQ(scores[1].startFrame, 15u);
  EXPECT_EQ(scores[1].frameCount, 20u);
  EXPECT_GT(scores[0].score, 0.9f);
  EXPECT_LT(scores[1].score, scores[0].score);
  // A phone the model could not fit at all scores as low as any, not NaN.
  std::vector<PhoneScore> unfit =
      ScorePhones({Phone("IY", 0, 9, 0)}, {Fit(-std::numeric_limits<double>::infinity(), -5)});
  ASSERT_EQ(unfit.size(), 1u);
  EXPECT_TRUE(std::isfinite(unfit[0].logRatio));
  EXPECT_LT(unfit[0].logRatio, -10);
  EXPECT_LT(unfit[0].score, 0.01f);
}

// Aligned phones of 10 frames each fitting their frames `ratios` nats per
// frame worse than the best phone.
std::vector<PhoneScore> Scored(const std::vector<const char*>& symbols,
                               const std::vector<double>& ratios,
                               const std::vector<uint32_t>& words) {
  std::vector<TimedPhone> aligned;
  std::vector<SegmentFit> fits;
  for (size_t i = 0; i < ratios.size(); ++i) {
    int start = static_cast<int>(i) * 10;
    aligned.push_back(Phone(symbols[i], start, start + 9, 0, words[i]));
    fits.push_back(Fit(ratios[i] * 10, 0));
  }
  return ScorePhones(aligned, fits);
}

// A phone's log ratio `spreads` from its own fit in takes of the right word.
double FromItsFit(const char* symbol, double spreads) {
  auto fits = Calibration().phones;
  auto found = std::find_if(fits.begin(), fits.end(),
                            [&](const PhoneFit& fit) { return fit.phone == symbol; });
  const PhoneFit& fit = found != fits.end() ? *found : Calibration().otherPhone;
  return std::min(0.0, fit.mean + spreads * fit.spread);
}

// Phones as they fit in takes of the right word, then one of them four
// spreads below its own fit.
TEST(PhoneScore, OneClearlyWrongSoundPullsTheWordAndThePhraseDown) {
  struct Case {
    std::vector<const char*> symbols;
    std::vector<uint32_t> words;
    size_t wrong;
  };
  const Case cases[] = {
      {{"SH", "IY", "P"}, {0, 0, 0}, 1},
      {{"HH", "AH", "L", "OW", "W"}, {0, 0, 0, 1, 1}, 1},
      {{"V", "EH", "R", "IY"}, {0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbols.size());
    std::vector<double> typical, oneWrong;
    for (size_t i = 0; i < c.symbols.size(); ++i) {
      typical.push_back(FromItsFit(c.symbols[i], 0));
      oneWrong.push_back(FromItsFit(c.symbols[i], i == c.wrong ? -4 : 0));
    }
    std::vector<PhoneScore> clean = Scored(c.symbols, typical, c.words);
    std::vector<PhoneScore> wrongSound = Scored(c.symbols, oneWrong, c.words);
    double mean = 0, worst = 0;
    for (const PhoneScore& phone : wrongSound) {
      mean += phone.against / static_cast<double>(wrongSound.size());
      worst = std::min(worst, phone.against);
    }
    EXPECT_LT(PhraseScore(wrongSound), mean - 0.5);  // far below the average of the phones
    EXPECT_GE(PhraseScore(wrongSound), worst);       // and never below the worst of them
    float right = ConfidenceFromScore(PhraseScore(clean));
    float wrong = ConfidenceFromScore(PhraseScore(wrongSound));
    EXPECT_GT(right, 0.8f);
    EXPECT_LE(wrong, 0.5f);
    EXPECT_GT(right - wrong, 0.4f);
  }
  EXPECT_TRUE(std::isinf(PhraseScore({})));
  EXPECT_EQ(ConfidenceFromScore(PhraseScore({})), 0.0f);
}

// Phones of one word holding `frames` each, every one fitting its frames as
// it does in takes of the right word.
std::vector<PhoneScore> Lasting(const std::vector<const char*>& symbols,
                                const std::vector<int>& frames) {
  std::vector<TimedPhone> aligned;
  std::vector<SegmentFit> fits;
  for (size_t i = 0, start = 0; i < symbols.size(); start += frames[i++]) {
    int first = static_cast<int>(start);
    aligned.push_back(Phone(symbols[i], first, first + frames[i] - 1, 0));
    fits.push_back(Fit(FromItsFit(symbols[i], 0) * frames[i], 0));
  }
  return ScorePhones(aligned, fits);
}

// A phone that holds far more frames than it takes at the rate of the take's
// other phones (the rest of a longer word laid on it) counts against the
// prompt, however well it fits frame by frame; a slow take, whose phones are
// all long, and a word of one phone, which gives no rate, do not.
TEST(PhoneScore, APhoneFarLongerThanTheTakesRateAllowsCountsAgainstThePrompt) {
  struct Case {
    std::vector<const char*> symbols;
    std::vector<int> frames;
    bool overlong;
  };
  const Case cases[] = {
      {{"CH", "EH", "AH"}, {9, 13, 10}, false},   // about the usual lengths
      {{"CH", "EH", "AH"}, {9, 13, 60}, true},    // the last holds the rest of a longer word
      {{"CH", "EH", "AH"}, {18, 26, 40}, false},  // all twice as long: slow speech
      {{"CH", "EH", "AH"}, {3, 3, 25}, false},    // squeezed neighbours give no faster rate
      {{"F", "UH", "T"}, {10, 75, 3}, true},     {{"AH"}, {80}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frames));
    std::vector<PhoneScore> scores = Lasting(c.symbols, c.frames);
    double lost = 0;
    for (const PhoneScore& phone : scores) lost = std::max(lost, phone.overlong);
    if (c.overlong) {
      EXPECT_GT(lost, 1.0);
      EXPECT_LT(ConfidenceFromScore(PhraseScore(scores)), 0.5f);
    } else {
      EXPECT_EQ(lost, 0.0);
      EXPECT_GT(ConfidenceFromScore(PhraseScore(scores)), 0.8f);
    }
  }
}

// Each phone is judged against how it fits takes of the right word: the same
// log ratio is a better fit for a phone the acoustic model hears weakly than
// for one it hears well.
TEST(PhoneScore, EachPhoneIsJudgedAgainstItsOwnFit) {
  const auto& fits = Calibration().phones;
  ASSERT_FALSE(fits.empty());
  auto byMean = [](const PhoneFit& a, const PhoneFit& b) { return a.mean < b.mean; };
  std::string weak(std::min_element(fits.begin(), fits.end(), byMean)->phone);
  std::string clear(std::max_element(fits.begin(), fits.end(), byMean)->phone);
  double ratio = -3;
  std::vector<PhoneScore> scores = Scored({weak.c_str(), clear.c_str()}, {ratio, ratio}, {0, 1});
  EXPECT_DOUBLE_EQ(scores[0].logRatio, scores[1].logRatio);
  EXPECT_GT(scores[0].against, scores[1].against);
  EXPECT_GT(scores[0].score, scores[1].score);
  // A phone the table lacks is judged against all phones' fit.
  const PhoneFit& other = Calibration().otherPhone;
  EXPECT_DOUBLE_EQ(Scored({"QQ"}, {ratio}, {0})[0].against, (ratio - other.mean) / other.spread);
}

TEST(PhoneScore, ConfidenceIsMonotoneWithinZeroAndOne) {
  float previous = -1;
  for (double ratio = -20; ratio <= 5; ratio += 0.25) {
    float confidence = ConfidenceFromScore(ratio);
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

// How the noise's level goes: steady, swelling and falling evenly, as a
// crowd's babble does, its voices starting and pausing at random so that one
// stretch of it has deeper gaps than the next, or as a crowd that also
// grows quieter and louder over seconds, as its talkers come and go.
enum class Noise { Steady, Swelling, Crowd, ChangingCrowd };

// The burst under noise that goes on before, through and after it, `snrDb`
// below the burst's power. The noise under the burst is the same however much
// comes before.
std::vector<int16_t> InNoise(std::vector<int16_t> burst, size_t noiseBefore, double snrDb,
                             Noise kind) {
  double power = 0;
  size_t active = 0;
  for (int16_t s : burst) {
    if (s != 0) power += double(s) * s, ++active;
  }
  double rms = std::sqrt(power / std::max<size_t>(active, 1) / std::pow(10.0, snrDb / 10));
  std::minstd_rand random(7);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> noise(320000);
  for (double& n : noise) n = white(random);
  // The crowd's level over each 60 ms.
  std::uniform_real_distribution<double> level(0.05, 1.2);
  std::vector<double> crowd(noise.size() / 960 + 1);
  for (double& c : crowd) c = level(random);
  std::vector<int16_t> noisy(burst.size());
  const size_t start = 160000 - noiseBefore * 160;
  for (size_t i = 0; i < burst.size(); ++i) {
    double t = static_cast<double>(start + i) / 16000;
    double swell = kind == Noise::Swelling ? 0.7 + 0.4 * std::sin(2 * M_PI * 2.7 * t)
                   : kind == Noise::Crowd  ? crowd[(start + i) / 960]
                   : kind == Noise::ChangingCrowd
                       ? crowd[(start + i) / 960] * (0.75 + 0.35 * std::sin(2 * M_PI * 0.4 * t))
                       : 1.0;
    noisy[i] = static_cast<int16_t>(std::round(burst[i] + rms * swell * noise[start + i]));
  }
  return noisy;
}

// Noise around the speech does not widen its span: more noise before or
// after the same noisy speech gives about the same frames of it, inside the
// burst.
TEST(SoundSpan, TheSameSoundWhateverTheNoiseAroundIt) {
  for (double snr : {20.0, 10.0}) {
    for (Noise kind : {Noise::Steady, Noise::Swelling, Noise::Crowd, Noise::ChangingCrowd}) {
      SCOPED_TRACE(testing::Message() << snr << " dB, noise " << static_cast<int>(kind));
      std::optional<FrameSpan> base = SoundSpan(InNoise(Burst(25, 100, 25, 8000), 25, snr, kind));
      ASSERT_TRUE(base);
      EXPECT_GE(base->first, 25u);
      EXPECT_LE(base->last, 124u);
      for (auto [before, after] :
           {std::pair<size_t, size_t>{35, 25}, {75, 25}, {125, 25}, {25, 125}, {125, 125}}) {
        std::optional<FrameSpan> span =
            SoundSpan(InNoise(Burst(before, 100, after, 8000), before, snr, kind));
        ASSERT_TRUE(span) << before << "/" << after;
        // Within a frame or two: its level is measured in the noise next to it.
        auto from = [](size_t frame, size_t start) { return double(frame) - double(start); };
        EXPECT_NEAR(from(span->first, before), from(base->first, 25), 2) << before << "/" << after;
        EXPECT_NEAR(from(span->last, before), from(base->last, 25), 2) << before << "/" << after;
      }
    }
  }
}

// In noise, a burst of it well apart from the speech (a voice of the crowd)
// is not part of the sound; in quiet, a long pause between words is.
TEST(SoundSpan, AnotherVoiceApartFromTheSpeechInNoiseButEveryWordInQuiet) {
  std::vector<int16_t> take = Burst(30, 100, 130, 8000);
  std::vector<int16_t> other = Burst(30 + 100 + 70, 15, 45, 5000);
  for (size_t i = 0; i < take.size(); ++i) take[i] = static_cast<int16_t>(take[i] + other[i]);
  std::optional<FrameSpan> quiet = SoundSpan(take);
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->first, 30u);
  EXPECT_EQ(quiet->last, 214u);
  std::optional<FrameSpan> noisy = SoundSpan(InNoise(take, 30, 15, Noise::Steady));
  ASSERT_TRUE(noisy);
  EXPECT_GE(noisy->first, 30u);
  EXPECT_LE(noisy->last, 129u);
}

// The margins around the sound are the take's own quiet, reflected at the
// take's edge where it held too little (then silence), never the sound.
TEST(SoundWithMargins, TheTakesOwnQuietReflectedAtItsEdgeNeverTheSound) {
  struct Case {
    size_t before, after;                          // frames of quiet the take holds
    size_t silentFramesBefore, silentFramesAfter;  // of the margins
  };
  const size_t margin = kSoundMarginFrames;
  const Case cases[] = {{40, 40, 0, 0},
                        {12, 40, margin - 24, 0},
                        {5, 3, margin - 10, margin - 6},
                        {0, 0, margin, margin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << "/" << c.after);
    std::vector<int16_t> take((c.before + 50 + c.after) * 160);
    for (size_t i = 0; i < take.size(); ++i) {
      bool sound = i >= c.before * 160 && i < (c.before + 50) * 160;
      take[i] = static_cast<int16_t>(sound ? 1000 + i % 89 : 1 + i % 97);
    }
    std::vector<int16_t> withMargins = SoundWithMargins(take, {c.before, c.before + 49});
    ASSERT_EQ(withMargins.size(), (50 + 2 * margin) * 160);
    auto soundStart = withMargins.begin() + static_cast<ptrdiff_t>(margin * 160);
    EXPECT_TRUE(std::equal(soundStart, soundStart + 50 * 160, take.begin() + c.before * 160));
    if (c.before >= margin) {
      EXPECT_TRUE(std::equal(withMargins.begin(), soundStart,
                             take.begin() + (c.before - margin) * 160));  // the take's own
    }
    auto frameSilent = [&](size_t frame) {
      auto at = withMargins.begin() + static_cast<ptrdiff_t>(frame * 160);
      return std::all_of(at, at + 160, [](int16_t s) { return s == 0; });
    };
    for (size_t f = 0; f < margin; ++f) {
      EXPECT_EQ(frameSilent(f), f < c.silentFramesBefore) << "frame " << f;
      EXPECT_EQ(frameSilent(50 + 2 * margin - 1 - f), f < c.silentFramesAfter) << "frame -" << f;
    }
    EXPECT_TRUE(std::none_of(withMargins.begin(), soundStart, [](int16_t s) { return s >= 1000; }));
    EXPECT_TRUE(std::none_of(soundStart + 50 * 160, withMargins.end(),
                             [](int16_t s) { return s >= 1000; }));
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
