/*
 * Turns written words into phone strings from two sources: a dictionary file that stays
 * memory-mapped while sorted records of offsets point into it, and the espeak-ng program, whose
 * IPA is rewritten through a table. Load comes first, since Lookup, Phones and OnePhoneAway read
 * the records it builds and LinesOf walks the text it mapped. Lookup also depends on the byte
 * order Load gives those records. The espeak-ng functions share no state with the dictionary and
 * work from their arguments alone.
 */
#include "speech/pronounce.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <type_traits>

#include "mediacore/platform/process.h"
#include "mediacore/platform/text.h"

namespace speech {
namespace {

// One rewrite rule: a UTF-8 IPA sequence and what it becomes. The right side may hold two phones
// with a blank between them, so a single match can add both.
struct PhoneMapping {
  std::string_view ipa;
  std::string_view phones;
};

// Longest sequences first; everything not listed (stress, length and
// syllable marks, diacritics) is skipped. An R only where espeak-ng wrote
// one: a non-rhotic voice's centring diphthongs and triphthongs ("chair"
// tʃˈeə, "fire" fˈaɪə) end in the schwa they glide to, as its speakers say
// them; before a written ɹ the glide gives way to the R, as the dictionary
// spells such words ("various" vˈeəɹiəs -> V EH R IY AH S). ɪə only comes
// across a syllable break ("period" -ɹɪəd), where the dictionary has IY AH.
constexpr std::array kIpaToPhones{
    PhoneMapping{"aɪəɹ", "AY ER"}, PhoneMapping{"aʊəɹ", "AW ER"}, PhoneMapping{"eəɹ", "EH R"},
    PhoneMapping{"iəɹ", "IH R"},   PhoneMapping{"ʊəɹ", "UH R"},   PhoneMapping{"ɑːɹ", "AA R"},
    PhoneMapping{"ɔːɹ", "AO R"},   PhoneMapping{"aɪə", "AY AH"},  PhoneMapping{"aʊə", "AW AH"},
    PhoneMapping{"aɪ", "AY"},      PhoneMapping{"aʊ", "AW"},      PhoneMapping{"eɪ", "EY"},
    PhoneMapping{"oʊ", "OW"},      PhoneMapping{"əʊ", "OW"},      PhoneMapping{"ɔɪ", "OY"},
    PhoneMapping{"ɪə", "IY AH"},   PhoneMapping{"iə", "IY AH"},   PhoneMapping{"eə", "EH AH"},
    PhoneMapping{"ʊə", "UH AH"},   PhoneMapping{"ɜː", "ER"},      PhoneMapping{"iː", "IY"},
    PhoneMapping{"ɑː", "AA"},      PhoneMapping{"ɔː", "AO"},      PhoneMapping{"oː", "AO"},
    PhoneMapping{"uː", "UW"},      PhoneMapping{"tʃ", "CH"},      PhoneMapping{"dʒ", "JH"},
    PhoneMapping{"l̩", "AH L"},     PhoneMapping{"n̩", "AH N"},     PhoneMapping{"m̩", "AH M"},
    PhoneMapping{"ɜ", "ER"},       PhoneMapping{"ɚ", "ER"},       PhoneMapping{"ɝ", "ER"},
    PhoneMapping{"i", "IY"},       PhoneMapping{"ɪ", "IH"},       PhoneMapping{"ᵻ", "IH"},
    PhoneMapping{"ɨ", "IH"},       PhoneMapping{"ɛ", "EH"},       PhoneMapping{"e", "EH"},
    PhoneMapping{"æ", "AE"},       PhoneMapping{"a", "AE"},       PhoneMapping{"ɐ", "AH"},
    PhoneMapping{"ʌ", "AH"},       PhoneMapping{"ə", "AH"},       PhoneMapping{"ɑ", "AA"},
    PhoneMapping{"ɒ", "AA"},       PhoneMapping{"ɔ", "AO"},       PhoneMapping{"o", "OW"},
    PhoneMapping{"u", "UW"},       PhoneMapping{"ʊ", "UH"},       PhoneMapping{"y", "UW"},
    PhoneMapping{"θ", "TH"},       PhoneMapping{"ð", "DH"},       PhoneMapping{"ʃ", "SH"},
    PhoneMapping{"ʒ", "ZH"},       PhoneMapping{"ŋ", "NG"},       PhoneMapping{"j", "Y"},
    PhoneMapping{"w", "W"},        PhoneMapping{"ʍ", "W"},        PhoneMapping{"ɹ", "R"},
    PhoneMapping{"r", "R"},        PhoneMapping{"ɾ", "T"},        PhoneMapping{"ʔ", "T"},
    PhoneMapping{"x", "HH"},       PhoneMapping{"ç", "HH"},       PhoneMapping{"h", "HH"},
    PhoneMapping{"ɡ", "G"},        PhoneMapping{"g", "G"},        PhoneMapping{"ɫ", "L"},
    PhoneMapping{"p", "P"},        PhoneMapping{"b", "B"},        PhoneMapping{"t", "T"},
    PhoneMapping{"d", "D"},        PhoneMapping{"k", "K"},        PhoneMapping{"f", "F"},
    PhoneMapping{"v", "V"},        PhoneMapping{"s", "S"},        PhoneMapping{"z", "Z"},
    PhoneMapping{"m", "M"},        PhoneMapping{"n", "N"},        PhoneMapping{"l", "L"},
};

// Length of the UTF-8 sequence starting with `lead`.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // The stress mark ˈ is the bytes CB 88: 0xCB >> 5 is 6, so it counts as two bytes.
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  // A continuation byte or an invalid lead counts as one, so IpaToModelPhones moves forward even
  // on malformed text.
  return 1;
}

// Every code unit from 0x80 up counts, which keeps accented letters and both halves of a surrogate
// pair. The range test has to come before isalnum, because the cast would cut a larger value down
// to an unrelated byte.
bool IsWordCharacter(char16_t c) {
  return c == u'\'' || c == u'-' || !(c < 0x80 && !std::isalnum(static_cast<unsigned char>(c)));
}

// What espeak-ng reads: one word per line, each ended by a full stop so that
// it answers with one line per word. Anything that could end a clause early
// becomes a space.
std::string EspeakInput(const std::vector<std::string>& words) {
  std::string input;
  for (const std::string& word : words) {
    for (char c : word) {
      unsigned char u = static_cast<unsigned char>(c);
      // Bytes from 0x80 up pass unchanged so that multi-byte letters stay whole. A full stop or
      // hyphen inside a word becomes a blank: "u.s." is sent as "u s ." on its line.
      input += (u >= 0x80 || std::isalnum(u) || c == '\'') ? c : ' ';
    }
    input += ".\n";
  }
  return input;
}

// Runs espeak-ng with the text on its standard input; its IPA output.
bool RunEspeak(const std::string& voice, const std::string& input, std::string& output) {
  output.clear();
  mediacore::ProgramRun run{input, &output, true};
  return mediacore::RunProgram({"espeak-ng", "-q", "--ipa", "-v", voice, "--stdin"}, run);
}

}  // namespace

PronunciationDictionary::~PronunciationDictionary() { Unmap(); }

void PronunciationDictionary::Unmap() {
  // munmap needs the address and length that mmap was given, so text_ must keep spanning the whole
  // file. An empty view means nothing is mapped, which lets this run again without effect.
  if (!text_.empty()) munmap(const_cast<char*>(text_.data()), text_.size());
  text_ = {};
  // The records are offsets into the text and have to go with it; substr throws for an offset
  // beyond the end of the now empty view.
  entries_.clear();
  words_ = 0;
}

namespace {

// The file's bytes, mapped read-only; empty for a missing or empty file or one
// too large for the dictionary's 32-bit offsets.
std::string_view MapReadOnly(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any program that another thread starts while it is open.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat status {};
  void* data = MAP_FAILED;
  // mmap refuses a length of zero, hence the lower bound. Below 4 GiB each position in the file
  // fits the uint32_t offsets of an Entry.
  if (fstat(fd, &status) == 0 && status.st_size > 0 && status.st_size < (int64_t{1} << 32)) {
    data = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  // The mapping outlives the descriptor, so closing it here is right on success and on failure
  // alike.
  close(fd);
  if (data == MAP_FAILED) return {};
  return {static_cast<const char*>(data), static_cast<size_t>(status.st_size)};
}

}  // namespace

namespace {

// The word a dictionary line is for ("read(2) R EH D" -> "read"); empty for
// a line without a pronunciation after it.
std::string_view WordOfLine(std::string_view line) {
  // The result is a prefix of the line, and Load relies on that when it stores the line's start as
  // the word's offset. A line that begins with a blank has no word.
  const size_t space = line.find_first_of(" \t");
  if (space == std::string_view::npos || space == 0) return {};
  std::string_view word = line.substr(0, space);
  const size_t paren = word.find('(');
  // A parenthesis in first place is part of the word itself, not the start of a variant number, so
  // such a word is returned whole.
  return paren != std::string_view::npos && paren > 0 ? word.substr(0, paren) : word;
}

}  // namespace

bool PronunciationDictionary::Load(const std::string& path) {
  // The old mapping goes before the new file is opened, so a failed load leaves the dictionary
  // empty instead of holding its former contents.
  Unmap();
  text_ = MapReadOnly(path);
  for (size_t start = 0; start < text_.size();) {
    size_t end = text_.find('\n', start);
    // The last line may lack its newline; start then becomes size + 1 and ends the loop.
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view line = text_.substr(start, end - start);
    const size_t lineStart = start;
    start = end + 1;
    const std::string_view word = WordOfLine(line);
    if (word.empty()) continue;
    const size_t space = line.find_first_of(" \t");
    const size_t phones = line.find_first_not_of(" \t", space);
    if (phones == std::string_view::npos) continue;
    std::string_view pronunciation = line.substr(phones);
    // Cuts a trailing comment: "AH B # note" leaves "AH B " and the loop below drops the blank.
    // Without a '#', find gives npos and substr keeps everything.
    pronunciation = pronunciation.substr(0, pronunciation.find('#'));
    // Also removes the carriage return of a file with CRLF line ends, which would otherwise stick
    // to the last phone.
    while (!pronunciation.empty() &&
           std::isspace(static_cast<unsigned char>(pronunciation.back()))) {
      pronunciation.remove_suffix(1);
    }
    // Lengths are stored in 16 bits; a longer one would wrap and describe the wrong text, so the
    // line is left out.
    if (pronunciation.empty() || word.size() > UINT16_MAX || pronunciation.size() > UINT16_MAX)
      continue;
    // For "read(2) R EH D" at offset 100 this stores word 100, pronunciation 108, and the lengths
    // 4 and 6.
    entries_.push_back({static_cast<uint32_t>(lineStart), static_cast<uint32_t>(lineStart + phones),
                        static_cast<uint16_t>(word.size()),
                        static_cast<uint16_t>(pronunciation.size())});
  }
  // Stable: the variants of a word keep their file order, the main one first.
  auto byWord = [this](const Entry& a, const Entry& b) { return WordOf(a) < WordOf(b); };
  // A file already in byte order, which is the order string_view compares in, is spared the sort.
  if (!std::is_sorted(entries_.begin(), entries_.end(), byWord))
    std::stable_sort(entries_.begin(), entries_.end(), byWord);
  entries_.shrink_to_fit();
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Equal words are neighbours after the sort, so counting the changes counts distinct words:
    // read, read, red gives 2.
    if (i == 0 || WordOf(entries_[i]) != WordOf(entries_[i - 1])) ++words_;
  }
  if (entries_.empty()) Unmap();
  return !entries_.empty();
}

std::vector<std::string> PronunciationDictionary::Lookup(const std::string& word) const {
  auto [first, last] = std::equal_range(
      entries_.begin(), entries_.end(), word, [this](const auto& a, const auto& b) {
        // equal_range calls the comparison both ways round, record against word and word against
        // record; the type of the first argument tells which is which.
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Entry>) {
          return WordOf(a) < std::string_view(b);
        } else {
          return std::string_view(a) < WordOf(b);
        }
      });
  std::vector<std::string> pronunciations;
  for (auto it = first; it != last; ++it)
    pronunciations.emplace_back(text_.substr(it->pronunciation, it->pronunciationLength));
  return pronunciations;
}

// Walks the raw text because the records are sorted and know nothing of the rest of a line.
// Comments stay in the copied lines, and `keep` is asked once for each variant.
std::string PronunciationDictionary::LinesOf(
    const std::function<bool(std::string_view word)>& keep) const {
  std::string lines;
  for (size_t start = 0; start < text_.size();) {
    size_t end = text_.find('\n', start);
    if (end == std::string_view::npos) end = text_.size();
    const std::string_view line = text_.substr(start, end - start);
    start = end + 1;
    const std::string_view word = WordOfLine(line);
    if (!word.empty() && keep(word)) lines.append(line).push_back('\n');
  }
  return lines;
}

std::vector<std::string> PronunciationDictionary::Phones() const {
  // The views point into the mapped text, so a phone used by thousands of words is stored once and
  // copied only for the result.
  std::set<std::string_view> phones;
  for (const Entry& entry : entries_) {
    std::string_view pronunciation = text_.substr(entry.pronunciation, entry.pronunciationLength);
    for (size_t at = 0; at < pronunciation.size();) {
      // The last phone has no blank after it, so npos is brought down to the end. Two blanks in a
      // row give end == at and add nothing.
      size_t end = std::min(pronunciation.find_first_of(" \t", at), pronunciation.size());
      if (end > at) phones.insert(pronunciation.substr(at, end - at));
      at = end + 1;
    }
  }
  return {phones.begin(), phones.end()};
}

namespace {

// The phones of a pronunciation as views of it; false for one longer than `limit`.
bool SplitInto(std::string_view pronunciation, std::vector<std::string_view>& phones,
               size_t limit) {
  phones.clear();
  for (size_t at = 0; at < pronunciation.size();) {
    size_t end = std::min(pronunciation.find_first_of(" \t", at), pronunciation.size());
    if (end > at) {
      // Stops as soon as one more phone turns up than allowed; the vector then holds just the
      // first `limit` phones.
      if (phones.size() == limit) return false;
      phones.push_back(pronunciation.substr(at, end - at));
    }
    at = end + 1;
  }
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The blank after the phone matters: "TH IH N" begins with the letter T but not with the phone T.
bool StartsWithPhone(std::string_view pronunciation, std::string_view phone) {
  return pronunciation.starts_with(phone) &&
         (pronunciation.size() == phone.size() || IsBlank(pronunciation[phone.size()]));
}

// The blank before the phone matters: "HH ER" ends with the letter R, but the E in front of it
// shows that the phone is ER.
bool EndsWithPhone(std::string_view pronunciation, std::string_view phone) {
  return pronunciation.ends_with(phone) &&
         (pronunciation.size() == phone.size() ||
          IsBlank(pronunciation[pronunciation.size() - phone.size() - 1]));
}

// Exactly one phone changed, added or left out.
template <typename A, typename B>
bool OneEditApart(const std::vector<A>& a, const std::vector<B>& b) {
  const size_t n = a.size(), m = b.size();
  // With equal lengths only a changed phone can be the difference. Identical sequences give 0 and
  // are not one edit apart.
  if (n == m) {
    size_t changed = 0;
    for (size_t i = 0; i < n && changed < 2; ++i) changed += std::string_view(a[i]) != b[i];
    return changed == 1;
  }
  // Written with additions because the sizes are unsigned and a subtraction could wrap.
  if (n + 1 != m && m + 1 != n) return false;
  const bool aLonger = n > m;
  const size_t shorter = std::min(n, m);
  // Skips the common start, then compares the rest with the longer side moved by one. HH AH L OW
  // against HH L OW stops at 1, then matches L with L and OW with OW. If only the last phone is
  // extra, the second loop has nothing to check.
  size_t i = 0;
  while (i < shorter && std::string_view(a[i]) == std::string_view(b[i])) ++i;
  for (size_t j = i; j < shorter; ++j) {
    if (aLonger ? std::string_view(a[j + 1]) != b[j] : std::string_view(a[j]) != b[j + 1])
      return false;
  }
  return true;
}

}  // namespace

std::vector<PronunciationDictionary::Neighbour> PronunciationDictionary::OnePhoneAway(
    const std::vector<std::string>& phones,
    const std::vector<std::vector<std::string>>& same) const {
  std::vector<Neighbour> neighbours;
  if (phones.empty()) return neighbours;
  // Starting with the pronunciations in `same` lets one set do two jobs: leaving those out and
  // reporting each other pronunciation once.
  std::set<std::vector<std::string_view>> seen;
  for (const auto& pronunciation : same) seen.insert({pronunciation.begin(), pronunciation.end()});
  std::vector<std::string_view> split;
  // One phone away from two or more, a pronunciation keeps the first phone
  // or the last: the others are passed over without splitting them.
  const bool byEnds = phones.size() >= 2;
  // For K AE T, the entry B AE T keeps the T and K AE T S keeps the K. A single phone is exempt
  // from the test, since its one-phone neighbours may share neither end.
  for (const Entry& entry : entries_) {
    std::string_view pronunciation = text_.substr(entry.pronunciation, entry.pronunciationLength);
    if (byEnds && !StartsWithPhone(pronunciation, phones.front()) &&
        !EndsWithPhone(pronunciation, phones.back()))
      continue;
    // The insertion has to be the last test, so that only true neighbours enter the set. The
    // records are in word order, so the first word with a pronunciation wins.
    if (!SplitInto(pronunciation, split, phones.size() + 1) || !OneEditApart(split, phones) ||
        !seen.insert(split).second)
      continue;
    std::string_view word = WordOf(entry);
    neighbours.push_back({std::string(word), {split.begin(), split.end()}});
  }
  return neighbours;
}

std::string NormalizeWord(std::u16string_view word) {
  // Trims in two passes: "(well-known-)," first loses the brackets and comma, then the hyphen at
  // the end, while the inner hyphen stays.
  size_t begin = 0, end = word.size();
  while (begin < end && !IsWordCharacter(word[begin])) ++begin;
  while (end > begin && !IsWordCharacter(word[end - 1])) --end;
  while (begin < end && (word[begin] == u'\'' || word[begin] == u'-')) ++begin;
  while (end > begin && (word[end - 1] == u'\'' || word[end - 1] == u'-')) --end;
  std::u16string core(word.substr(begin, end - begin));
  for (char16_t& c : core) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return mediacore::ToUtf8(core);
}

std::string IpaToModelPhones(std::string_view ipa) {
  std::string phones;
  size_t i = 0;
  while (i < ipa.size()) {
    bool mapped = false;
    // The first match wins, so the order of the table decides. "fˈaɪə" gives F, skips the stress
    // mark, then takes aɪə as a whole: "F AY AH".
    for (const PhoneMapping& mapping : kIpaToPhones) {
      if (ipa.substr(i, mapping.ipa.size()) != mapping.ipa) continue;
      if (!phones.empty()) phones += ' ';
      phones += mapping.phones;
      i += mapping.ipa.size();
      mapped = true;
      break;
    }
    // Steps over the whole character, so its remaining bytes are not tried as symbols of their
    // own.
    if (!mapped) i += Utf8Length(static_cast<unsigned char>(ipa[i]));
  }
  return phones;
}

std::vector<std::string> EspeakPronunciations(const std::vector<std::string>& words,
                                              const std::string& voice) {
  // Sized up front, so a failed run or missing output leaves empty strings in the right places.
  std::vector<std::string> result(words.size());
  std::string output;
  if (words.empty() || !RunEspeak(voice, EspeakInput(words), output)) return result;
  std::istringstream lines(output);
  std::string line;
  // Words and lines are paired by position. i moves on only for a line with content, and a line
  // whose symbols all go unmapped still uses up its word.
  for (size_t i = 0; i < words.size() && std::getline(lines, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank separator
    result[i++] = IpaToModelPhones(line);
  }
  return result;
}

}  // namespace speech
