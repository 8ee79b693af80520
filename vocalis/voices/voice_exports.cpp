// Voice catalogue exports.
#include <string_view>

#include "mediacore/platform/diagnostics.h"
#include "speech/notify.h"
#include "vocalis.h"
#include "vocalis/voices/catalogue.h"

extern "C" {

using namespace vocalis;

int32_t ttsGetInstalledVoice(char16_t* buffer, int32_t index) {
  speech::RunPendingNotifications();
  if (!buffer) return 0;
  std::vector<VoiceInfo> catalogue = ListVoices();
  // This bound covers the whole catalogue, so an index can pass it and still find no voice below.
  if (index >= static_cast<int32_t>(catalogue.size())) return 0;
  int32_t counter = 0;
  for (const VoiceInfo& info : catalogue) {
    // The index counts only voices with "409" anywhere in their language list. With languages 409,
    // 407 and 409, index 1 is the third voice and index 2 returns 0.
    if (std::u16string_view(info.language).find(u"409") == std::u16string_view::npos) continue;
    if (counter == index) {
      mediacore::CopyTextOut(buffer, info.name);
      return 1;
    }
    ++counter;
  }
  return 0;
}

int32_t ttsGetVoice(char16_t* buffer) {
  speech::RunPendingNotifications();
  if (!buffer) return 0;
  // The name comes from the binding, as last stored by ReadVoiceAttributes; the voice itself is
  // not asked.
  mediacore::CopyTextOut(buffer, voiceBinding.voiceName);
  return 1;
}

int32_t ttsSetVoice(const char16_t* text) {
  speech::RunPendingNotifications();
  if (!text) return 0;
  char16_t copy[kMaxPath];
  mediacore::CopyText(copy, mediacore::HostText(text));
  if (!voiceBinding.voice)
    return mediacore::ReportFailure("ttsSetVoice", "", "no voice (ttsInit first)");
  // The first match that can be set wins, so a short text may fit several voices.
  if (!SelectVoiceByDescription(voiceBinding, copy)) {
    return mediacore::ReportFailure("ttsSetVoice", mediacore::ToUtf8(copy),
                                    "no installed voice of that description can be chosen");
  }
  return 1;
}

}  // extern "C"
