#pragma once
// The diagnostic channel: one line per failed step, so that a host can tell
// why an export answered 0. Silent unless the library's variable is set:
// "1" or "stderr" writes to standard error, any other value names a file the
// lines are appended to.
//
// Each library carries its own copy of this code, so each copy is told at
// load which variable of its own switches it on; a copy that
// was told none stays silent.
#include <string_view>

namespace mediacore {

// Called once while the library loads, before any export can run. `name`
// must outlive the library (a string literal).
void SetDiagnosticVariable(const char* name);

// Writes "step: object: cause" (object left out when empty) as one line.
// Control characters in the parts become '?', so one failure is one line.
// Never fails the caller: a channel that cannot be written drops the line.
// Any thread.
void LogFailure(std::string_view step, std::string_view object, std::string_view cause);

// LogFailure, then false: a failure path reads `return ReportFailure(...)`.
inline bool ReportFailure(std::string_view step, std::string_view object, std::string_view cause) {
  LogFailure(step, object, cause);
  return false;
}

}  // namespace mediacore
