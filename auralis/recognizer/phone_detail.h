#pragma once
// The sounds of the latest result, for feedback per sound ("sheep: 'IY'
// heard as 'IH'"). Internal to the library: reached by linking its objects
// (the auralis_core target), not through the exports.
//
// Threads: the host's thread, like the exports.
#include <cstdint>
#include <string>
#include <vector>

namespace auralis {

struct PhoneDetail {
  std::string phone;     // the prompt's phone, a symbol of the model's phone set ("IY")
  std::string heardAs;   // the best competing phone over the same stretch ("IH", "SIL")
  std::u16string word;   // the prompt's word it belongs to, as written in the prompt
  uint32_t startMs = 0;  // from the start of the take
  uint32_t durationMs = 0;
  int score = 0;  // 0..100, on the same scale as the result's score
};

// The phones of the prompt as the result last read by asrGetResult aligned
// them, in order; empty when it did not match the prompt or held no phones.
// Cleared when the next take is recognised.
const std::vector<PhoneDetail>& LastPhoneDetail();

// The lowest-scoring of `phones`; null when there are none.
const PhoneDetail* WeakestPhone(const std::vector<PhoneDetail>& phones);

}  // namespace auralis
