// The phones' verdict, printed by bench/recognition/train_verdict.py from
// the survey's contests of the development voices. None yet: trained on the
// phone fits as they stand, it tells more minimal pairs apart but lets more
// takes of unrelated words stand at difficulty 1 on voices it was not
// trained on (train_verdict.py --judge), so the score goes without it.
#include "speech/phone_verdict.h"

namespace speech {

std::span<const ContestWeight> ContestWeights() { return {}; }

}  // namespace speech
