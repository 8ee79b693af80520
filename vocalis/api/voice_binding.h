#pragma once
// The synthesis library's voice record and the values beside it. One of each
// per process, zero at load; host thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "mediacore/platform/text.h"
#include "mediacore/platform/wave_format.h"
#include "speech/voice/voice.h"

namespace vocalis {

using mediacore::kMaxPath;

// Bits 0-15 phoneme identifier, bits 16-31 duration in ms.
using PhonemeEntry = uint32_t;

struct VoiceBinding {
  char16_t voiceName[kMaxPath] = {};
  char16_t voiceGender[kMaxPath] = {};
  char16_t voiceLanguage[kMaxPath] = {};
  std::unique_ptr<speech::Voice> voice;  // null before ttsInit and after ttsReset
  mediacore::WaveFormat outputFormat;
  int32_t speechRate = 0;
  std::vector<PhonemeEntry> timeline;  // the library's own copy
  int32_t timelineCount = 0;
  uint16_t volume = 0;
};

extern VoiceBinding voiceBinding;
extern char16_t modelWavPath[kMaxPath];
extern char16_t modelWmaPath[kMaxPath];
extern uint32_t lastPhonemeEntry;

// Every event of the voice, 1 to 15, with the flag bits.
inline constexpr uint64_t kVoiceEventInterest = 0x24000FFFEull;

// Creates and configures the voice; false at the first step that fails.
bool InitVoice(VoiceBinding& binding);
// The voice's notification callback: empties its event queue.
void OnVoiceEvent(void* binding);
// Frees the timeline (count kept).
void FreeTimeline(VoiceBinding& binding);

}  // namespace vocalis
