#include "speech/pronounce.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include "mediacore/platform/text.h"

extern char** environ;

namespace speech {
namespace {

struct PhoneMapping {
  std::string_view ipa;
  std::string_view phones;
};

// Longest sequences first; everything not listed (stress, length and
// syllable marks, diacritics) is skipped.
constexpr std::array kIpaToPhones{
    PhoneMapping{"ɑːɹ", "AA R"},  PhoneMapping{"ɔːɹ", "AO R"}, PhoneMapping{"aɪə", "AY ER"},
    PhoneMapping{"aʊə", "AW ER"}, PhoneMapping{"aɪ", "AY"},    PhoneMapping{"aʊ", "AW"},
    PhoneMapping{"eɪ", "EY"},     PhoneMapping{"oʊ", "OW"},    PhoneMapping{"əʊ", "OW"},
    PhoneMapping{"ɔɪ", "OY"},     PhoneMapping{"ɪə", "IH R"},  PhoneMapping{"eə", "EH R"},
    PhoneMapping{"ʊə", "UH R"},   PhoneMapping{"ɜː", "ER"},    PhoneMapping{"iː", "IY"},
    PhoneMapping{"ɑː", "AA"},     PhoneMapping{"ɔː", "AO"},    PhoneMapping{"oː", "AO"},
    PhoneMapping{"uː", "UW"},     PhoneMapping{"tʃ", "CH"},    PhoneMapping{"dʒ", "JH"},
    PhoneMapping{"l̩", "AH L"},    PhoneMapping{"n̩", "AH N"},   PhoneMapping{"m̩", "AH M"},
    PhoneMapping{"ɜ", "ER"},      PhoneMapping{"ɚ", "ER"},     PhoneMapping{"ɝ", "ER"},
    PhoneMapping{"i", "IY"},      PhoneMapping{"ɪ", "IH"},     PhoneMapping{"ᵻ", "IH"},
    PhoneMapping{"ɨ", "IH"},      PhoneMapping{"ɛ", "EH"},     PhoneMapping{"e", "EH"},
    PhoneMapping{"æ", "AE"},      PhoneMapping{"a", "AE"},     PhoneMapping{"ɐ", "AH"},
    PhoneMapping{"ʌ", "AH"},      PhoneMapping{"ə", "AH"},     PhoneMapping{"ɑ", "AA"},
    PhoneMapping{"ɒ", "AA"},      PhoneMapping{"ɔ", "AO"},     PhoneMapping{"o", "OW"},
    PhoneMapping{"u", "UW"},      PhoneMapping{"ʊ", "UH"},     PhoneMapping{"y", "UW"},
    PhoneMapping{"θ", "TH"},      PhoneMapping{"ð", "DH"},     PhoneMapping{"ʃ", "SH"},
    PhoneMapping{"ʒ", "ZH"},      PhoneMapping{"ŋ", "NG"},     PhoneMapping{"j", "Y"},
    PhoneMapping{"w", "W"},       PhoneMapping{"ʍ", "W"},      PhoneMapping{"ɹ", "R"},
    PhoneMapping{"r", "R"},       PhoneMapping{"ɾ", "T"},      PhoneMapping{"ʔ", "T"},
    PhoneMapping{"x", "HH"},      PhoneMapping{"ç", "HH"},     PhoneMapping{"h", "HH"},
    PhoneMapping{"ɡ", "G"},       PhoneMapping{"g", "G"},      PhoneMapping{"ɫ", "L"},
    PhoneMapping{"p", "P"},       PhoneMapping{"b", "B"},      PhoneMapping{"t", "T"},
    PhoneMapping{"d", "D"},       PhoneMapping{"k", "K"},      PhoneMapping{"f", "F"},
    PhoneMapping{"v", "V"},       PhoneMapping{"s", "S"},      PhoneMapping{"z", "Z"},
    PhoneMapping{"m", "M"},       PhoneMapping{"n", "N"},      PhoneMapping{"l", "L"},
};

// Length of the UTF-8 sequence starting with `lead`.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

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
      input += (u >= 0x80 || std::isalnum(u) || c == '\'') ? c : ' ';
    }
    input += ".\n";
  }
  return input;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  return out;
}

// Runs espeak-ng with the text on its standard input; its IPA output.
bool RunEspeak(const std::string& voice, const std::string& input, std::string& output) {
  int toChild[2], fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]);
    close(toChild[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string voiceArgument = voice;
  char* argv[] = {const_cast<char*>("espeak-ng"),
                  const_cast<char*>("-q"),
                  const_cast<char*>("--ipa"),
                  const_cast<char*>("-v"),
                  voiceArgument.data(),
                  const_cast<char*>("--stdin"),
                  nullptr};
  pid_t child = 0;
  bool spawned = posix_spawnp(&child, "espeak-ng", &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(toChild[0]);
  close(fromChild[1]);
  // A closed pipe must not kill the library's host with SIGPIPE.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  bool written = spawned && WriteAll(toChild[1], input);
  close(toChild[1]);
  output = spawned ? ReadAll(fromChild[0]) : std::string();
  close(fromChild[0]);
  timespec none{0, 0};
  sigtimedwait(&block, nullptr, &none);  // drop a SIGPIPE raised above
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  int status = 0;
  if (spawned) waitpid(child, &status, 0);
  return spawned && written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool PronunciationDictionary::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return false;
  entries_.clear();
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find_first_of(" \t");
    if (space == std::string::npos || space == 0) continue;
    std::string word = line.substr(0, space);
    size_t paren = word.find('(');
    if (paren != std::string::npos && paren > 0) word.resize(paren);
    size_t phones = line.find_first_not_of(" \t", space);
    if (phones == std::string::npos) continue;
    std::string pronunciation = line.substr(phones);
    size_t comment = pronunciation.find('#');
    if (comment != std::string::npos) pronunciation.resize(comment);
    while (!pronunciation.empty() &&
           std::isspace(static_cast<unsigned char>(pronunciation.back()))) {
      pronunciation.pop_back();
    }
    if (!pronunciation.empty()) entries_[word].push_back(pronunciation);
  }
  return !entries_.empty();
}

std::vector<std::string> PronunciationDictionary::Lookup(const std::string& word) const {
  auto found = entries_.find(word);
  return found == entries_.end() ? std::vector<std::string>{} : found->second;
}

std::string NormalizeWord(std::u16string_view word) {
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
    for (const PhoneMapping& mapping : kIpaToPhones) {
      if (ipa.substr(i, mapping.ipa.size()) != mapping.ipa) continue;
      if (!phones.empty()) phones += ' ';
      phones += mapping.phones;
      i += mapping.ipa.size();
      mapped = true;
      break;
    }
    if (!mapped) i += Utf8Length(static_cast<unsigned char>(ipa[i]));
  }
  return phones;
}

std::vector<std::string> EspeakPronunciations(const std::vector<std::string>& words,
                                              const std::string& voice) {
  std::vector<std::string> result(words.size());
  std::string output;
  if (words.empty() || !RunEspeak(voice, EspeakInput(words), output)) return result;
  std::istringstream lines(output);
  std::string line;
  for (size_t i = 0; i < words.size() && std::getline(lines, line);) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank separator
    result[i++] = IpaToModelPhones(line);
  }
  return result;
}

}  // namespace speech
