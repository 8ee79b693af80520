// Phoneme stepping exports.
#include "mediacore/platform/graph/graph.h"
#include "mediacore/session/playback.h"
#include "speech/notify.h"
#include "vocalis.h"
#include "vocalis/api/state.h"
#include "vocalis/model/timeline.h"
#include "vocalis/phonemes/stepping.h"

namespace vocalis {
namespace {

// The entry under the model's playback position; 0 when it cannot be read.
int32_t CurrentIndex() {
  const int32_t ms = mediacore::GraphPositionMs(modelSession);
  return ms < 0 ? 0 : FindEntryAt(voiceBinding, ms);
}

// Gives -1 for an empty timeline.
int32_t LastIndex() {
  return std::min<int32_t>(voiceBinding.timelineCount,
                           static_cast<int32_t>(voiceBinding.timeline.size())) -
         1;
}

}  // namespace
}  // namespace vocalis

extern "C" {

using namespace vocalis;

int32_t ttsNext(void) {
  speech::RunPendingNotifications();
  if (modelSession.state == mediacore::Idle) return 0;
  int32_t current = CurrentIndex();
  // Steps from the last entry round to the first.
  StepToEntry(current >= LastIndex() ? 0 : current + 1);
  return 1;
}

int32_t ttsPrevious(void) {
  speech::RunPendingNotifications();
  if (modelSession.state == mediacore::Idle) return 0;
  int32_t current = CurrentIndex();
  // Steps from the first entry round to the last: with 5 entries, 0 leads to 4. For an empty
  // timeline this passes -1, and StepToEntry then seeks without playing a sound.
  StepToEntry(current <= 0 ? LastIndex() : current - 1);
  return 1;
}

uint32_t ttsGetPhonemeFromMediaPosition(int32_t positionMs) {
  speech::RunPendingNotifications();
  if (modelSession.state == mediacore::Idle) return lastPhonemeEntry;
  // The position counts from the window's start, not the file's. With a window of 300 to 900,
  // position 100 looks up 400 ms and 700 is held at 900. The sum is 64 bits wide so that a large
  // position cannot overflow.
  int64_t t = int64_t{positionMs} + playWindow.windowStartMs.load();
  t = std::min<int64_t>(t, playWindow.windowEndMs.load());
  t = std::max<int64_t>(t, playWindow.windowStartMs.load());
  int32_t index = FindEntryAt(voiceBinding, t);
  // An empty timeline gives -1; the entry found last is then repeated.
  if (index < 0 || index >= static_cast<int32_t>(voiceBinding.timeline.size())) {
    return lastPhonemeEntry;
  }
  lastPhonemeEntry = voiceBinding.timeline[index];
  return lastPhonemeEntry;
}

}  // extern "C"
