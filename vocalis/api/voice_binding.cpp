#include "vocalis/api/voice_binding.h"

#include "vocalis/voices/catalogue.h"

namespace vocalis {

VoiceBinding voiceBinding;
char16_t modelWavPath[kMaxPath] = {};
char16_t modelWmaPath[kMaxPath] = {};
uint32_t lastPhonemeEntry = 0;

void FreeTimeline(VoiceBinding& binding) {
  binding.timeline.clear();
  binding.timeline.shrink_to_fit();
}

bool InitVoice(VoiceBinding& binding) {
  std::unique_ptr<speech::Voice> voice;
  if (mediacore::FAILED(speech::Voice::Create(voice))) return false;
  binding.voice = std::move(voice);
  speech::Voice& v = *binding.voice;
  if (mediacore::FAILED(v.SetInterest(kVoiceEventInterest, kVoiceEventInterest))) return false;
  if (mediacore::FAILED(v.SetNotifyCallbackFunction(&OnVoiceEvent, &binding))) return false;
  if (mediacore::FAILED(v.SetVolume(100))) return false;
  binding.volume = 100;
  if (mediacore::FAILED(v.SetRate(-5))) return false;
  binding.speechRate = -5;
  return ReadVoiceAttributes(binding);
}

void OnVoiceEvent(void* argument) {
  auto* binding = static_cast<VoiceBinding*>(argument);
  if (!binding || !binding->voice) return;
  speech::VoiceEvent event;
  uint32_t fetched = 0;
  while (binding->voice->GetEvents(1, &event, &fetched) == mediacore::S_OK && fetched == 1) {
  }
}

}  // namespace vocalis
