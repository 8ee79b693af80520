/*
 * Brings up the recognizer first, then the command grammar, then the dictation grammar, and turns
 * the first failure into a diagnostic naming the language and, for the first two steps, the folder
 * searched.
 */
#include "auralis/api/language_setup.h"

#include "auralis/api/state.h"
#include "auralis/recognizer/recognizer.h"
#include "auralis/recognizer/token_settings.h"
#include "mediacore/platform/diagnostics.h"

namespace auralis {

using mediacore::ReportFailure;
using mediacore::ToUtf8;

std::string RecognizersWhere() {
  std::string folder = RecognizersFolder();
  return folder.empty() ? "no recognizer folder" : folder;
}

bool SetUpLanguage(std::string_view step, const char16_t* code) {
  const std::string language = "language " + ToUtf8(code);
  if (!SetUpRecognizer(recognizerBinding, code)) {
    // IsLanguageSupported is asked only after the failure, to tell a recognizer that would not
    // start from a language that has none.
    return ReportFailure(step, language + " in " + RecognizersWhere(),
                         IsLanguageSupported(code) ? "the recognizer cannot be set up"
                                                   : "no recognizer for the language");
  }
  if (!LoadCommandGrammar() || !recognizerBinding.context) {
    return ReportFailure(step, language + " in " + ToUtf8(dataFolder) + "langs/",
                         "the command grammar cannot be loaded");
  }
  if (!LoadDictationGrammar()) {
    return ReportFailure(step, language, "the dictation grammar cannot be loaded");
  }
  return true;
}

}  // namespace auralis
