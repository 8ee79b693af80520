#pragma once
// The verdict on one phone of the alignment from how it fares against each
// competing phone over its frames, trained on takes of minimal pairs
// (bench/recognition/train_verdict.py): losing to the one phone a learner
// says in its place (IH for IY, R for L) weighs more than losing to a phone
// that the acoustic model often prefers however well the phone is said.
#include <span>
#include <string_view>

#include "speech/phone_score.h"

namespace speech {

// How much a phone losing to a competitor by a nat per frame adds to the
// phone's score (in the spreads of its fit in takes of the right word).
// `phone` empty: for every phone, besides its own weight.
struct ContestWeight {
  std::string_view phone;
  std::string_view competitor;
  double weight = 0;
};

// The trained table.
std::span<const ContestWeight> ContestWeights();

// The verdict's part of a phone's score: the weighted sum of how far each
// competitor beats it (0 where it fits no worse than any), by the table's
// shared weights and the phone's own. 0 without contests. `weights` sorted
// by phone, as the table is printed.
double Verdict(std::string_view phone, std::span<const PhoneContest> contests,
               std::span<const ContestWeight> weights = ContestWeights());

}  // namespace speech
