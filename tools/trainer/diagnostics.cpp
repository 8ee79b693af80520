#include <cstdlib>
#include <fstream>

#include "trainer.h"

namespace trainer {
namespace {

const char* const kVariables[] = {"AURALIS_LOG", "VOCALIS_LOG"};

}  // namespace

// Each library appends its lines to a file of the trainer's in `folder`
// (a private one); a variable the user set is left alone (the lines go where asked).
void OpenDiagnostics(const std::filesystem::path& folder) {
  for (const char* variable : kVariables) {
    if (std::getenv(variable) != nullptr) continue;
    const std::filesystem::path file = folder / (std::string(variable) + ".txt");
    std::ofstream truncate(file, std::ios::trunc);
    setenv(variable, file.c_str(), 1);
  }
}

// The last line written since the previous call; the file is emptied so that
// the next failure is not explained by this one.
std::string DiagnosticSince(const char* variable) {
  const char* target = std::getenv(variable);
  if (target == nullptr || std::string_view(target) == "1" || std::string_view(target) == "stderr")
    return {};
  std::ifstream in(target);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  in.close();
  std::ofstream truncate(target, std::ios::trunc);
  return last;
}

}  // namespace trainer
