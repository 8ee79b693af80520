// Language, result and difficulty exports.
#include "auralis.h"
#include "auralis/api/language_setup.h"
#include "auralis/api/state.h"
#include "auralis/recognizer/recognizer.h"
#include "speech/notify.h"

namespace auralis {
namespace {

// confidence × 100 in single precision, truncated toward zero. The engine
// promises [0, 1]; anything else (NaN included) is held to it so that the
// conversion stays defined.
int16_t ScoreOf(float confidence) {
  if (!(confidence >= 0.0f)) return 0;
  if (confidence > 1.0f) confidence = 1.0f;
  return static_cast<int16_t>(confidence * 100.0f);
}

}  // namespace
}  // namespace auralis

using namespace auralis;

extern "C" {

int32_t asrGetLanguage(char16_t* language) {
  speech::RunPendingNotifications();
  if (!language) return 0;
  mediacore::CopyTextOut(language, recognizerBinding.language);
  return 1;
}

int32_t asrSetLanguage(const char16_t* language) {
  speech::RunPendingNotifications();
  if (!language) return 0;
  char16_t code[mediacore::kMaxPath];
  mediacore::CopyText(code, mediacore::HostText(language));
  if (std::u16string_view(code) == recognizerBinding.language) return 0;
  if (recognizerBinding.recognizer) TearDownRecognizer(recognizerBinding);
  if (!SetUpLanguage("asrSetLanguage", code)) return 0;
  PrepareForDifficulty(difficulty);  // the new recognizer's dictation, when takes use it
  return 1;
}

int32_t asrIsLanguage(const char16_t* language) {
  speech::RunPendingNotifications();
  if (!language) return 0;
  char16_t code[mediacore::kMaxPath];
  mediacore::CopyText(code, mediacore::HostText(language));
  return IsLanguageSupported(code) ? 1 : 0;
}

int32_t asrGetResult(char16_t* text, int16_t* score, int32_t* match) {
  speech::RunPendingNotifications();
  if (!text || !score || !match) return 0;
  text[0] = u'\0';
  if (!recognizerBinding.result) return 0;
  *match = ReadRecognitionResult();
  mediacore::CopyTextOut(text, recognizerBinding.resultText);
  *score = ScoreOf(recognizerBinding.confidence);
  recognizerBinding.result.reset();
  return 1;
}

int32_t asrGetDifficulty(void) {
  speech::RunPendingNotifications();
  return difficulty;
}

void asrSetDifficulty(int32_t value) {
  speech::RunPendingNotifications();
  difficulty = value;
  PrepareForDifficulty(value);
}

}  // extern "C"
