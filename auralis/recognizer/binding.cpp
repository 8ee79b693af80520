// Recognizer selection by language, the temporary recognition profile, the
// command and dictation grammars, and the teardown of all of it.
#include <cstdio>
#include <random>
#include <string>

#include "auralis/api/state.h"
#include "auralis/recognizer/recognizer.h"
#include "auralis/recognizer/token_settings.h"
#include "speech/language.h"

namespace auralis {

using mediacore::FAILED;
using mediacore::kMaxPath;
using mediacore::S_OK;
using mediacore::SUCCEEDED;

RecognizerBinding recognizerBinding;

namespace {

constexpr char16_t kTempDescription[] = u"_temp";
constexpr char16_t kVendorPreferred[] = u"VendorPreferred";
constexpr char16_t kRejectionThreshold[] = u"CFGConfidenceRejectionThreshold";
// Every recognition event from 34 to 52, with the flag bits 30 and 33.
constexpr uint64_t kRecognitionInterest = 0x1FFFFE40000000ull;
constexpr uint32_t kMaxAlternates = 100;
constexpr uint64_t kCommandGrammarId = 0;
constexpr uint64_t kDictationGrammarId = 1;

// A new GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// (random, version 4).
std::u16string NewGuidKeyName() {
  std::random_device source;
  uint8_t bytes[16];
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(source());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return mediacore::FromUtf8(text);
}

// The "Language=…" requirement a recognizer token must meet for a language
// code (the search SetUpRecognizer makes). The leading identifier is read in base
// 16, as LanguageFolderName reads it, and written back the same way, so the
// search asks for the digits of the code ("409;809" asks for 409).
bool RequiredLanguageOfCode(const char16_t* code, std::u16string& required) {
  uint32_t id = speech::LeadingLanguageId(code);
  if (id == 0) return false;
  char text[32];
  std::snprintf(text, sizeof text, "Language=%x", id);
  required = mediacore::FromUtf8(text);
  return true;
}

// The first recognizer token meeting `required`, vendor-preferred ones first.
bool FindRecognizerToken(const char16_t* required, std::shared_ptr<speech::ObjectToken>& token) {
  token.reset();
  HandDownTokenSettings();
  std::shared_ptr<speech::TokenCategory> category;
  std::shared_ptr<speech::EnumTokens> tokens;
  if (FAILED(speech::TokenCategory::Open(speech::kRecognizersCategory, false, category))) {
    return false;
  }
  if (FAILED(category->EnumTokens(required, kVendorPreferred, tokens))) return false;
  return tokens->Next(token) == S_OK && token;
}

bool SelectRecognizer(RecognizerBinding& binding, const char16_t* code) {
  HandDownTokenSettings();
  if (FAILED(speech::Recognizer::Create(binding.recognizer))) return false;
  if (code != nullptr) {
    std::u16string required;
    if (!RequiredLanguageOfCode(code, required)) return false;
    if (!FindRecognizerToken(required.c_str(), binding.recognizerToken)) return false;
  }
  if (FAILED(binding.recognizer->SetRecognizer(binding.recognizerToken))) return false;
  std::shared_ptr<speech::ObjectToken> inUse;
  std::u16string language;
  if (FAILED(binding.recognizer->GetRecognizer(inUse))) return false;
  if (FAILED(inUse->GetAttribute(u"Language", language))) return false;
  mediacore::CopyText(binding.language, language.c_str());
  return SUCCEEDED(binding.recognizer->SetPropertyNum(kRejectionThreshold, 0));
}

// A fresh profile described "_temp" (under the user's UI language and as the
// default value), made the recognizer's profile after saving the current one.
bool SwapInTempProfile(RecognizerBinding& binding) {
  if (FAILED(binding.recognizer->GetRecoProfile(binding.savedProfile))) return false;
  std::u16string id =
      std::u16string(speech::kRecoProfilesCategory) + u"\\Tokens\\" + NewGuidKeyName();
  if (FAILED(speech::OpenToken(id.c_str(), true, binding.tempProfile))) return false;
  char name[16];
  std::snprintf(name, sizeof name, "%x", speech::UserUiLanguage());
  std::u16string uiName = mediacore::FromUtf8(name);
  if (FAILED(binding.tempProfile->SetStringValue(uiName.c_str(), kTempDescription))) return false;
  if (FAILED(binding.tempProfile->SetStringValue(nullptr, kTempDescription))) return false;
  return SUCCEEDED(binding.recognizer->SetRecoProfile(binding.tempProfile));
}

bool CreateContext(RecognizerBinding& binding) {
  if (FAILED(binding.recognizer->CreateRecoContext(binding.context))) return false;
  speech::RecoContext* context = binding.context.get();
  if (FAILED(context->SetContextState(speech::GrammarState::Disabled))) return false;
  if (FAILED(context->SetNotifyCallbackFunction(OnRecognitionEvent, &binding))) return false;
  if (FAILED(context->SetInterest(kRecognitionInterest, kRecognitionInterest))) return false;
  if (FAILED(context->SetMaxAlternates(kMaxAlternates))) return false;
  return SUCCEEDED(context->SetAudioOptions(true));
}

// Every profile described exactly "_temp", whichever run of the library left it.
void RemoveTempProfiles() {
  HandDownTokenSettings();
  std::shared_ptr<speech::TokenCategory> category;
  std::shared_ptr<speech::EnumTokens> tokens;
  if (FAILED(speech::TokenCategory::Open(speech::kRecoProfilesCategory, false, category))) return;
  if (FAILED(category->EnumTokens(nullptr, nullptr, tokens))) return;
  for (std::shared_ptr<speech::ObjectToken> token; tokens->Next(token) == S_OK;) {
    std::u16string description;
    if (SUCCEEDED(speech::GetDescription(*token, description)) && description == kTempDescription) {
      token->Remove();
    }
  }
}

// dataFolder + "langs/" + folder + "/grammar/grammar.xml"; false when the
// language has no folder name or the path would not fit.
bool CommandGrammarPath(const char16_t* language, std::u16string& path) {
  char16_t folder[kMaxPath];
  if (dataFolder[0] == u'\0' || !speech::LanguageFolderName(language, folder)) return false;
  path = std::u16string(dataFolder) + u"langs/" + folder + u"/grammar/grammar.xml";
  return path.size() < kMaxPath;
}

}  // namespace

bool IsLanguageSupported(const char16_t* code) {
  if (code == nullptr) return false;
  std::u16string required = std::u16string(u"Language=") + code;
  if (required.size() >= kMaxPath) return false;  // no code that long names a recognizer
  std::shared_ptr<speech::ObjectToken> token;
  return FindRecognizerToken(required.c_str(), token);
}

bool SetUpRecognizer(RecognizerBinding& binding, const char16_t* code) {
  return SelectRecognizer(binding, code) && SwapInTempProfile(binding) && CreateContext(binding);
}

bool LoadCommandGrammar() {
  RecognizerBinding& binding = recognizerBinding;
  std::u16string path;
  if (!binding.context || !CommandGrammarPath(binding.language, path)) return false;
  if (FAILED(binding.context->CreateGrammar(kCommandGrammarId, binding.commandGrammar))) {
    return false;
  }
  return SUCCEEDED(
      binding.commandGrammar->LoadCmdFromFile(path.c_str(), speech::LoadOption::Static));
}

bool LoadDictationGrammar() {
  RecognizerBinding& binding = recognizerBinding;
  if (!binding.context) return false;
  if (FAILED(binding.context->CreateGrammar(kDictationGrammarId, binding.dictationGrammar))) {
    return false;
  }
  return SUCCEEDED(binding.dictationGrammar->LoadDictation(nullptr, speech::LoadOption::Static));
}

bool DifficultyUsesDictation(int32_t difficulty) { return difficulty == 1 || difficulty == 2; }

void PrepareForDifficulty(int32_t difficulty) {
  RecognizerBinding& binding = recognizerBinding;
  if (DifficultyUsesDictation(difficulty) && binding.dictationGrammar) {
    binding.dictationGrammar->PrepareDictationInBackground();
  }
}

void TearDownRecognizer(RecognizerBinding& binding) {
  if (binding.context) binding.context->SetContextState(speech::GrammarState::Disabled);
  // The context that flag described is gone; the next binding starts idle.
  binding.contextEnabled = 0;
  if (binding.recognizer && binding.savedProfile) {
    binding.recognizer->SetRecoProfile(binding.savedProfile);
  }
  binding.savedProfile.reset();  // released even without a recognizer to give it back to
  binding.language[0] = u'\0';
  binding.tempProfile.reset();
  RemoveTempProfiles();
  binding.result.reset();
  binding.commandGrammar.reset();
  binding.dictationGrammar.reset();
  binding.context.reset();
  binding.takeStream.reset();
  binding.recognizer.reset();
  binding.recognizerToken.reset();
}

bool ChooseStartLanguage(char16_t* code) {
  if (code == nullptr) return false;
  code[0] = u'\0';
  {
    RecognizerBinding probe;
    SetUpRecognizer(probe, nullptr);  // only the language it read matters
    std::u16string_view language = probe.language;
    bool listsEnglish =
        language.find(u"409") != language.npos || language.find(u"809") != language.npos;
    if (listsEnglish) mediacore::CopyTextOut(code, probe.language);
    if (probe.recognizer) TearDownRecognizer(probe);
    if (listsEnglish) return true;
  }
  for (const char16_t* fallback : {u"409", u"809"}) {
    if (IsLanguageSupported(fallback)) {
      mediacore::CopyTextOut(code, fallback);
      return true;
    }
  }
  return false;
}

}  // namespace auralis
