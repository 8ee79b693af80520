// The timeline description of a prepared model, and the play window and
// text made from what it gives.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "vocalis/model/timeline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text = fuzz::Units({data, size});
  std::vector<vocalis::PhonemeEntry> timeline = vocalis::ParseTimelineText(text);
  vocalis::PlayWindowOf(timeline.data(), static_cast<int32_t>(timeline.size()), 60000);
  // What was read is written back the same.
  if (vocalis::ParseTimelineText(vocalis::TimelineText(timeline)) != timeline) __builtin_trap();
  return 0;
}
