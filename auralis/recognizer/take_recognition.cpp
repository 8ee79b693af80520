// Recognition of a take against the prompt, and the reading of its result.
#include <algorithm>
#include <string>
#include <vector>

#include "auralis/api/state.h"
#include "auralis/recognizer/recognizer.h"

namespace auralis {

using mediacore::FAILED;
using mediacore::S_OK;
using mediacore::SUCCEEDED;

namespace {

constexpr uint32_t kPromptRule = 1;
constexpr uint32_t kMaxResultAlternates = 100;

// The prompt followed by two nulls, as the grammar's TEXTBUFFER reads it.
void GivePromptToGrammar(speech::RecoGrammar& grammar) {
  std::u16string data = promptText;
  uint32_t length = static_cast<uint32_t>(data.size()) + 2;
  data.append(2, u'\0');
  grammar.SetWordSequenceData(data.data(), length);
}

// Grammar switches fail silently: the take goes ahead with whatever is active.
void ArmGrammars(RecognizerBinding& binding, int32_t level) {
  speech::RecoGrammar* command = binding.commandGrammar.get();
  speech::RecoGrammar* dictation = binding.dictationGrammar.get();
  if (command) command->SetRuleIdState(kPromptRule, speech::RuleState::Inactive);
  if (dictation) dictation->SetDictationState(speech::RuleState::Inactive);
  bool usePrompt = level == 0 || level == 1;
  bool useDictation = DifficultyUsesDictation(level);
  if (usePrompt && command) {
    GivePromptToGrammar(*command);
    command->SetRuleIdState(kPromptRule, speech::RuleState::Active);
  }
  if (useDictation && dictation) dictation->SetDictationState(speech::RuleState::Active);
}

// The take as playbackSession decoded it: channel 0 alone, 16-bit, at the
// rate it was recorded with. The capture's channel count and sample width do
// not describe this buffer, so they are not used.
void DescribeTake(RecognizerBinding& binding) {
  speech::WaveFormat& format = binding.takeFormat;
  format.formatTag = 1;
  format.channels = 1;
  format.samplesPerSec = playbackSession.sampleRate;
  format.bitsPerSample = 16;
  format.blockAlign = static_cast<uint16_t>(format.channels * (format.bitsPerSample / 8));
  format.avgBytesPerSec = format.samplesPerSec * format.blockAlign;
  format.extraSize = 0;
}

// The recognizer's input over playbackSession's buffer (which stays ours).
void SetTakeAsInput(RecognizerBinding& binding) {
  const int16_t* samples = playbackSession.channelBuffers[0];
  if (samples == nullptr || !binding.recognizer) return;
  uint32_t count = mediacore::SampleCount(playbackSession.durationMs, playbackSession.sampleRate);
  auto memory = std::make_shared<speech::MemoryStream>(samples, size_t{count} * sizeof(int16_t));
  auto stream = std::make_shared<speech::Stream>();
  if (FAILED(stream->SetBaseStream(memory, binding.takeFormat))) return;
  binding.takeStream = stream;
  binding.recognizer->SetInput(stream, false);
}

// Reads a text with replacements; only full success counts.
template <typename Source>
bool ReadText(const Source& source, std::u16string& text) {
  return source.GetText(0, speech::kAllElements, true, text) == S_OK;
}

constexpr uint32_t kFrameMs = 10;

// The phrase's phones with the prompt words they belong to.
std::vector<PhoneDetail> PhonesOf(const speech::Phrase& phrase) {
  std::vector<PhoneDetail> details;
  for (const speech::PhoneScore& phone : phrase.phones) {
    PhoneDetail detail;
    detail.phone = phone.phone;
    detail.heardAs = phone.heardAs;
    if (phone.word < phrase.elements.size()) detail.word = phrase.elements[phone.word].displayText;
    detail.startMs = phone.startFrame * kFrameMs;
    detail.durationMs = phone.frameCount * kFrameMs;
    detail.score = static_cast<int>(phone.score * 100.0f);
    details.push_back(std::move(detail));
  }
  return details;
}

void TakeMatch(RecognizerBinding& binding, const std::u16string& text, float confidence,
               const speech::Phrase* phrase) {
  binding.confidence = confidence;
  binding.matched = 1;
  mediacore::CopyText(binding.resultText, text.c_str());
  if (phrase != nullptr) binding.phones = PhonesOf(*phrase);
}

// Reading the alternates: the first one gives the text; the first one that
// matches the prompt, its text and its phrase's confidence.
void ReadAlternates(RecognizerBinding& binding,
                    const std::vector<std::shared_ptr<speech::PhraseAlt>>& alternates) {
  for (size_t i = 0; i < alternates.size(); ++i) {
    std::u16string text;
    if (!alternates[i] || !ReadText(*alternates[i], text)) continue;
    if (i == 0) mediacore::CopyText(binding.resultText, text.c_str());
    speech::Phrase phrase;
    if (TextsMatch(promptText, text.c_str()) && SUCCEEDED(alternates[i]->GetPhrase(phrase))) {
      TakeMatch(binding, text, phrase.rule.engineConfidence, &phrase);
      return;
    }
  }
}

// Reading a result without alternates: its own text. Without its phrase a
// matching text is reported as matched with no confidence (score 0).
void ReadOwnText(RecognizerBinding& binding, const speech::Phrase* phrase) {
  std::u16string text;
  if (!ReadText(*binding.result, text)) return;
  mediacore::CopyText(binding.resultText, text.c_str());
  if (TextsMatch(promptText, text.c_str())) {
    TakeMatch(binding, text, phrase ? phrase->rule.engineConfidence : 0.0f, phrase);
  }
}

}  // namespace

bool IsPhoneticPrompt(const char16_t* prompt) {
  size_t length = mediacore::TextLength(prompt);
  return length >= 3 && prompt[0] == u'/' && prompt[length - 1] == u'/';
}

void BeginTakeRecognition() {
  RecognizerBinding& binding = recognizerBinding;
  if (IsPhoneticPrompt(promptText)) return;
  ArmGrammars(binding, difficulty);
  DescribeTake(binding);
  SetTakeAsInput(binding);
  if (binding.recognizer && binding.contextEnabled != 1 && binding.context) {
    binding.result.reset();
    binding.phones.clear();
    binding.context->SetContextState(speech::GrammarState::Enabled);
    binding.contextEnabled = 1;
  }
}

void EndTakeRecognition() {
  RecognizerBinding& binding = recognizerBinding;
  if (binding.recognizer && binding.contextEnabled != 0) {
    if (binding.context) binding.context->SetContextState(speech::GrammarState::Disabled);
    binding.contextEnabled = 0;
  }
  binding.takeStream.reset();
}

void OnRecognitionEvent(void* argument) {
  auto* binding = static_cast<RecognizerBinding*>(argument);
  if (binding == nullptr || !binding->recognizer || !binding->context) return;
  // Each event, its payload included, is released when `event` is reused.
  for (speech::SpEvent event; binding->context->GetEvents(event) == S_OK;) {
    bool carriesResult = event.eventId == speech::kEventRecognition ||
                         event.eventId == speech::kEventFalseRecognition;
    if (carriesResult && event.result) binding->result = event.result;
  }
}

int32_t ReadRecognitionResult() {
  RecognizerBinding& binding = recognizerBinding;
  binding.resultText[0] = u'\0';
  binding.matched = 0;
  binding.confidence = 0.0f;
  binding.phones.clear();
  if (!binding.result) return 0;
  speech::Phrase phrase;
  bool havePhrase = SUCCEEDED(binding.result->GetPhrase(phrase));
  std::vector<std::shared_ptr<speech::PhraseAlt>> alternates;
  bool haveAlternates = havePhrase && SUCCEEDED(binding.result->GetAlternates(
                                          phrase.rule.firstElement, phrase.rule.countOfElements,
                                          kMaxResultAlternates, alternates));
  if (haveAlternates && !alternates.empty()) {
    ReadAlternates(binding, alternates);
  } else {
    ReadOwnText(binding, havePhrase ? &phrase : nullptr);
  }
  return binding.matched;
}

const std::vector<PhoneDetail>& LastPhoneDetail() { return recognizerBinding.phones; }

const PhoneDetail* WeakestPhone(const std::vector<PhoneDetail>& phones) {
  auto weakest = std::min_element(
      phones.begin(), phones.end(),
      [](const PhoneDetail& a, const PhoneDetail& b) { return a.score < b.score; });
  return weakest != phones.end() ? &*weakest : nullptr;
}

}  // namespace auralis
