#pragma once
// The voice catalogue and the selection of the current voice. Host thread.
#include <cstdint>
#include <vector>

#include "vocalis/api/voice_binding.h"

namespace vocalis {

struct VoiceInfo {
  char16_t name[kMaxPath] = {};
  char16_t gender[kMaxPath] = {};
  char16_t language[kMaxPath] = {};
  char16_t age[kMaxPath] = {};
  char16_t vendor[kMaxPath] = {};
};

// Every installed voice in the platform's order, missing attributes empty.
// The count is a 16-bit number: voices past 65535 are not listed.
std::vector<VoiceInfo> ListVoices();

// Makes the first voice whose description contains `text` current.
bool SelectVoiceByDescription(VoiceBinding& binding, const char16_t* text);
// Makes the first voice whose first language is `id` current.
bool SelectVoiceByLanguage(VoiceBinding& binding, uint16_t id);
// Reads "Gender", "Language" and "Name" of the voice in use; true when all were read.
bool ReadVoiceAttributes(VoiceBinding& binding);

}  // namespace vocalis
