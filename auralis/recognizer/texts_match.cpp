// Comparison of recognised text with the prompt: only letters and decimal
// digits count, of any script; only A-Z are folded to lower case.
#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "auralis/recognizer/recognizer.h"

namespace auralis {

namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

constexpr CodePointRange kLetterDigitRanges[] = {
#include "auralis/recognizer/letter_digit_ranges.inc"
};

bool IsLetterOrDigit(char32_t c) {
  auto after = std::upper_bound(
      std::begin(kLetterDigitRanges), std::end(kLetterDigitRanges), c,
      [](char32_t value, const CodePointRange& range) { return value < range.first; });
  return after != std::begin(kLetterDigitRanges) && c <= std::prev(after)->last;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The letters and digits of `text`, A-Z lowered. An unpaired surrogate is
// neither and is dropped.
std::u16string LettersAndDigits(const char16_t* text) {
  std::u16string kept;
  for (size_t i = 0; text[i] != u'\0'; ++i) {
    char16_t unit = text[i];
    if (IsHighSurrogate(unit) && IsLowSurrogate(text[i + 1])) {
      char32_t c = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      if (IsLetterOrDigit(c)) kept.append(text + i, 2);
      ++i;
    } else if (unit >= u'A' && unit <= u'Z') {
      kept.push_back(static_cast<char16_t>(unit - u'A' + u'a'));
    } else if (IsLetterOrDigit(unit)) {
      kept.push_back(unit);
    }
  }
  return kept;
}

}  // namespace

bool TextsMatch(const char16_t* prompt, const char16_t* candidate) {
  if (prompt == nullptr || candidate == nullptr) return false;
  try {
    return LettersAndDigits(prompt) == LettersAndDigits(candidate);
  } catch (const std::bad_alloc&) {
    return false;  // without the filtered copies there is nothing to compare
  }
}

}  // namespace auralis
