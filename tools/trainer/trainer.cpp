// The trainer round a host plays, from the command line: vocalis speaks the
// model word, auralis takes the learner's attempt, both pictures are kept.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "auralis.h"
#include "mediacore/platform/text.h"
#include "round.h"
#include "vocalis.h"

namespace trainer {

std::string Utf8(const char16_t* text) { return mediacore::ToUtf8(text); }

bool WaitWhileRunning(int32_t (*state)(), int32_t limitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (state() == 4) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The libraries delete their pictures at reset, so the round keeps copies.
void KeepPicture(const char16_t* libraryPath, const std::filesystem::path& outFolder,
                 const char* name) {
  const std::filesystem::path target = outFolder / name;
  std::error_code error;
  std::filesystem::copy_file(std::filesystem::path(Utf8(libraryPath)), target,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    std::printf("  picture: could not keep %s (%s)\n", target.c_str(), error.message().c_str());
  } else {
    std::printf("  picture: %s\n", target.c_str());
  }
}

namespace {

void PrintUsage() {
  std::printf(
      "usage: trainer [--prompt TEXT] [--mic | --virtual | --take FILE.wav] [--difficulty N]\n"
      "               [--data DIR] [--out DIR]\n"
      "  --prompt      word, phrase or /transcription/ to practise (default: hello)\n"
      "  --mic         take the attempt from the microphone only\n"
      "  --virtual     take it from a virtual microphone fed with the prompt spoken by a\n"
      "                second voice (the default when there is no microphone)\n"
      "  --take        the same, fed with this WAV file\n"
      "  --difficulty  0 the prompt only (default), 1 prompt and dictation, 2 dictation only\n"
      "  --data        the installed language data (default: the build's data/)\n"
      "  --out         where the pictures and the take are kept (default: ./trainer-round)\n");
}

// The build's build/data/ (from build/tools/trainer/trainer), else the
// installed data folder (from PREFIX/bin/trainer).
std::filesystem::path DefaultDataFolder() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "data/";
  const std::filesystem::path build = self.parent_path().parent_path().parent_path() / "data/";
  if (std::filesystem::is_directory(build / "langs", error)) return build;
  return (self.parent_path() / ENGINE_INSTALLED_DATA_FROM_BINDIR).lexically_normal() / "";
}

bool ParseOptions(int argc, char** argv, RoundOptions& options) {
  options.dataFolder = DefaultDataFolder();
  options.outFolder = "trainer-round";
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--mic") {
      options.microphone = Microphone::Real;
    } else if (flag == "--virtual") {
      options.microphone = Microphone::Virtual;
    } else if (flag == "--prompt" && hasValue) {
      options.prompt = mediacore::FromUtf8(argv[++i]);
    } else if (flag == "--take" && hasValue) {
      options.takeWav = std::filesystem::absolute(argv[++i]);
      options.microphone = Microphone::Virtual;
    } else if (flag == "--difficulty" && hasValue) {
      options.difficulty = std::atoi(argv[++i]);
    } else if (flag == "--data" && hasValue) {
      // The libraries expect the folder with its separator.
      options.dataFolder = std::filesystem::path(argv[++i]) / "";
    } else if (flag == "--out" && hasValue) {
      options.outFolder = argv[++i];
    } else {
      return false;
    }
  }
  options.outFolder = std::filesystem::absolute(options.outFolder);
  return !options.prompt.empty() && options.prompt.size() < 260;
}

}  // namespace
}  // namespace trainer

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it happens
  trainer::RoundOptions options;
  if (!trainer::ParseOptions(argc, argv, options)) {
    trainer::PrintUsage();
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(options.outFolder, error);
  const bool modelOk = trainer::PlayModelRound(options);
  const bool takeOk = trainer::PlayTakeRound(options);
  asrReset();
  ttsReset();
  return modelOk && takeOk ? 0 : 1;
}
