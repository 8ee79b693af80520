// The trainer: lists devices and voices, speaks model words, takes attempts
// and plays rounds of both, as a host of the two libraries would.
#include "trainer.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "auralis.h"
#include "json.h"
#include "vocalis.h"

namespace {

using trainer::Exit;
using trainer::Failure;

// A private folder for the libraries' diagnostic lines, removed at exit.
class DiagnosticsFolder {
 public:
  DiagnosticsFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trainer.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~DiagnosticsFolder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  DiagnosticsFolder(const DiagnosticsFolder&) = delete;
  DiagnosticsFolder& operator=(const DiagnosticsFolder&) = delete;
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Everything named on the command line is checked before a library starts.
void CheckInputs(trainer::Options& options) {
  if (options.command != "devices") {
    trainer::CheckDataFolder(options.dataFolder);
    trainer::UseTheDataFoldersRecognizers(options.dataFolder);
  }
  if (!options.takeWav.empty()) {
    trainer::CheckTakeFile(options.takeWav);
    const std::string warning = trainer::TakeStartWarning(options.takeWav);
    if (!warning.empty()) std::fprintf(stderr, "trainer: warning: %s\n", warning.c_str());
  }
  const std::string& command = options.command;
  if (command == "speak" || command == "take" || command == "round")
    trainer::PrepareOutFolder(options.outFolder);
  if (command == "take" || command == "round")
    options.microphone = trainer::ResolveMicrophone(options.microphone);
}

int Fail(const Failure& failure, bool json) {
  std::fprintf(stderr, "trainer: %s\n", failure.what());
  if (failure.Code() == Exit::Usage) std::fprintf(stderr, "(trainer --help shows the usage)\n");
  if (json) {
    trainer::Json out;
    out.Open('{').Key("error").Open('{').Key("code").Number(static_cast<int>(failure.Code()));
    out.Key("message").String(failure.what()).Close('}').Close('}');
    std::printf("%s\n", out.Text().c_str());
  }
  return static_cast<int>(failure.Code());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // progress shows as it happens
  bool json = false;
  for (int i = 1; i < argc; ++i) json = json || std::string_view(argv[i]) == "--json";
  DiagnosticsFolder diagnostics;
  try {
    bool help = false;
    trainer::Options options = trainer::ParseOptions(argc, argv, help);
    if (help) {
      trainer::PrintUsage(stdout);
      return 0;
    }
    trainer::OpenDiagnostics(diagnostics.Path());
    CheckInputs(options);
    return trainer::RunCommand(options);
  } catch (const Failure& failure) {
    asrReset();
    ttsReset();
    return Fail(failure, json);
  }
}
