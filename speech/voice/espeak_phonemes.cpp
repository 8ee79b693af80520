#include "speech/voice/espeak_phonemes.h"

#include <array>

#include "speech/voice/phone_set.h"

namespace speech {
namespace {

struct NameToPhone {
  std::string_view name;
  std::string_view phone;
};

// English voices' phonemes. Reduced and regional variants go to the nearest
// phone of the American set; r-coloured vowels to their vowel; syllabic
// consonants to the consonant.
constexpr NameToPhone kTable[] = {
    // Pauses.
    {"_", "_"},
    {"_:", "_"},
    {"_!", "_"},
    {"_|", "_"},
    {"||", "_"},
    {"_#", "_"},
    {"_^_", "_"},
    {"%", "_"},
    // Vowels.
    {"0", "aa"},
    {"0@", "ao"},
    {"A:", "aa"},
    {"A@", "aa"},
    {"A", "aa"},
    {"aa", "ae"},
    {"a", "ae"},
    {"a#", "ax"},
    {"a2", "ax"},
    {"@", "ax"},
    {"@-", "ax"},
    {"@2", "ax"},
    {"@5", "ax"},
    {"@L", "l"},
    {"@3", "er"},
    {"3", "er"},
    {"3:", "er"},
    {"V", "ah"},
    {"VR", "ah"},
    {"aI", "ay"},
    {"aI2", "ay"},
    {"aI3", "ay"},
    {"aI@", "ay"},
    {"aU", "aw"},
    {"aU@", "aw"},
    {"E", "eh"},
    {"E2", "eh"},
    {"e", "eh"},
    {"e@", "eh"},
    {"eI", "ey"},
    {"I", "ih"},
    {"I2", "ih"},
    {"I#", "ih"},
    {"IR", "ih"},
    {"i", "iy"},
    {"i:", "iy"},
    {"i@", "iy"},
    {"i@3", "iy"},
    {"O", "ao"},
    {"O:", "ao"},
    {"O2", "ao"},
    {"O@", "ao"},
    {"o@", "ao"},
    {"OI", "oy"},
    {"oU", "ow"},
    {"oU#", "ow"},
    {"o", "ow"},
    {"U", "uh"},
    {"U@", "uh"},
    {"u:", "uw"},
    {"u", "uw"},
    {"u@", "uh"},
    // Consonants.
    {"b", "b"},
    {"tS", "ch"},
    {"d", "d"},
    {"d#", "d"},
    {"D", "dh"},
    {"dZ", "jh"},
    {"f", "f"},
    {"g", "g"},
    {"h", "h"},
    {"j", "y"},
    {"k", "k"},
    {"x", "k"},
    {"l", "l"},
    {"l-", "l"},
    {"l/2", "l"},
    {"m", "m"},
    {"m-", "m"},
    {"n", "n"},
    {"n-", "n"},
    {"N", "ng"},
    {"p", "p"},
    {"r", "r"},
    {"r-", "r"},
    {"*", "t"},
    {"s", "s"},
    {"S", "sh"},
    {"t", "t"},
    {"t#", "t"},
    {"t2", "t"},
    {"t[", "t"},
    {"?", "t"},
    {"T", "th"},
    {"v", "v"},
    {"w", "w"},
    {"w#", "w"},
    {"W", "w"},
    {"z", "z"},
    {"z#", "z"},
    {"Z", "zh"},
    {";", "y"},
    {"hw", "w"},
    {"C", "h"},
};

const NameToPhone* Find(std::string_view name) {
  for (const auto& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

uint16_t PhoneOf(const NameToPhone& row) {
  return PhoneFromSymbol(row.phone).value_or(kPhoneSilence);
}

// What the synthesiser speaks for each phone, indexed from kPhoneFirst.
constexpr std::array<std::string_view, kPhoneLast - kPhoneFirst + 1> kSpoken = {
    "A:", "a", "V", "O:", "aU", "@",  "aI", "b", "tS", "d", "D", "E",  "3:", "eI",
    "f",  "g", "h", "I",  "i:", "dZ", "k",  "l", "m",  "n", "N", "oU", "OI", "p",
    "r",  "s", "S", "t",  "T",  "U",  "u:", "v", "w",  "j", "z", "Z"};

}  // namespace

bool IsListedEspeakPhoneme(std::string_view name) { return Find(name) != nullptr; }

uint16_t PhoneFromEspeak(std::string_view name) {
  if (name.empty() || name[0] == '_' || name[0] == '|') return kPhoneSilence;
  for (size_t length = name.size(); length > 0; --length) {
    if (const NameToPhone* row = Find(name.substr(0, length))) return PhoneOf(*row);
  }
  return kPhoneSilence;
}

std::string_view EspeakFromPhone(uint16_t id) {
  if (id < kPhoneFirst || id > kPhoneLast) return {};
  return kSpoken[id - kPhoneFirst];
}

}  // namespace speech
