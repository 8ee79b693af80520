#include "speech/voice/markup.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "mediacore/platform/text.h"
#include "speech/voice/espeak_phonemes.h"
#include "speech/voice/phone_set.h"

namespace speech {
namespace {

struct Phone {
  uint16_t id;
  char stress;  // 0, '\'' or ','
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

char StressMark(char digit) { return digit == '1' ? '\'' : digit == '2' ? ',' : 0; }

// Appends the phones of one symbol ("eh1", "ng", or a lone stress digit).
bool AddSymbol(std::string_view word, std::vector<Phone>& phones) {
  char stress = 0;
  if (!word.empty() && StressMark(word.back()) != 0) {
    stress = StressMark(word.back());
    word.remove_suffix(1);
  }
  if (word.empty()) {  // a lone digit stresses the phone before it
    if (phones.empty() || stress == 0) return false;
    phones.back().stress = stress;
    return true;
  }
  std::optional<uint16_t> id = PhoneFromSymbol(word);
  if (!id) return false;
  phones.push_back({*id, stress});
  return true;
}

// Synthesiser names that would merge with the next one when written together
// ("a" + "I" reads as one diphthong) are kept apart by an unstressed mark.
bool NeedsSeparator(const std::string& written, std::string_view next) {
  if (written.empty() || next.empty()) return false;
  char last = written.back();
  return (last == 'a' && (next[0] == 'I' || next[0] == 'U' || next[0] == 'a')) ||
         (last == 't' && next[0] == 'S') || (last == 'd' && next[0] == 'Z') ||
         ((last == 'I' || last == 'U') && next[0] == '@');
}

std::string WritePhones(const std::vector<Phone>& phones) {
  std::string out;
  for (size_t i = 0; i < phones.size(); ++i) {
    std::string_view name = EspeakFromPhone(phones[i].id);
    if (phones[i].id == kPhoneSilence) name = "_";
    // A word-final "I" would be read as the vowel of "happy".
    if (name == "I" && i + 1 == phones.size()) name = "I#";
    if (phones[i].stress != 0) {
      out += phones[i].stress;
    } else if (NeedsSeparator(out, name)) {
      out += '%';
    }
    out += name;
  }
  return out;
}

// The five entities of XML, in text and attribute alike.
constexpr std::pair<std::string_view, char> kEntities[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

std::string DecodeEntities(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Plain text: brackets would open the synthesiser's phoneme input, so they go.
void AddText(std::string_view text, std::string& out) {
  for (char c : DecodeEntities(text)) out += (c == '[' || c == ']') ? ' ' : c;
}

struct PronElement {
  size_t end = 0;  // one past the element, closing tag included
  std::string symbols;
};

// The quoted value of attribute `name` inside a start tag's text.
std::optional<std::string> Attribute(std::string_view tag, std::string_view name) {
  for (size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    if (at == 0 || !IsSpace(tag[at - 1])) continue;
    size_t i = at + name.size();
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && IsSpace(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    size_t close = tag.find(tag[i], i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return DecodeEntities(tag.substr(i + 1, close - i - 1));
  }
  return std::nullopt;
}

// A pron element starting at `at` ("<pron"), or nothing when it is not one.
std::optional<PronElement> ParsePron(std::string_view text, size_t at) {
  if (text.substr(at, 5) != "<pron" || at + 5 >= text.size() || !IsSpace(text[at + 5])) {
    return std::nullopt;
  }
  size_t close = text.find('>', at);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = text.substr(at, close - at);
  std::optional<std::string> symbols = Attribute(tag, "sym");
  if (!symbols) return std::nullopt;
  PronElement element{close + 1, *symbols};
  if (!tag.empty() && tag.back() == '/') return element;
  size_t end = text.find("</pron>", close);
  if (end == std::string_view::npos) return std::nullopt;
  element.end = end + 7;
  return element;
}

}  // namespace

std::optional<std::string> PhonemesOfSymbols(std::string_view symbols) {
  std::vector<Phone> phones;
  for (std::string_view word : SplitWords(symbols)) {
    if (!AddSymbol(word, phones)) return std::nullopt;
  }
  return WritePhones(phones);
}

std::optional<std::string> TranslateSpokenText(std::u16string_view text) {
  std::string utf8 = mediacore::ToUtf8(text);
  std::string_view in = utf8;
  std::string out;
  size_t plain = 0;
  for (size_t at = in.find('<'); at != std::string_view::npos; at = in.find('<', at + 1)) {
    std::optional<PronElement> pron = ParsePron(in, at);
    if (!pron) continue;
    std::optional<std::string> phonemes = PhonemesOfSymbols(pron->symbols);
    if (!phonemes) return std::nullopt;
    AddText(in.substr(plain, at - plain), out);
    if (!phonemes->empty()) out += " [[" + *phonemes + "]] ";
    plain = pron->end;
    at = pron->end - 1;
  }
  AddText(in.substr(plain), out);
  return out;
}

std::u16string EscapeForMarkup(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                      [c](const auto& e) { return char16_t(e.second) == c; });
    if (entity == std::end(kEntities)) {
      out += c;
    } else {
      out.append(entity->first.begin(), entity->first.end());
    }
  }
  return out;
}

}  // namespace speech
