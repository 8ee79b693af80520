#pragma once
// Pronunciations in the acoustic model's phone set: from the model's
// pronunciation dictionary, and for words it lacks (or for another accent)
// from espeak-ng's phonemes mapped onto the model's phones.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

// A pronunciation dictionary in the "word PH ON ES" format, alternates as
// "word(2)". Loaded once, read-only afterwards (safe to share across threads).
// The file is mapped read-only rather than copied; what is kept besides is
// one small record per line, sorted by word.
class PronunciationDictionary {
 public:
  PronunciationDictionary() = default;
  ~PronunciationDictionary();
  PronunciationDictionary(const PronunciationDictionary&) = delete;
  PronunciationDictionary& operator=(const PronunciationDictionary&) = delete;

  bool Load(const std::string& path);
  // Every pronunciation of a (normalised) word, the main one first.
  std::vector<std::string> Lookup(const std::string& word) const;
  // Distinct words.
  size_t Size() const { return words_; }
  // Every phone symbol the pronunciations use, in symbol order.
  std::vector<std::string> Phones() const;
  // The file's own lines, in its order, of the words `keep` accepts (each
  // variant "word(2)" under its word), each ended by a newline.
  std::string LinesOf(const std::function<bool(std::string_view word)>& keep) const;

  // The words whose pronunciation is one phone away from `phones` (one
  // phone changed, added or left out): what a take of those phones is most
  // easily mistaken for. One word per pronunciation (the first in word
  // order), and none whose pronunciation equals one in `same`.
  struct Neighbour {
    std::string word;
    std::vector<std::string> phones;
  };
  std::vector<Neighbour> OnePhoneAway(const std::vector<std::string>& phones,
                                      const std::vector<std::vector<std::string>>& same) const;

 private:
  struct Entry {
    uint32_t word = 0;  // offsets into the text
    uint32_t pronunciation = 0;
    uint16_t wordLength = 0;
    uint16_t pronunciationLength = 0;
  };
  std::string_view WordOf(const Entry& entry) const {
    return text_.substr(entry.word, entry.wordLength);
  }
  void Unmap();

  std::string_view text_;  // the mapped file
  std::vector<Entry> entries_;
  size_t words_ = 0;
};

// The dictionary form of a written word: UTF-8, A-Z lowercased, surrounding
// punctuation removed ("Hello," -> "hello", "don't" stays). Empty when
// nothing is left.
std::string NormalizeWord(std::u16string_view word);

// espeak-ng's phonemes (IPA) of a word mapped to the model's phones
// ("həlˈoʊ" -> "HH AH L OW"). Empty when nothing maps.
std::string IpaToModelPhones(std::string_view ipa);

// Runs the espeak-ng program once for all words with `voice` (e.g. "en-us")
// and returns one phone string per word (empty where it gave nothing). The
// words go through a pipe, never through a command line or a shell. All
// empty when the program cannot be run. Thread-safe.
std::vector<std::string> EspeakPronunciations(const std::vector<std::string>& words,
                                              const std::string& voice);

}  // namespace speech
