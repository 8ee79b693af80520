// langdata: authors the language data of one language folder.
//
//   langdata [--voice TEXT] [--rate N] phonemes FOLDER
//       the phoneme recordings [aa].pro ... [k].pro, spoken by the voice
//   langdata [--voice TEXT] [--rate N] speak FOLDER TEXT...
//       a prepared model for each text (word, phrase or /transcription/)
//   langdata [--voice TEXT] [--rate N] list FOLDER FILE
//       a prepared model for each line of FILE ('#' comments, blank lines skipped)
//   langdata import FOLDER TEXT WAV TIMELINE
//       a prepared model of TEXT from a PCM wave file and its timeline
//       ("7;250;21;90;7;300;" or @file holding it)
//
// FOLDER is an existing language folder such as data/langs/en_US; the files go
// into its "audio" folder. The voice is the first of the folder's language unless
// --voice names part of another's description.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "authoring.h"
#include "mediacore/platform/text.h"
#include "vocalis/model/timeline.h"

namespace langdata {
namespace {

// Phoneme recordings keep this much of the voice's silence at each end, so
// that a step is heard at once.
constexpr uint32_t kPhonemeMarginMs = 30;

int Usage() {
  std::fprintf(stderr,
               "usage: langdata [--voice TEXT] [--rate N] phonemes FOLDER\n"
               "       langdata [--voice TEXT] [--rate N] speak FOLDER TEXT...\n"
               "       langdata [--voice TEXT] [--rate N] list FOLDER FILE\n"
               "       langdata import FOLDER TEXT WAV TIMELINE|@FILE\n");
  return 2;
}

bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

int BadName(const std::u16string& text) {
  std::fprintf(stderr, "langdata: \"%s\" cannot name a file in the audio folder\n",
               mediacore::ToUtf8(text).c_str());
  return 1;
}

bool SpeakModel(const AuthorOptions& options, const std::u16string& text) {
  std::filesystem::path path = ModelPath(options, text);
  if (path.empty()) return BadName(text) == 0;
  Recording recording;
  if (!Speak(text, recording) || !WriteModel(path, recording)) return false;
  std::printf("%s\n", path.c_str());
  return true;
}

int Phonemes(const AuthorOptions& options) {
  int failures = 0;
  for (const std::u16string& symbol : PhonemeSymbols()) {
    Recording recording;
    std::u16string text = u"/" + symbol + u"/";
    if (!Speak(text, recording)) {
      ++failures;
      continue;
    }
    TrimSilences(recording, kPhonemeMarginMs);
    std::filesystem::path path = ModelPath(options, text);
    if (!WriteModel(path, recording)) ++failures;
  }
  std::printf("%zu phoneme recordings in %s\n", PhonemeSymbols().size() - failures,
              (options.languageFolder / "audio").c_str());
  return failures == 0 ? 0 : 1;
}

int List(const AuthorOptions& options, const std::string& file) {
  std::string text;
  if (!ReadText(file, text)) {
    std::fprintf(stderr, "langdata: cannot read %s\n", file.c_str());
    return 1;
  }
  std::istringstream lines(text);
  std::string line;
  int failures = 0;
  while (std::getline(lines, line)) {
    std::u16string entry = mediacore::FromUtf8(line);
    entry = entry.substr(0, entry.find(u'#'));
    if (vocalis::TrimmedText(entry).empty()) continue;
    if (!SpeakModel(options, entry)) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

int Import(const AuthorOptions& options, const std::vector<std::string>& args) {
  if (args.size() != 3) return Usage();
  std::string timeline = args[2];
  if (!timeline.empty() && timeline[0] == '@' && !ReadText(timeline.substr(1), timeline)) {
    std::fprintf(stderr, "langdata: cannot read %s\n", args[2].c_str() + 1);
    return 1;
  }
  std::u16string text = mediacore::FromUtf8(args[0]);
  std::filesystem::path path = ModelPath(options, text);
  if (path.empty()) return BadName(text);
  Recording recording;
  if (!langdata::Import(args[1], timeline, recording) || !WriteModel(path, recording)) {
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}

// The language folder is the teacher's to make: a mistyped path must not
// leave new folders behind (only its "audio" folder is made when missing).
bool IsLanguageFolder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return true;
  std::fprintf(stderr,
               "langdata: %s is no folder; a language folder is not created, make it first\n",
               folder.c_str());
  return false;
}

int Run(std::vector<std::string> args) {
  AuthorOptions options;
  while (args.size() >= 2 && (args[0] == "--voice" || args[0] == "--rate")) {
    if (args[0] == "--voice") options.voice = mediacore::FromUtf8(args[1]);
    if (args[0] == "--rate") options.rate = std::atoi(args[1].c_str());
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() < 2) return Usage();
  std::string command = args[0];
  options.languageFolder = args[1];
  std::vector<std::string> rest(args.begin() + 2, args.end());
  if (command != "import" && command != "phonemes" && command != "speak" && command != "list") {
    return Usage();
  }
  if (!IsLanguageFolder(options.languageFolder)) return 1;
  if (command == "import") {
    UseFolderLanguage(options);  // no voice is needed
    return Import(options, rest);
  }
  if (!StartVoice(options)) return 1;
  if (command == "phonemes") return rest.empty() ? Phonemes(options) : Usage();
  if (command == "list") return rest.size() == 1 ? List(options, rest[0]) : Usage();
  int failures = 0;
  for (const std::string& text : rest)
    failures += SpeakModel(options, mediacore::FromUtf8(text)) ? 0 : 1;
  return rest.empty() ? Usage() : failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace langdata

int main(int argc, char** argv) { return langdata::Run({argv + 1, argv + argc}); }
