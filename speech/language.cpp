/*
 * Translates between hexadecimal Windows language codes, ISO language and country names, and
 * folder names, using one constant table. For a folder name, the leading number of the code is
 * parsed, looked up by identifier, and the two names found are joined with an underscore. The
 * reverse lookup scans the same table by name and falls back to a short alias list. Table order
 * matters there: the first entry of a language is the one chosen when no country is given. No
 * state is kept between calls.
 */
#include "speech/language.h"

#include <array>
#include <string_view>

namespace speech {
namespace {

// One row of the table, used in both directions. The country is not a two-letter code throughout:
// "pap" carries "029" and the last "es" entry "419", so code that splits or measures these names
// must not assume two characters.
struct LanguageNames {
  uint32_t id;
  std::string_view language;  // ISO 639-1
  std::string_view country;   // ISO 3166-1 alpha-2
};

// Every language of the installed recognizers and of espeak-ng's voices that
// has a locale identifier, with the country of its main variety.
constexpr std::array kLanguages{
    LanguageNames{0x0401, "ar", "SA"},
    LanguageNames{0x0402, "bg", "BG"},
    LanguageNames{0x0403, "ca", "ES"},
    LanguageNames{0x0404, "zh", "TW"},
    LanguageNames{0x0405, "cs", "CZ"},
    LanguageNames{0x0406, "da", "DK"},
    LanguageNames{0x0407, "de", "DE"},
    LanguageNames{0x0408, "el", "GR"},
    LanguageNames{0x0409, "en", "US"},
    LanguageNames{0x040A, "es", "ES"},
    LanguageNames{0x040B, "fi", "FI"},
    LanguageNames{0x040C, "fr", "FR"},
    LanguageNames{0x040D, "he", "IL"},
    LanguageNames{0x040E, "hu", "HU"},
    LanguageNames{0x040F, "is", "IS"},
    LanguageNames{0x0410, "it", "IT"},
    LanguageNames{0x0411, "ja", "JP"},
    LanguageNames{0x0412, "ko", "KR"},
    LanguageNames{0x0413, "nl", "NL"},
    LanguageNames{0x0414, "nb", "NO"},
    LanguageNames{0x0415, "pl", "PL"},
    LanguageNames{0x0416, "pt", "BR"},
    LanguageNames{0x0418, "ro", "RO"},
    LanguageNames{0x0419, "ru", "RU"},
    LanguageNames{0x041A, "hr", "HR"},
    LanguageNames{0x041B, "sk", "SK"},
    LanguageNames{0x041C, "sq", "AL"},
    LanguageNames{0x041D, "sv", "SE"},
    LanguageNames{0x041E, "th", "TH"},
    LanguageNames{0x041F, "tr", "TR"},
    LanguageNames{0x0420, "ur", "PK"},
    LanguageNames{0x0421, "id", "ID"},
    LanguageNames{0x0422, "uk", "UA"},
    LanguageNames{0x0424, "sl", "SI"},
    LanguageNames{0x0425, "et", "EE"},
    LanguageNames{0x0426, "lv", "LV"},
    LanguageNames{0x0427, "lt", "LT"},
    LanguageNames{0x0429, "fa", "IR"},
    LanguageNames{0x042A, "vi", "VN"},
    LanguageNames{0x042B, "hy", "AM"},
    LanguageNames{0x042C, "az", "AZ"},
    LanguageNames{0x042D, "eu", "ES"},
    LanguageNames{0x042F, "mk", "MK"},
    LanguageNames{0x0436, "af", "ZA"},
    LanguageNames{0x0437, "ka", "GE"},
    LanguageNames{0x0439, "hi", "IN"},
    LanguageNames{0x043A, "mt", "MT"},
    LanguageNames{0x043E, "ms", "MY"},
    LanguageNames{0x043F, "kk", "KZ"},
    LanguageNames{0x0440, "ky", "KG"},
    LanguageNames{0x0441, "sw", "KE"},
    LanguageNames{0x0445, "bn", "IN"},
    LanguageNames{0x0446, "pa", "IN"},
    LanguageNames{0x0447, "gu", "IN"},
    LanguageNames{0x0449, "ta", "IN"},
    LanguageNames{0x044A, "te", "IN"},
    LanguageNames{0x044B, "kn", "IN"},
    LanguageNames{0x044C, "ml", "IN"},
    LanguageNames{0x044E, "mr", "IN"},
    LanguageNames{0x0452, "cy", "GB"},
    LanguageNames{0x0456, "gl", "ES"},
    LanguageNames{0x0461, "ne", "NP"},
    LanguageNames{0x0804, "zh", "CN"},
    LanguageNames{0x0807, "de", "CH"},
    LanguageNames{0x0809, "en", "GB"},
    LanguageNames{0x080A, "es", "MX"},
    LanguageNames{0x080C, "fr", "BE"},
    LanguageNames{0x0810, "it", "CH"},
    LanguageNames{0x0813, "nl", "BE"},
    LanguageNames{0x0816, "pt", "PT"},
    LanguageNames{0x083C, "ga", "IE"},
    LanguageNames{0x0C09, "en", "AU"},
    LanguageNames{0x0C0C, "fr", "CA"},
    LanguageNames{0x1009, "en", "CA"},
    LanguageNames{0x1409, "en", "NZ"},
    LanguageNames{0x1809, "en", "IE"},
    LanguageNames{0x1C09, "en", "ZA"},
    LanguageNames{0x4009, "en", "IN"},
    // Further languages of espeak-ng's voices that have a locale identifier;
    // languages without a two-letter code keep their three letters.
    LanguageNames{0x0423, "be", "BY"},
    LanguageNames{0x0432, "tn", "ZA"},
    LanguageNames{0x0442, "tk", "TM"},
    LanguageNames{0x0443, "uz", "UZ"},
    LanguageNames{0x0444, "tt", "RU"},
    LanguageNames{0x0448, "or", "IN"},
    LanguageNames{0x044D, "as", "IN"},
    LanguageNames{0x0455, "my", "MM"},
    LanguageNames{0x0457, "kok", "IN"},
    LanguageNames{0x045B, "si", "LK"},
    LanguageNames{0x045C, "chr", "US"},
    LanguageNames{0x045E, "am", "ET"},
    LanguageNames{0x046B, "quz", "BO"},
    LanguageNames{0x046D, "ba", "RU"},
    LanguageNames{0x046E, "lb", "LU"},
    LanguageNames{0x046F, "kl", "GL"},
    LanguageNames{0x0472, "om", "ET"},
    LanguageNames{0x0474, "gn", "PY"},
    LanguageNames{0x0475, "haw", "US"},
    LanguageNames{0x0479, "pap", "029"},
    LanguageNames{0x0480, "ug", "CN"},
    LanguageNames{0x0481, "mi", "NZ"},
    LanguageNames{0x0486, "quc", "GT"},
    LanguageNames{0x0491, "gd", "GB"},
    LanguageNames{0x0492, "ku", "IQ"},
    LanguageNames{0x0859, "sd", "PK"},
    LanguageNames{0x0C04, "zh", "HK"},
    LanguageNames{0x100C, "fr", "CH"},
    LanguageNames{0x141A, "bs", "BA"},
    LanguageNames{0x143B, "smj", "SE"},
    LanguageNames{0x281A, "sr", "RS"},
    LanguageNames{0x580A, "es", "419"},
};

// Language codes the synthesiser uses where the locale names have another.
struct LanguageAlias {
  std::string_view alias;
  std::string_view language;
  std::string_view country;  // the variety the alias stands for
};
// Each target pair has to be an entry of kLanguages. The lookup calls itself with the target, and
// finding it in the table is what ends the recursion after one step.
constexpr std::array kLanguageAliases{
    LanguageAlias{"cmn", "zh", "CN"},  // Mandarin
    LanguageAlias{"yue", "zh", "HK"},  // Cantonese
    LanguageAlias{"qu", "quz", "BO"},  // Quechua
};

// The value of a hexadecimal digit in either case, or -1 for another character. The terminating
// null also gives -1, which is what stops the parser at the end of its text.
int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// For "809;409" the value goes 8, 0x80, 0x809 and the loop stops at the semicolon. A "0x" prefix
// is not understood: "0x409" stops at the x and gives 0.
uint32_t LeadingLanguageId(const char16_t* code) {
  if (code == nullptr) return 0;
  uint64_t value = 0;
  // The length bound keeps the scan within kMaxPath units even when a run of digits, such as
  // leading zeros, does not end before that.
  for (size_t i = 0; i < mediacore::kMaxPath && HexDigit(code[i]) >= 0; ++i) {
    value = value * 16 + static_cast<uint64_t>(HexDigit(code[i]));
    // Checked after every digit, so the value is below 2^32 before each multiplication and cannot
    // overflow its 64 bits. Nine significant digits, as in "100000000", give 0 and not a truncated
    // identifier.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<uint32_t>(value);
}

// The whole identifier has to match; there is no fallback to the primary language. 0x0C07
// therefore gives false although 0x0407 and 0x0807 are both German entries.
bool LanguageIsoNames(uint32_t languageId, char16_t (&language)[mediacore::kMaxPath],
                      char16_t (&country)[mediacore::kMaxPath]) {
  // Both names are cleared before the search, so a caller that ignores the result reads empty text
  // and not leftovers in its buffers.
  language[0] = u'\0';
  country[0] = u'\0';
  for (const LanguageNames& names : kLanguages) {
    if (names.id != languageId) continue;
    mediacore::CopyText(language, names.language);
    mediacore::CopyText(country, names.country);
    return true;
  }
  return false;
}

// Matching is exact and case-sensitive. A known language with a country the table does not pair it
// with, such as "en" with "FR", ends at 0 and does not fall back to another variety.
uint32_t LanguageIdFromIsoNames(std::string_view language, std::string_view country) {
  for (const LanguageNames& names : kLanguages) {
    // An empty country accepts the first entry of the language, so moving rows changes results:
    // "zh" alone gives 0x0404 (TW) because that row stands before 0x0804 (CN).
    if (names.language == language && (country.empty() || names.country == country)) {
      return names.id;
    }
  }
  for (const LanguageAlias& alias : kLanguageAliases) {
    // The caller's country is dropped in favour of the alias's own, so "cmn" gives 0x0804 even
    // when asked for with "TW".
    if (alias.alias == language) return LanguageIdFromIsoNames(alias.language, alias.country);
  }
  return 0;
}

// Only the first identifier of a list decides: "804;409" gives "zh_CN". A null `folder` returns
// false before anything is written.
bool LanguageFolderName(const char16_t* code, char16_t* folder) {
  if (folder == nullptr) return false;
  folder[0] = u'\0';
  if (code == nullptr || code[0] == u'\0') return false;
  char16_t language[mediacore::kMaxPath];
  char16_t country[mediacore::kMaxPath];
  // Text without a leading hexadecimal digit parses to 0, which no table entry has, so it fails
  // here like an unknown identifier.
  if (!LanguageIsoNames(LeadingLanguageId(code), language, country)) return false;
  std::u16string name = std::u16string(language) + u"_" + country;
  mediacore::CopyTextOut(folder, name.c_str());
  return true;
}

}  // namespace speech
