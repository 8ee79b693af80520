// Recognizer set-up and teardown. Placeholder bodies until the engine lands.
#include "auralis/recognizer/recognizer.h"

namespace auralis {

RecognizerBinding recognizerBinding;

bool ChooseStartLanguage(char16_t* code) {
  if (code != nullptr) code[0] = u'\0';
  return false;
}
bool SetUpRecognizer(RecognizerBinding&, const char16_t*) { return false; }
bool LoadCommandGrammar() { return false; }
bool LoadDictationGrammar() { return false; }
void TearDownRecognizer(RecognizerBinding& binding) { binding = RecognizerBinding{}; }
void BeginTakeRecognition() {}
void EndTakeRecognition() {}
void OnRecognitionEvent(void*) {}
bool TextsMatch(const char16_t*, const char16_t*) { return false; }
int32_t ReadRecognitionResult() { return 0; }

}  // namespace auralis
