#pragma once
// Helpers of the take cycle. Host thread only.
#include <cstdint>

#include "mediacore/platform/text.h"
#include "mediacore/session/media_session.h"

namespace auralis {

// The detected speech window widened for playback: 200 ms before its start
// (not below 0), 100 ms after its end while that stays inside the take; a
// take without a detected end plays to its end.
void WidenSpeechWindow(mediacore::PlayWindow& window, uint32_t durationMs);
// Removes white space from both ends of a prompt in place.
void TrimPrompt(char16_t (&prompt)[mediacore::kMaxPath]);

}  // namespace auralis
