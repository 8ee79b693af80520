#pragma once
// The recognizer binding: the recognizer chosen by language, its temporary
// recognition profile, the command and dictation grammars, the recognition of
// each take against the prompt and its result.
//
// Threads: everything here runs on the host's thread. OnRecognitionEvent is
// delivered there too, by the notification queue that every export runs first
// (speech::RunPendingNotifications), so it never overlaps another call.
#include <cstdint>
#include <memory>

#include "auralis/recognizer/phone_detail.h"
#include "mediacore/platform/text.h"
#include "speech/recognizer.h"
#include "speech/tokens.h"

namespace auralis {

struct RecognizerBinding {
  char16_t language[mediacore::kMaxPath] = {};  // "Language" of the recognizer in use
  std::shared_ptr<speech::Recognizer> recognizer;
  std::shared_ptr<speech::ObjectToken> recognizerToken;  // null: the default recognizer
  std::shared_ptr<speech::ObjectToken> tempProfile;
  std::shared_ptr<speech::ObjectToken> savedProfile;
  std::shared_ptr<speech::RecoContext> context;
  std::shared_ptr<speech::RecoGrammar> commandGrammar;    // grammar 0, "grammar.xml"
  std::shared_ptr<speech::RecoGrammar> dictationGrammar;  // grammar 1, dictation
  std::shared_ptr<speech::RecoResult> result;             // latest result, unread
  std::shared_ptr<speech::Stream> takeStream;             // the take as input
  speech::WaveFormat takeFormat;
  int32_t contextEnabled = 0;
  char16_t resultText[mediacore::kMaxPath] = {};
  int32_t matched = 0;
  float confidence = 0.0f;
  std::vector<PhoneDetail> phones;  // of the matching phrase last read
};

// The library's one binding (empty until asrInit).
extern RecognizerBinding recognizerBinding;

// Whether a recognizer token satisfies "Language=<code>", the code taken as
// passed (asrIsLanguage). Changes nothing.
bool IsLanguageSupported(const char16_t* code);
// Fills `code` (kMaxPath units) with the start language: the default
// recognizer's whole "Language" when it lists 409 or 809, else "409", else
// "809" when a recognizer supports it. false (code empty) when none; false
// for a null buffer.
bool ChooseStartLanguage(char16_t* code);
// Creates the recognizer for a language code (null: the default recognizer),
// a fresh "_temp" profile made current, and a disabled context whose events
// reach OnRecognitionEvent. false at the first failing step; what was built
// stays in the binding for TearDownRecognizer.
bool SetUpRecognizer(RecognizerBinding& binding, const char16_t* code);
// Grammar 0 from dataFolder + "langs/" + LanguageFolderName(language) +
// "/grammar/grammar.xml" on recognizerBinding's context. false without a
// context or data folder, for a language without a folder name, a path
// longer than kMaxPath - 1, or a missing or invalid file.
bool LoadCommandGrammar();
// Grammar 1 with the recognizer's dictation on recognizerBinding's context.
bool LoadDictationGrammar();
// Whether takes at this difficulty are recognised with dictation (1 and 2).
bool DifficultyUsesDictation(int32_t difficulty);
// Starts building the dictation model off the host's thread when
// `difficulty` uses it and it is not there yet, so that the next take finds
// it ready: asrInit leaves it out.
void PrepareForDifficulty(int32_t difficulty);
// Puts the saved profile back, removes every "_temp" profile (earlier runs'
// and other processes' too) and releases everything; tolerates a partly
// built binding. Leaves contextEnabled 0.
void TearDownRecognizer(RecognizerBinding& binding);

// Starts recognising the take held in playbackSession's channel 0 (its rate,
// SampleCount(durationMs) samples; other rates are resampled to the model's)
// against promptText with the grammars `difficulty` selects: 0 the prompt,
// 1 prompt and dictation, 2 dictation, anything else nothing. A phonetic
// prompt ("/.../", at least 3 characters) is not recognised. Called by asrStop
// only when the context is set.
void BeginTakeRecognition();
// "/.../", at least 3 characters: a prompt given as phonemes.
bool IsPhoneticPrompt(const char16_t* prompt);
// Stops a running recognition and drops the take stream; called by asrRecord.
void EndTakeRecognition();
// The context's notification callback: keeps the result of the last
// recognition (38) or false recognition (43) event in binding->result.
void OnRecognitionEvent(void* binding);

// Prompt and candidate match when their letters and decimal digits (any
// script) agree, A-Z compared lowercased; everything else is ignored.
bool TextsMatch(const char16_t* prompt, const char16_t* candidate);
// Reads recognizerBinding.result into resultText, matched and confidence;
// returns matched. The first alternate gives the text, the first one matching
// the prompt its text and its phrase's confidence; without alternates the
// result's own text (a match without a readable phrase has confidence 0).
int32_t ReadRecognitionResult();

}  // namespace auralis
