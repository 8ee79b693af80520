// The acoustic model's phones read from its files, fitted to stretches of
// frames from a decoder's record of senone scores.
#include "speech/phone_models.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "speech/phone_score.h"

namespace {

using namespace speech;

constexpr char kModelFolder[] = "/usr/share/pocketsphinx/model/en-us/en-us";

// A record of senone scores as a decoder writes it: a text header, the
// byte-order word, then per frame the count of senones and their scores.
std::vector<char> Record(const std::vector<std::vector<int16_t>>& frames, int senones) {
  std::string header = "s3\nversion 0.1\nn_sen " + std::to_string(senones) + "\nendhdr\n";
  std::vector<char> bytes(header.begin(), header.end());
  auto append = [&](const void* data, size_t size) {
    const char* from = static_cast<const char*>(data);
    bytes.insert(bytes.end(), from, from + size);
  };
  uint32_t magic = 0x11223344;
  append(&magic, sizeof magic);
  for (const std::vector<int16_t>& frame : frames) {
    int16_t count = static_cast<int16_t>(frame.size());
    append(&count, sizeof count);
    append(frame.data(), frame.size() * sizeof(int16_t));
  }
  return bytes;
}

TEST(FrameScores, ReadsOnlyACompleteRecordOfEverySenone) {
  std::vector<char> record = Record({{0, 5, 9}, {7, 0, 3}}, 3);
  std::optional<FrameScores> scores = FrameScores::Parse(record, 3);
  ASSERT_TRUE(scores);
  EXPECT_EQ(scores->Frames(), 2u);
  EXPECT_EQ(scores->Score(0, 2), 9);
  EXPECT_EQ(scores->Score(1, 0), 7);
  EXPECT_FALSE(FrameScores::Parse(record, 4));  // another model's senones
  std::vector<char> cut(record.begin(), record.end() - 1);
  EXPECT_FALSE(FrameScores::Parse(cut, 3));
  EXPECT_FALSE(FrameScores::Parse(std::span<const char>(), 3));
  EXPECT_FALSE(FrameScores::Parse(Record({{0, 1}}, 2), 3));  // frames of only some senones
}

// The Viterbi fit of a three-state phone whose state i emits with senone i,
// each transition of probability one half, scores in nats.
TEST(FitOver, BestPathThroughTheStatesInOrder) {
  PhoneModels::Hmm hmm;
  hmm.senones = {0, 1, 2};
  hmm.stay.fill(std::log(0.5));
  hmm.next.fill(std::log(0.5));
  const double half = std::log(0.5);
  constexpr int16_t kBad = 100;
  struct Case {
    const char* name;
    std::vector<std::vector<int16_t>> frames;
    double expected;
  };
  const Case cases[] = {
      {"one frame a state", {{0, kBad, kBad}, {kBad, 0, kBad}, {kBad, kBad, 0}}, 3 * half},
      {"the middle state held",
       {{0, kBad, kBad}, {kBad, 0, kBad}, {kBad, 0, kBad}, {kBad, kBad, 0}},
       4 * half},
      // The states must follow in order: senone 2 fitting first is no help.
      {"out of order", {{kBad, kBad, 0}, {kBad, 0, kBad}, {0, kBad, kBad}}, 3 * half - 2 * kBad},
      {"fewer frames than states", {{0, kBad, kBad}, {kBad, kBad, 0}}, 2 * half},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> record = Record(c.frames, 3);
    std::optional<FrameScores> scores = FrameScores::Parse(record, 3);
    ASSERT_TRUE(scores);
    EXPECT_NEAR(FitOver(hmm, *scores, 0, c.frames.size() - 1, 1.0), c.expected, 1e-9);
  }
  std::vector<char> record = Record({{0, 0, 0}, {0, 0, 0}}, 3);
  std::optional<FrameScores> scores = FrameScores::Parse(record, 3);
  EXPECT_TRUE(std::isinf(FitOver(hmm, *scores, 1, 0, 1.0)));  // no frames
  EXPECT_TRUE(std::isinf(FitOver(hmm, *scores, 0, 2, 1.0)));  // past the last frame
}

// Every end of a stretch from one start in one pass, as FitOver fits each.
TEST(FitsFrom, EachEndAsFitOverFitsIt) {
  PhoneModels::Hmm hmm;
  hmm.senones = {0, 1, 2};
  hmm.stay = {std::log(0.6), std::log(0.7), std::log(0.5)};
  hmm.next = {std::log(0.4), std::log(0.3), std::log(0.5)};
  std::vector<std::vector<int16_t>> frames;
  for (int f = 0; f < 9; ++f)
    frames.push_back({int16_t(f * 7 % 11), int16_t(f * 5 % 13), int16_t(f * 3 % 7)});
  std::vector<char> record = Record(frames, 3);
  std::optional<FrameScores> scores = FrameScores::Parse(record, 3);
  ASSERT_TRUE(scores);
  for (size_t first = 0; first < frames.size(); ++first) {
    std::vector<double> fits = FitsFrom(hmm, *scores, first, 6, 0.5);
    ASSERT_EQ(fits.size(), std::min<size_t>(6, frames.size() - first));  // within the frames
    for (size_t k = 0; k < fits.size(); ++k)
      EXPECT_NEAR(fits[k], FitOver(hmm, *scores, first, first + k, 0.5), 1e-9) << first << "+" << k;
  }
  EXPECT_TRUE(FitsFrom(hmm, *scores, frames.size(), 6, 0.5).empty());
}

// Two phones of one-senone states (senone 0 and 1) between optional pauses
// (senone 2), over frames that each fit one of them (0 units) far better
// than the others (`far` units), and frames between the phones (-1) that
// fit both alike, tilted by `tilt` units towards the first.
struct Laying {
  std::vector<char> record;
  std::vector<SequencePhone> sequence;
};
Laying LaidOver(const std::vector<int>& sounds, int16_t far, int tilt) {
  Laying laying;
  for (int senone : {2, 0, 1, 2}) {
    PhoneModels::Hmm hmm;
    hmm.senones.fill(static_cast<uint16_t>(senone));
    hmm.stay.fill(std::log(0.5));
    hmm.next.fill(std::log(0.5));
    laying.sequence.push_back({hmm, 40, senone == 2});
  }
  std::vector<std::vector<int16_t>> frames;
  for (int sound : sounds) {
    std::vector<int16_t> frame(3, far);
    if (sound >= 0) {
      frame[static_cast<size_t>(sound)] = 0;
    } else {  // between the phones
      frame[0] = static_cast<int16_t>(10 + tilt);
      frame[1] = static_cast<int16_t>(10 - tilt);
    }
    frames.push_back(frame);
  }
  laying.record = Record(frames, 3);
  return laying;
}

double MeanFirst(const std::vector<WeightedStretch>& stretches) {
  double mean = 0;
  for (const WeightedStretch& stretch : stretches) mean += stretch.weight * stretch.first;
  return mean;
}

TEST(StretchesOf, EachPhonesLikelyStretchesWeighedByHowWellTheyFit) {
  // Pause 0..2, the first phone 3..8, the second 9..14, pause 15..16.
  Laying clear = LaidOver({2, 2, 2, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2}, 100, 0);
  std::optional<FrameScores> scores = FrameScores::Parse(clear.record, 3);
  ASSERT_TRUE(scores);
  auto laid = StretchesOf(clear.sequence, *scores, 0.1, 1.0);
  ASSERT_EQ(laid.size(), 4u);
  for (size_t i = 0; i < laid.size(); ++i) {
    double sum = 0;
    for (const WeightedStretch& stretch : laid[i]) sum += stretch.weight;
    EXPECT_NEAR(sum, 1.0, 1e-9) << i;
  }
  ASSERT_FALSE(laid[1].empty());
  ASSERT_FALSE(laid[2].empty());
  EXPECT_EQ(laid[1][0].first, 3u);
  EXPECT_EQ(laid[1][0].last, 8u);
  EXPECT_GT(laid[1][0].weight, 0.99);
  EXPECT_EQ(laid[2][0].first, 9u);
  EXPECT_EQ(laid[2][0].last, 14u);
  // A phone held to start within some frames (and another to end within
  // some) takes only such stretches.
  clear.sequence[1].firstFrom = clear.sequence[1].firstTo = 4;
  clear.sequence[2].lastFrom = 12, clear.sequence[2].lastTo = 13;
  auto held = StretchesOf(clear.sequence, *scores, 0.1, 1.0);
  ASSERT_EQ(held.size(), 4u);
  for (const WeightedStretch& stretch : held[1]) EXPECT_EQ(stretch.first, 4u);
  for (const WeightedStretch& stretch : held[2]) {
    EXPECT_GE(stretch.last, 12u);
    EXPECT_LE(stretch.last, 13u);
  }
  // More phones than frames: no way at all.
  Laying short_ = LaidOver({0}, 100, 0);
  std::optional<FrameScores> one = FrameScores::Parse(short_.record, 3);
  ASSERT_TRUE(one);
  EXPECT_TRUE(StretchesOf(short_.sequence, *one, 0.1, 1.0).empty());
}

// Four frames between the phones fit both about equally: the best way of
// laying them puts all four in the first phone when they lean to it by a
// fifth of a nat, all four in the second when they lean to it. Where the
// second phone starts, weighed, moves by less than a frame.
TEST(StretchesOf, ANearTieSharesTheWeightInsteadOfFlipping) {
  const std::vector<int> sounds{2, 2, 0, 0, 0, 0, 0, -1, -1, -1, -1, 1, 1, 1, 1, 1, 2, 2};
  double second[2];
  for (int lean : {0, 1}) {
    Laying laying = LaidOver(sounds, 100, lean == 0 ? 1 : -1);
    std::optional<FrameScores> scores = FrameScores::Parse(laying.record, 3);
    ASSERT_TRUE(scores);
    auto laid = StretchesOf(laying.sequence, *scores, 0.1, 1.0);
    ASSERT_EQ(laid.size(), 4u);
    second[lean] = MeanFirst(laid[2]);
    EXPECT_GT(second[lean], 7.5);
    EXPECT_LT(second[lean], 10.5);
  }
  EXPECT_NEAR(second[0], second[1], 1.0);
}

TEST(PhoneModels, ReadsTheInstalledModel) {
  std::optional<PhoneModels> models = PhoneModels::Load(kModelFolder);
  ASSERT_TRUE(models);
  EXPECT_FALSE(PhoneModels::Load("/nonexistent"));
  int iy = models->CiPhone("IY"), s = models->CiPhone("S"), t = models->CiPhone("T");
  ASSERT_GE(iy, 0);
  ASSERT_GE(s, 0);
  ASSERT_GE(t, 0);
  EXPECT_EQ(models->CiPhone("QQ"), -1);
  EXPECT_EQ(models->CiName(models->Silence()), "SIL");
  EXPECT_TRUE(models->IsFiller(models->Silence()));
  EXPECT_FALSE(models->IsFiller(iy));
  // "seat": IY between S and T, a triphone with senones of its own, all of IY.
  int triphone = models->Triphone(iy, s, t, WordPosition::Internal);
  ASSERT_GE(triphone, models->CiCount());
  PhoneModels::Hmm ci = models->HmmOf(iy), context = models->HmmOf(triphone);
  EXPECT_NE(ci.senones, context.senones);
  std::set<uint16_t> senones(ci.senones.begin(), ci.senones.end());
  senones.insert(context.senones.begin(), context.senones.end());
  for (uint16_t senone : senones) {
    EXPECT_LT(senone, models->SenoneCount());
    EXPECT_EQ(models->BaseOf(senone), iy);
  }
  for (int state = 0; state < kPhoneStates; ++state) {
    EXPECT_LT(context.stay[state], 0);
    EXPECT_LT(context.next[state], 0);
    EXPECT_LE(std::exp(context.stay[state]) + std::exp(context.next[state]), 1.0 + 1e-6);
  }
}

// "seat" aligned over frames whose vowel fits IH: every senone of a phone's
// own frames' sound scores best, all others far worse. The vowel is heard as
// IH and scores far below the consonants, which fit as well as any phone.
TEST(PhoneModels, AnAlignedPhoneIsMeasuredAgainstTheBestPhoneOverItsFrames) {
  std::optional<PhoneModels> models = PhoneModels::Load(kModelFolder);
  ASSERT_TRUE(models);
  struct Stretch {
    const char* aligned;
    const char* sounds;
    int frames;
  };
  const Stretch stretches[] = {
      {"SIL", "SIL", 5}, {"S", "S", 8}, {"IY", "IH", 12}, {"T", "T", 6}, {"SIL", "SIL", 5}};
  std::vector<std::vector<int16_t>> frames;
  std::vector<TimedPhone> aligned;
  for (const Stretch& stretch : stretches) {
    int sound = models->CiPhone(stretch.sounds);
    std::vector<int16_t> frame(static_cast<size_t>(models->SenoneCount()));
    for (int senone = 0; senone < models->SenoneCount(); ++senone) {
      frame[static_cast<size_t>(senone)] =
          models->BaseOf(static_cast<uint16_t>(senone)) == sound ? 0 : 60;
    }
    int start = static_cast<int>(frames.size());
    frames.insert(frames.end(), static_cast<size_t>(stretch.frames), frame);
    aligned.push_back({stretch.aligned, start, static_cast<int>(frames.size()) - 1, 0, 0});
  }
  std::vector<char> record = Record(frames, models->SenoneCount());
  std::optional<FrameScores> scores = FrameScores::Parse(record, models->SenoneCount());
  ASSERT_TRUE(scores);
  std::vector<SegmentFit> fits = FitPhones(aligned, *models, *scores, 0.1);
  ASSERT_EQ(fits.size(), 3u);
  std::vector<PhoneScore> phones = ScorePhones(aligned, fits);
  ASSERT_EQ(phones.size(), 3u);
  EXPECT_EQ(phones[0].heardAs, "S");
  EXPECT_DOUBLE_EQ(phones[0].logRatio, 0.0);
  EXPECT_EQ(phones[1].phone, "IY");
  EXPECT_EQ(phones[1].heardAs, "IH");
  EXPECT_NEAR(phones[1].logRatio, -6.0, 0.5);  // 60 units of 0.1 nats each frame
  EXPECT_EQ(phones[2].heardAs, "T");
  EXPECT_DOUBLE_EQ(phones[2].logRatio, 0.0);
  EXPECT_LT(phones[1].score, phones[0].score);
  EXPECT_LT(phones[1].score, phones[2].score);
}

// "seat" said clearly, and two best paths of the aligner: one right, one
// gone astray, giving S twelve of the vowel's frames. Every way of laying the
// phones puts the edge between S and the vowel where the sounds change, far
// from the astray path's, which is left out: S and the vowel score as with
// the right path (over the astray path's stretch alone, S would fit most of
// its frames as badly as any phone).
TEST(PhoneModels, AnAlignedPathGoneAstrayIsLeftOut) {
  std::optional<PhoneModels> models = PhoneModels::Load(kModelFolder);
  ASSERT_TRUE(models);
  const std::pair<const char*, int> sounds[] = {
      {"SIL", 5}, {"S", 8}, {"IY", 16}, {"T", 6}, {"SIL", 5}};
  std::vector<std::vector<int16_t>> frames;
  for (auto [sound, count] : sounds) {
    int ci = models->CiPhone(sound);
    std::vector<int16_t> frame(static_cast<size_t>(models->SenoneCount()));
    for (int senone = 0; senone < models->SenoneCount(); ++senone)
      frame[static_cast<size_t>(senone)] =
          models->BaseOf(static_cast<uint16_t>(senone)) == ci ? 0 : 60;
    frames.insert(frames.end(), static_cast<size_t>(count), frame);
  }
  std::vector<char> record = Record(frames, models->SenoneCount());
  std::optional<FrameScores> scores = FrameScores::Parse(record, models->SenoneCount());
  ASSERT_TRUE(scores);
  std::vector<std::vector<double>> ratios;
  for (int vowelStart : {13, 25}) {
    std::vector<TimedPhone> aligned{{"SIL", 0, 4, 0, 0},
                                    {"S", 5, vowelStart - 1, 0, 0},
                                    {"IY", vowelStart, 28, 0, 0},
                                    {"T", 29, 34, 0, 0},
                                    {"SIL", 35, 39, 0, 0}};
    std::vector<PhoneScore> phones =
        ScorePhones(aligned, FitPhones(aligned, *models, *scores, 0.1));
    ASSERT_EQ(phones.size(), 3u);
    ratios.push_back({phones[0].logRatio, phones[1].logRatio, phones[2].logRatio});
  }
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_GT(ratios[0][i], -0.5) << i;
    EXPECT_NEAR(ratios[1][i], ratios[0][i], 0.1) << i;
  }
}

}  // namespace
