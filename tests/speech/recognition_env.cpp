/*
 * Feeds samples to a speech recognizer, waits for the decode and gathers its events into one
 * value. Get builds a rig once for a language and keeps it until the program ends, so what one
 * Recognize call sets is still there for the next. The config functions use no rig and read engine
 * settings from the recognizer descriptors. Both paths register a token source before they open
 * the category that reads it.
 */
#include "recognition_env.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include "mediacore/platform/text.h"

namespace speech_test {

using namespace speech;
using mediacore::FAILED;
using mediacore::S_OK;
using mediacore::SUCCEEDED;

RecognitionRig* RecognitionRig::Get(const char16_t* language) {
  // Owns the rigs, so callers must not delete what Get returns. A failed build is stored as null
  // and is not tried again for that key.
  static std::map<std::u16string, std::unique_ptr<RecognitionRig>> rigs;
  std::u16string key = language != nullptr ? language : u"";
  auto found = rigs.find(key);
  if (found != rigs.end()) return found->second.get();
  // The source tree's descriptors, whatever the caller's environment says.
  speech::RegisterTokenSource(speech::kRecognizersCategory, [] {
    return speech::FolderRecognizerTokens(ENGINE_SOURCE_DIR "/data/recognizers");
  });
  auto rig = std::make_unique<RecognitionRig>();
  if (!rig->Build(language)) rig.reset();
  return rigs.emplace(key, std::move(rig)).first->second.get();
}

EngineConfig DefaultEngineConfig(const std::string& folder) {
  // The folder is captured by value because the source is still used after this call returns, by
  // TokenFor for instance.
  speech::RegisterTokenSource(speech::kRecognizersCategory,
                              [folder] { return speech::FolderRecognizerTokens(folder); });
  std::shared_ptr<TokenCategory> category;
  std::shared_ptr<ObjectToken> token;
  EngineConfig config;
  if (SUCCEEDED(TokenCategory::Open(kRecognizersCategory, false, category)) &&
      SUCCEEDED(category->GetDefaultToken(token))) {
    EngineConfigFromToken(*token, config);
  }
  return config;
}

namespace {

// The first recognizer token listing the language; null (the default) for none given.
std::shared_ptr<ObjectToken> TokenFor(const char16_t* language) {
  std::shared_ptr<TokenCategory> category;
  std::shared_ptr<EnumTokens> tokens;
  std::shared_ptr<ObjectToken> token;
  if (language == nullptr || FAILED(TokenCategory::Open(kRecognizersCategory, false, category)))
    return token;
  std::u16string required = std::u16string(u"Language=") + language;
  if (SUCCEEDED(category->EnumTokens(required.c_str(), nullptr, tokens))) tokens->Next(token);
  return token;
}

}  // namespace

EngineConfig InstalledEngineConfig(const std::u16string& language) {
  const char* chosen = std::getenv("AURALIS_RECOGNIZERS");
  // Also registers the folder's descriptors for the search by language.
  EngineConfig config =
      DefaultEngineConfig(chosen ? chosen : ENGINE_SOURCE_DIR "/data/recognizers");
  if (language.empty()) return config;
  // A fresh config, so that a language no descriptor lists yields an empty one and not the default
  // recognizer's.
  EngineConfig listing;
  if (std::shared_ptr<ObjectToken> token = TokenFor(language.c_str()))
    EngineConfigFromToken(*token, listing);
  return listing;
}

bool RecognitionRig::Build(const char16_t* language) {
  std::string grammarPath = folder_.Write("grammar.xml", kPromptGrammarXml);
  std::shared_ptr<ObjectToken> token = TokenFor(language);
  if (language != nullptr && !token) return false;
  // The chain stops at the first failure and its order matters: a context cannot be created before
  // a recognizer is selected. The context is disabled early so that nothing decodes until
  // Recognize enables it. Grammar ids 0 and 1 come back in phrases and tell prompt from dictation.
  return SUCCEEDED(Recognizer::Create(recognizer_)) &&
         SUCCEEDED(recognizer_->SetRecognizer(token)) &&
         SUCCEEDED(recognizer_->SetPropertyNum(u"CFGConfidenceRejectionThreshold", 0)) &&
         SUCCEEDED(recognizer_->CreateRecoContext(context_)) &&
         SUCCEEDED(context_->SetContextState(GrammarState::Disabled)) &&
         SUCCEEDED(context_->SetNotifyCallbackFunction(&RecognitionRig::OnNotify, this)) &&
         SUCCEEDED(context_->SetInterest(0x1FFFFE40000000ull, 0x1FFFFE40000000ull)) &&
         SUCCEEDED(context_->SetMaxAlternates(100)) && SUCCEEDED(context_->SetAudioOptions(true)) &&
         SUCCEEDED(context_->CreateGrammar(0, command_)) &&
         SUCCEEDED(command_->LoadCmdFromFile(mediacore::FromUtf8(grammarPath).c_str(),
                                             LoadOption::Static)) &&
         SUCCEEDED(context_->CreateGrammar(1, dictation_)) &&
         SUCCEEDED(dictation_->LoadDictation(nullptr, LoadOption::Static));
}

// Runs inside RunPendingNotifications, on the thread that calls it, so the counter is written and
// polled on one thread.
void RecognitionRig::OnNotify(void* argument) {
  auto* rig = static_cast<RecognitionRig*>(argument);
  ++rig->notifications_;
  rig->notifyThread_ = std::this_thread::get_id();
}

Recognition RecognitionRig::Recognize(const std::vector<int16_t>& samples, uint32_t rate,
                                      const std::u16string& prompt, Grammars grammars,
                                      uint16_t channels) {
  bool rules = grammars == Grammars::Prompt || grammars == Grammars::PromptAndDictation;
  bool dictation = grammars == Grammars::Dictation || grammars == Grammars::PromptAndDictation;
  // The size passed below counts both terminators: "hello" gives 5 + 2 = 7 units.
  std::u16string data = prompt + u'\0' + u'\0';
  // Both go off first, since the last call's choice persists in the shared rig; with
  // Grammars::None they stay off.
  command_->SetRuleIdState(1, RuleState::Inactive);
  dictation_->SetDictationState(RuleState::Inactive);
  command_->SetWordSequenceData(data.c_str(), static_cast<uint32_t>(data.size()));
  if (rules) command_->SetRuleIdState(1, RuleState::Active);
  if (dictation) dictation_->SetDictationState(RuleState::Active);

  // Two channels at 22050 Hz give 4 bytes a frame and 88200 bytes a second. SetBaseStream refuses
  // a block align that does not fit the channels.
  uint16_t blockAlign = static_cast<uint16_t>(channels * 2);
  WaveFormat format{1, channels, rate, rate * blockAlign, blockAlign, 16, 0};
  auto stream = std::make_shared<Stream>();
  stream->SetBaseStream(
      std::make_shared<MemoryStream>(samples.data(), samples.size() * sizeof(int16_t)), format);
  recognizer_->SetInput(stream, false);
  // Without this reset the last call's count would end the wait loop at once.
  notifications_ = 0;
  context_->SetContextState(GrammarState::Enabled);
  // Waits for the worker, not a measure of speed: a generous bound against
  // hangs. A decode that is over has posted its notification already.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (notifications_ == 0 && context_->Decoding() &&
         std::chrono::steady_clock::now() < deadline) {
    RunPendingNotifications();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The decode may end between the last pump and the loop's test; this delivers the notification
  // it left.
  RunPendingNotifications();
  Recognition recognition;
  // Compared with S_OK because an empty queue answers S_FALSE, which SUCCEEDED would accept, so
  // the loop would not end.
  for (SpEvent event; context_->GetEvents(event) == S_OK;) {
    recognition.eventIds.push_back(event.eventId);
    recognition.payloadTypes.push_back(event.payloadType);
    if (event.eventId == kEventRecognition || event.eventId == kEventFalseRecognition) {
      recognition.result = event.result;
      recognition.resultEvent = event.eventId;
    }
  }
  // Also drops a decode still running after the deadline, before its input is taken away.
  context_->SetContextState(GrammarState::Disabled);
  recognizer_->SetInput(nullptr, false);
  return recognition;
}

std::u16string BestText(const Recognition& recognition) {
  std::u16string text;
  if (recognition.result) recognition.result->GetText(0, kAllElements, true, text);
  return text;
}

// -1 means there is no phrase, as distinct from the 0 of a false recognition without words.
float BestConfidence(const Recognition& recognition) {
  Phrase phrase;
  if (!recognition.result || FAILED(recognition.result->GetPhrase(phrase))) return -1;
  return phrase.rule.engineConfidence;
}

}  // namespace speech_test
