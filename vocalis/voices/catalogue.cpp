/*
 * Builds the list of voices and switches the binding to one of them. Listing and both selections
 * start from VoiceTokens, which registers OfferedVoices as the source and then enumerates the
 * voices category afresh, so nothing is cached between calls. A selection walks the tokens in
 * order and hands a match to MakeCurrent, which sets the voice and then refreshes the gender,
 * language and name stored in the binding.
 */
#include "vocalis/voices/catalogue.h"

#include <cstdlib>
#include <string>

#include "speech/tokens.h"
#include "speech/voice/voice_tokens.h"

namespace vocalis {
namespace {

using speech::ObjectToken;

// The voices this library offers: one per "*.voice" file of the folder
// $VOCALIS_VOICES names (tests use it to control the catalogue), else the
// synthesiser's.
std::vector<speech::TokenData> OfferedVoices() {
  const char* folder = std::getenv("VOCALIS_VOICES");
  // A variable that is set but empty counts as unset.
  if (folder && *folder) return speech::FolderVoiceTokens(folder);
  return speech::EngineVoiceTokens();
}

std::vector<std::shared_ptr<ObjectToken>> VoiceTokens() {
  speech::RegisterVoiceTokens(&OfferedVoices);
  std::shared_ptr<speech::TokenCategory> category;
  std::shared_ptr<speech::EnumTokens> tokens;
  if (mediacore::FAILED(speech::TokenCategory::Open(speech::kVoicesCategory, false, category)) ||
      mediacore::FAILED(category->EnumTokens(nullptr, nullptr, tokens))) {
    // A failed open or enumeration looks to callers like a catalogue without voices.
    return {};
  }
  std::vector<std::shared_ptr<ObjectToken>> all;
  std::shared_ptr<ObjectToken> token;
  while (tokens->Next(token) == mediacore::S_OK) all.push_back(token);
  return all;
}

void CopyAttribute(const ObjectToken& token, const char16_t* name, char16_t (&field)[kMaxPath]) {
  std::u16string value;
  // On failure the field keeps its content, which for a new VoiceInfo is the empty default.
  if (mediacore::SUCCEEDED(token.GetAttribute(name, value))) {
    mediacore::CopyText(field, value.c_str());
  }
}

bool ReadAttribute(const ObjectToken& token, const char16_t* name, char16_t (&field)[kMaxPath]) {
  std::u16string value;
  if (mediacore::FAILED(token.GetAttribute(name, value))) return false;
  mediacore::CopyText(field, value.c_str());
  return true;
}

// The first language of a "Language" value: the text before a semicolon
// among its first five characters, at most 8 hexadecimal digits.
bool FirstLanguage(const std::u16string& value, uint16_t& id) {
  size_t semicolon = value.find(u';');
  // "409;9" gives "409", hence 0x409. With the semicolon at index 5 or later the whole value is
  // kept, and the semicolon then fails the digit test below.
  std::u16string first =
      (semicolon != std::u16string::npos && semicolon < 5) ? value.substr(0, semicolon) : value;
  if (first.empty() || first.size() > 8) return false;
  uint32_t number = 0;
  for (char16_t c : first) {
    uint32_t digit;
    if (c >= u'0' && c <= u'9')
      digit = c - u'0';
    else if (c >= u'a' && c <= u'f')
      digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F')
      digit = c - u'A' + 10;
    else
      return false;
    number = number * 16 + digit;
  }
  // Eight digits fit the 32-bit number; only the low 16 bits are kept, so "10409" also yields
  // 0x409.
  id = static_cast<uint16_t>(number);
  return true;
}

bool MakeCurrent(VoiceBinding& binding, const std::shared_ptr<ObjectToken>& token) {
  if (mediacore::FAILED(binding.voice->SetVoice(token))) return false;
  // The attributes can only be read once the voice is set. The result is ignored: a voice lacking
  // one of them still counts as selected.
  ReadVoiceAttributes(binding);
  return true;
}

}  // namespace

std::vector<VoiceInfo> ListVoices() {
  std::vector<VoiceInfo> catalogue;
  for (const auto& token : VoiceTokens()) {
    if (catalogue.size() == 0xFFFF) break;
    VoiceInfo& info = catalogue.emplace_back();
    CopyAttribute(*token, u"Name", info.name);
    CopyAttribute(*token, u"Gender", info.gender);
    CopyAttribute(*token, u"Language", info.language);
    CopyAttribute(*token, u"Age", info.age);
    CopyAttribute(*token, u"Vendor", info.vendor);
  }
  return catalogue;
}

bool ReadVoiceAttributes(VoiceBinding& binding) {
  if (!binding.voice) return false;
  std::shared_ptr<ObjectToken> token;
  if (mediacore::FAILED(binding.voice->GetVoice(token))) return false;
  // Reading stops at the first failure, leaving the later fields as they were.
  return ReadAttribute(*token, u"Gender", binding.voiceGender) &&
         ReadAttribute(*token, u"Language", binding.voiceLanguage) &&
         ReadAttribute(*token, u"Name", binding.voiceName);
}

bool SelectVoiceByDescription(VoiceBinding& binding, const char16_t* text) {
  if (!binding.voice || !text) return false;
  std::u16string wanted = text;
  for (const auto& token : VoiceTokens()) {
    std::u16string description;
    if (mediacore::FAILED(speech::GetDescription(*token, description))) continue;
    // The match is a case-sensitive substring search, so an empty text matches every description.
    if (description.find(wanted) == std::u16string::npos) continue;
    // A voice that cannot be set does not end the search; the next match is tried.
    if (MakeCurrent(binding, token)) return true;
  }
  return false;
}

bool SelectVoiceByLanguage(VoiceBinding& binding, uint16_t id) {
  if (!binding.voice) return false;
  for (const auto& token : VoiceTokens()) {
    std::u16string language;
    uint16_t first = 0;
    if (mediacore::FAILED(token->GetAttribute(u"Language", language))) continue;
    // Comparing numbers makes "0409" and "409" equal. Languages after the first are not
    // considered.
    if (!FirstLanguage(language, first) || first != id) continue;
    if (MakeCurrent(binding, token)) return true;
  }
  return false;
}

}  // namespace vocalis
