#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "speech/voice/markup.h"
#include "trainer.h"

namespace trainer {
namespace {

namespace fs = std::filesystem;

const std::set<std::string_view> kCommands = {"devices", "voices", "speak",
                                              "take",    "round",  "setup"};

[[noreturn]] void Refuse(const std::string& message) { throw Failure(Exit::Usage, message); }

// The build's build/data/ (from build/tools/trainer/trainer), else the
// installed data folder (from PREFIX/bin/trainer).
fs::path DefaultDataFolder() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) return "data/";
  const fs::path build = self.parent_path().parent_path().parent_path() / "data/";
  if (fs::is_directory(build / "langs", error)) return build;
  return (self.parent_path() / ENGINE_INSTALLED_DATA_FROM_BINDIR).lexically_normal() / "";
}

int32_t ParseDifficulty(const std::string& text) {
  if (text == "0" || text == "1" || text == "2") return text[0] - '0';
  Refuse("unknown difficulty \"" + text +
         "\" (0 the prompt only, 1 prompt and dictation, 2 dictation only)");
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// A prompt the exports can take whole: not blank, under 260 UTF-16 units,
// and a transcription only of the phone set's symbols.
void CheckPrompt(const std::string& prompt) {
  if (IsBlank(prompt)) Refuse("the prompt is empty or only white space");
  TextBuffer probe{};
  ToBuffer(prompt, probe);
  if (Utf8(probe) != prompt) Refuse("the prompt is longer than 259 characters");
  if (IsTranscription(prompt)) {
    const std::string symbols = prompt.substr(1, prompt.size() - 2);
    if (IsBlank(symbols) || !speech::PhonemesOfSymbols(symbols))
      Refuse("the transcription " + prompt + " holds a symbol outside the phone set");
  }
}

// The options every command takes, with the values they need.
void ParseOption(const std::string& flag, int& i, int argc, char** argv, Options& options,
                 bool& sawMic, bool& sawVirtual) {
  auto value = [&]() -> std::string {
    if (i + 1 >= argc) Refuse(flag + " needs a value");
    return argv[++i];
  };
  if (flag == "--json") {
    options.json = true;
  } else if (flag == "--step") {
    options.step = true;
  } else if (flag == "--mic") {
    sawMic = true;
  } else if (flag == "--virtual") {
    sawVirtual = true;
  } else if (flag == "--take") {
    options.takeWav = fs::absolute(value());
  } else if (flag == "--difficulty") {
    options.difficulty = ParseDifficulty(value());
  } else if (flag == "--data") {
    // The libraries expect the folder with its separator.
    options.dataFolder = fs::path(value()) / "";
  } else if (flag == "--out") {
    options.outFolder = value();
  } else {
    Refuse("unknown option " + flag);
  }
}

void CheckCombination(const Options& options, bool sawMic, bool sawVirtual) {
  const std::string& command = options.command;
  const bool takes = command == "take" || command == "round";
  if (sawMic && (sawVirtual || !options.takeWav.empty()))
    Refuse("--mic contradicts --virtual and --take");
  if ((sawMic || sawVirtual || !options.takeWav.empty()) && !takes)
    Refuse("--mic, --virtual and --take go with take and round only");
  if (options.step && command != "speak") Refuse("--step goes with speak only");
  if (options.step && options.json) Refuse("--step is interactive; it contradicts --json");
  if (!options.takeWav.empty() && options.prompts.size() > 1)
    Refuse("--take gives one attempt, for one prompt");
  const bool onePrompt = command == "speak" || command == "take";
  if (onePrompt && options.prompts.size() != 1) Refuse(command + " takes one prompt");
  if (!onePrompt && command != "round" && !options.prompts.empty())
    Refuse(command + " takes no prompt");
}

}  // namespace

bool IsTranscription(const std::string& prompt) {
  return prompt.size() >= 3 && prompt.front() == '/' && prompt.back() == '/';
}

void PrintUsage(std::FILE* out) {
  std::fprintf(
      out,
      "usage: trainer [OPTIONS] COMMAND [ARGS]\n"
      "commands:\n"
      "  devices           list the capture devices\n"
      "  voices            list the voices\n"
      "  speak WORD        speak the model, play it and print its phoneme timeline\n"
      "                    (--step: step through it: n next, p previous, r replay, q quit)\n"
      "  take PROMPT       record an attempt and print its result\n"
      "  round [WORD...]   the model and an attempt for each word, then a summary\n"
      "                    (default: hello water \"good morning\")\n"
      "  setup             open the Audio Setup dialog\n"
      "options:\n"
      "  --json            one JSON object on standard output\n"
      "  --mic             the attempt from the microphone only\n"
      "  --virtual         the attempt from a virtual microphone, spoken by a second\n"
      "                    voice (the default when there is no microphone)\n"
      "  --take FILE.wav   the attempt from a virtual microphone fed with this file\n"
      "  --difficulty N    0 the prompt only (default), 1 prompt and dictation,\n"
      "                    2 dictation only\n"
      "  --data DIR        the data folder (default: the installed one)\n"
      "  --out DIR         where pictures and takes are kept (default: ./trainer-round)\n"
      "  --help            this text\n"
      "A WORD or PROMPT is a word, a phrase or a transcription between slashes\n"
      "(\"/w ao t er/\"). Exit codes: 0 done, 2 usage, 3 input file or folder,\n"
      "4 capture device, 5 recognizer, 6 voice, 7 no display for the dialog.\n");
}

Options ParseOptions(int argc, char** argv, bool& help) {
  Options options;
  options.outFolder = "trainer-round";
  bool sawMic = false, sawVirtual = false;
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
      return options;
    }
    if (arg.rfind("--", 0) == 0) {
      ParseOption(arg, i, argc, argv, options, sawMic, sawVirtual);
    } else if (options.command.empty()) {
      if (!kCommands.count(arg)) Refuse("unknown command \"" + arg + "\"");
      options.command = arg;
    } else {
      options.prompts.push_back(arg);
    }
  }
  if (options.command.empty()) Refuse("no command given");
  CheckCombination(options, sawMic, sawVirtual);
  for (const std::string& prompt : options.prompts) CheckPrompt(prompt);
  if (options.command == "round" && options.prompts.empty())
    options.prompts = {"hello", "water", "good morning"};
  if (sawMic) options.microphone = Microphone::Real;
  if (sawVirtual || !options.takeWav.empty()) options.microphone = Microphone::Virtual;
  if (options.dataFolder.empty()) options.dataFolder = DefaultDataFolder();
  options.outFolder = fs::absolute(options.outFolder);
  return options;
}

}  // namespace trainer
