/*
 * Adds up a phone's lost contests, each times its weight, from two runs of one sorted table: the
 * shared weights and the phone's own.
 */
#include "speech/phone_verdict.h"

#include <algorithm>

namespace speech {
namespace {

// The weights of one phone (`phone` empty: the shared ones).
std::span<const ContestWeight> WeightsOf(std::span<const ContestWeight> weights,
                                         std::string_view phone) {
  // The order looks at `phone` alone, so a phone without weights gets an empty run, which sums to
  // 0.
  auto [first, last] = std::equal_range(
      weights.begin(), weights.end(), ContestWeight{phone, {}, 0},
      [](const ContestWeight& a, const ContestWeight& b) { return a.phone < b.phone; });
  return {first, last};
}

double Weighed(std::span<const ContestWeight> weights, std::span<const PhoneContest> contests) {
  double sum = 0;
  for (const ContestWeight& weight : weights) {
    auto contest = std::find_if(contests.begin(), contests.end(), [&](const PhoneContest& c) {
      return c.phone == weight.competitor;
    });
    // At weight 2, a ratio of -0.5 adds -1, while +0.5 or a competitor without a contest adds
    // nothing.
    if (contest != contests.end() && contest->logRatio < 0)
      sum += weight.weight * contest->logRatio;
  }
  return sum;
}

}  // namespace

double Verdict(std::string_view phone, std::span<const PhoneContest> contests,
               std::span<const ContestWeight> weights) {
  // An empty phone would match the shared weights in both lookups and count them twice.
  if (phone.empty()) return 0;
  return Weighed(WeightsOf(weights, ""), contests) + Weighed(WeightsOf(weights, phone), contests);
}

}  // namespace speech
