// The phones' verdict: how far each competing phone beats a phone of the
// alignment, weighed per competitor, and the contests it is read from.
#include "speech/phone_verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace speech;

// Sorted by phone, as the trainer prints it: the shared weights first.
constexpr ContestWeight kTable[] = {
    {"", "IH", 0.1}, {"", "S", 0.5}, {"IY", "IH", 0.4}, {"IY", "Y", -0.2}, {"L", "R", 0.3},
};

TEST(PhoneVerdict, WeighsOnlyTheCompetitorsThatBeatThePhone) {
  struct Case {
    const char* phone;
    std::vector<PhoneContest> contests;
    double verdict;
  };
  const Case cases[] = {
      {"IY", {}, 0},
      {"IY", {{"IH", 2}, {"S", 0}, {"Y", 3}}, 0},             // beats or ties every one
      {"IY", {{"IH", -1}, {"S", 1}}, -(0.1 + 0.4)},           // shared and its own weight
      {"IY", {{"IH", 1}, {"S", -2}, {"Y", -1}}, -1.0 + 0.2},  // its own weight may forgive
      {"L", {{"IH", -1}, {"R", -2}}, -0.1 - 0.6},             // another phone's own weights
      {"AA", {{"IH", -1}, {"R", -2}, {"AO", -5}}, -0.1},      // only the shared ones
      {"", {{"IH", -1}}, 0},                                  // no phone, no verdict
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phone) + " against " + std::to_string(c.contests.size()));
    EXPECT_NEAR(Verdict(c.phone, c.contests, kTable), c.verdict, 1e-12);
  }
}

// Each aligned phone against every phone fitted over its frames, per frame,
// the phone itself left out; a fit that is none at all loses by as much as
// any can, and the phone's score is what the verdict leaves it.
TEST(PhoneVerdict, ContestsArePerFrameAgainstEveryOtherPhone) {
  const double none = -std::numeric_limits<double>::infinity();
  std::vector<TimedPhone> aligned{{"SIL", 0, 4, 0, 0}, {"IY", 5, 14, 0, 0}, {"SIL", 15, 20, 0, 0}};
  std::vector<SegmentFit> fits{{-30, -20, "IH"}};
  std::vector<EachFit> each{{{"IH", -20}, {"IY", -30}, {"S", -80}, {"Y", none}}};
  std::vector<PhoneScore> scores = ScorePhones(aligned, fits, &each);
  ASSERT_EQ(scores.size(), 1u);
  const std::vector<PhoneContest>& contests = scores[0].contests;
  ASSERT_EQ(contests.size(), 3u);
  EXPECT_EQ(contests[0].phone, "IH");
  EXPECT_DOUBLE_EQ(contests[0].logRatio, -1.0);
  EXPECT_EQ(contests[1].phone, "S");
  EXPECT_DOUBLE_EQ(contests[1].logRatio, 5.0);
  EXPECT_EQ(contests[2].phone, "Y");
  EXPECT_GT(contests[2].logRatio, 10.0);
  EXPECT_TRUE(std::isfinite(contests[2].logRatio));
  EXPECT_DOUBLE_EQ(scores[0].verdict, Verdict("IY", contests));
  // Without every phone's fit there are no contests and no verdict.
  std::vector<PhoneScore> alone = ScorePhones(aligned, fits);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_TRUE(alone[0].contests.empty());
  EXPECT_EQ(alone[0].verdict, 0.0);
  EXPECT_DOUBLE_EQ(scores[0].against - scores[0].verdict, alone[0].against);
}

}  // namespace
