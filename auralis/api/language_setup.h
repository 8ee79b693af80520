#pragma once
// Setting up recognition for a language, with the reason of a failure on the
// diagnostic channel. Host thread only.
#include <string>
#include <string_view>

namespace auralis {

// The recognizer for `code` and both grammars; false at the first step that
// fails, which is reported under `step` (the export's name).
bool SetUpLanguage(std::string_view step, const char16_t* code);
// Where recognizers are looked for, as a diagnostic line names it.
std::string RecognizersWhere();

}  // namespace auralis
