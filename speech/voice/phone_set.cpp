#include "speech/voice/phone_set.h"

#include <array>
#include <cctype>

namespace speech {
namespace {

constexpr std::array<std::string_view, kPhoneLast - kPhoneFirst + 1> kSymbols = {
    "aa", "ae", "ah", "ao", "aw", "ax", "ay", "b", "ch", "d", "dh", "eh", "er", "ey",
    "f",  "g",  "h",  "ih", "iy", "jh", "k",  "l", "m",  "n", "ng", "ow", "oy", "p",
    "r",  "s",  "sh", "t",  "th", "uh", "uw", "v", "w",  "y", "z",  "zh"};

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view PhoneSymbol(uint16_t id) {
  if (id == kPhoneSilence) return "_";
  if (id < kPhoneFirst || id > kPhoneLast) return {};
  return kSymbols[id - kPhoneFirst];
}

std::optional<uint16_t> PhoneFromSymbol(std::string_view symbol) {
  if (symbol == "_") return kPhoneSilence;
  for (size_t i = 0; i < kSymbols.size(); ++i) {
    if (SameLetters(symbol, kSymbols[i])) return static_cast<uint16_t>(kPhoneFirst + i);
  }
  return std::nullopt;
}

}  // namespace speech
