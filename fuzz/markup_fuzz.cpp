// The spoken text as the voice reads it (plain text, phonemes between
// slashes, markup), and phoneme symbols.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "speech/voice/markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  speech::TranslateSpokenText(fuzz::Units({data, size}));
  speech::EscapeForMarkup(fuzz::Units({data, size}));
  speech::PhonemesOfSymbols(fuzz::Text(data, size));
  return 0;
}
