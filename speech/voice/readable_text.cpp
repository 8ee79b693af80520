#include "speech/voice/readable_text.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "mediacore/platform/text.h"

namespace speech {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

bool InAny(std::span<const Range> ranges, char32_t cp) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// What every voice reads (the synthesiser's phoneme input is ASCII, and a
// Latin word in another script's voice is spelled, not switched).
constexpr Range kCommon[] = {
    {0x20, 0x7E},      // ASCII, without controls
    {0xA0, 0x24F},     // Latin-1, Latin Extended-A and -B
    {0x250, 0x2FF},    // IPA, spacing modifier letters
    {0x300, 0x36F},    // combining diacritical marks
    {0x1E00, 0x1EFF},  // Latin Extended Additional
    {0x2010, 0x2027},  // dashes, quotation marks, bullets, ellipsis
    {0x2030, 0x205E},  // per mille, primes, more punctuation
    {0x20A0, 0x20CF},  // currency signs
    {0x2C60, 0x2C7F},  // Latin Extended-C
    {0xA720, 0xA7FF},  // Latin Extended-D
};

constexpr Range kCyrillic[] = {
    {0x400, 0x52F}, {0x1C80, 0x1C8F}, {0x2DE0, 0x2DFF}, {0xA640, 0xA69F}};
constexpr Range kGreek[] = {{0x370, 0x3FF}, {0x1F00, 0x1FFF}};
constexpr Range kArmenian[] = {{0x530, 0x58F}, {0xFB13, 0xFB17}};
constexpr Range kHebrew[] = {{0x590, 0x5FF}, {0xFB1D, 0xFB4F}};
constexpr Range kArabic[] = {{0x600, 0x6FF},   {0x750, 0x77F},   {0x8A0, 0x8FF},
                             {0xFB50, 0xFDCF}, {0xFDF0, 0xFDFF}, {0xFE70, 0xFEFE}};
constexpr Range kDevanagari[] = {{0x900, 0x97F}, {0xA8E0, 0xA8FF}};
constexpr Range kBengali[] = {{0x980, 0x9FF}};
constexpr Range kGurmukhi[] = {{0xA00, 0xA7F}};
constexpr Range kGujarati[] = {{0xA80, 0xAFF}};
constexpr Range kOriya[] = {{0xB00, 0xB7F}};
constexpr Range kTamil[] = {{0xB80, 0xBFF}};
constexpr Range kTelugu[] = {{0xC00, 0xC7F}};
constexpr Range kKannada[] = {{0xC80, 0xCFF}};
constexpr Range kMalayalam[] = {{0xD00, 0xD7F}};
constexpr Range kSinhala[] = {{0xD80, 0xDFF}};
constexpr Range kThai[] = {{0xE00, 0xE7F}};
constexpr Range kMyanmar[] = {{0x1000, 0x109F}, {0xA9E0, 0xA9FF}, {0xAA60, 0xAA7F}};
constexpr Range kGeorgian[] = {{0x10A0, 0x10FF}, {0x1C90, 0x1CBF}, {0x2D00, 0x2D2F}};
constexpr Range kHangul[] = {
    {0x1100, 0x11FF}, {0x3130, 0x318F}, {0xA960, 0xA97F}, {0xAC00, 0xD7A3}, {0xD7B0, 0xD7FF}};
constexpr Range kEthiopic[] = {{0x1200, 0x139F}, {0x2D80, 0x2DDF}, {0xAB00, 0xAB2F}};
constexpr Range kCherokee[] = {{0x13A0, 0x13FF}, {0xAB70, 0xABBF}};
constexpr Range kHan[] = {{0x2E80, 0x2FDF}, {0x3000, 0x303F}, {0x3400, 0x4DBF},  {0x4E00, 0x9FFF},
                          {0xF900, 0xFAFF}, {0xFF01, 0xFF5E}, {0x20000, 0x2FA1F}};
constexpr Range kKana[] = {{0x3040, 0x30FF}, {0x31F0, 0x31FF}, {0xFF66, 0xFF9F}};

struct LanguageScripts {
  std::string_view language;  // as the voice's file name begins, up to '-'
  std::span<const Range> first;
  std::span<const Range> second = {};
};

// The voices whose language is written in something other than Latin; every
// other voice reads Latin only, as does a "-Latn" voice of any language.
constexpr LanguageScripts kScripts[] = {
    {"am", kEthiopic},   {"ar", kArabic},      {"as", kBengali},  {"ba", kCyrillic},
    {"be", kCyrillic},   {"bg", kCyrillic},    {"bn", kBengali},  {"bpy", kBengali},
    {"chr", kCherokee},  {"cmn", kHan},        {"cv", kCyrillic}, {"el", kGreek},
    {"fa", kArabic},     {"grc", kGreek},      {"gu", kGujarati}, {"hak", kHan},
    {"he", kHebrew},     {"hi", kDevanagari},  {"hy", kArmenian}, {"hyw", kArmenian},
    {"ja", kKana, kHan}, {"ka", kGeorgian},    {"kk", kCyrillic}, {"kn", kKannada},
    {"ko", kHangul},     {"kok", kDevanagari}, {"ky", kCyrillic}, {"mk", kCyrillic},
    {"ml", kMalayalam},  {"mr", kDevanagari},  {"my", kMyanmar},  {"ne", kDevanagari},
    {"nog", kCyrillic},  {"or", kOriya},       {"pa", kGurmukhi}, {"ru", kCyrillic},
    {"sd", kArabic},     {"shn", kMyanmar},    {"si", kSinhala},  {"sr", kCyrillic},
    {"ta", kTamil},      {"te", kTelugu},      {"th", kThai},     {"tt", kCyrillic},
    {"ug", kArabic},     {"uk", kCyrillic},    {"ur", kArabic},   {"yue", kHan},
};

// "gmw/en-US+f3" -> "en-US"
std::string_view VoiceFile(std::string_view engineVoice) {
  engineVoice = engineVoice.substr(0, engineVoice.find('+'));
  size_t slash = engineVoice.rfind('/');
  return slash == std::string_view::npos ? engineVoice : engineVoice.substr(slash + 1);
}

bool IsLatinVariant(std::string_view file) {
  for (size_t dash = file.find('-'); dash != std::string_view::npos;
       dash = file.find('-', dash + 1)) {
    std::string_view subtag = file.substr(dash + 1, file.find('-', dash + 1) - dash - 1);
    if (subtag.size() == 4 && (subtag[0] | 0x20) == 'l' && (subtag[1] | 0x20) == 'a' &&
        (subtag[2] | 0x20) == 't' && (subtag[3] | 0x20) == 'n') {
      return true;
    }
  }
  return false;
}

const LanguageScripts* ScriptsOf(std::string_view engineVoice) {
  std::string_view file = VoiceFile(engineVoice);
  if (IsLatinVariant(file)) return nullptr;
  std::string_view language = file.substr(0, file.find('-'));
  const auto* found =
      std::find_if(std::begin(kScripts), std::end(kScripts), [language](const LanguageScripts& s) {
        return s.language.size() == language.size() &&
               std::equal(language.begin(), language.end(), s.language.begin(),
                          [](char a, char b) { return (a | 0x20) == b; });
      });
  return found == std::end(kScripts) ? nullptr : found;
}

bool Readable(char32_t cp, const LanguageScripts* scripts) {
  if (InAny(kCommon, cp)) return true;
  return scripts && (InAny(scripts->first, cp) || InAny(scripts->second, cp));
}

}  // namespace

std::string ReadableByVoice(std::string_view utf8, std::string_view engineVoice) {
  const LanguageScripts* scripts = ScriptsOf(engineVoice);
  const std::u16string units = mediacore::FromUtf8(utf8);
  std::u16string kept;
  kept.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    size_t length = 1;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      length = 2;
    }
    if (Readable(cp, scripts)) {
      kept.append(units, i, length);
    } else {
      kept += u' ';
    }
    i += length - 1;
  }
  return mediacore::ToUtf8(kept);
}

}  // namespace speech
