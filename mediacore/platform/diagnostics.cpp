#include "mediacore/platform/diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace mediacore {
namespace {

// The one record of the channel: which variable this copy reads. Constant
// initialised, so it is in place before any load-time initialiser runs.
constinit std::atomic<const char*> diagnosticVariable{nullptr};

void AppendClean(std::string& line, std::string_view part) {
  for (char c : part) line += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
}

std::string FormatLine(std::string_view step, std::string_view object, std::string_view cause) {
  std::string line;
  AppendClean(line, step);
  line += ": ";
  if (!object.empty()) {
    AppendClean(line, object);
    line += ": ";
  }
  AppendClean(line, cause);
  line += '\n';
  return line;
}

// One write() per line: lines of several processes appending to one file
// stay whole.
void WriteLine(int fd, const std::string& line) {
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
}

}  // namespace

void SetDiagnosticVariable(const char* name) { diagnosticVariable.store(name); }

void LogFailure(std::string_view step, std::string_view object, std::string_view cause) {
  const char* variable = diagnosticVariable.load();
  const char* target = variable ? std::getenv(variable) : nullptr;
  if (target == nullptr || target[0] == '\0') return;
  std::string line = FormatLine(step, object, cause);
  std::string_view where(target);
  if (where == "1" || where == "stderr") {
    WriteLine(STDERR_FILENO, line);
    return;
  }
  int fd = open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  WriteLine(fd, line);
  close(fd);
}

}  // namespace mediacore
