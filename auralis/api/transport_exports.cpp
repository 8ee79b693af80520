// Transport exports on the playback session and its play window.
#include "auralis.h"
#include "auralis/api/state.h"
#include "speech/host_transport.h"

namespace {

// Built afresh for each export call from the process-wide playback session and play window, so the
// object itself carries nothing from one call to the next; the exports below pass their argument
// and result through unchanged.
speech::HostTransport Transport() { return {auralis::playbackSession, auralis::playWindow}; }

}  // namespace

extern "C" {

int32_t asrPlay(void) { return Transport().Play(); }
int32_t asrPause(void) { return Transport().Pause(); }
int32_t asrSetMediaPosition(int32_t positionMs) { return Transport().SetPosition(positionMs); }
int32_t asrGetMediaPosition(void) { return Transport().GetPosition(); }
int32_t asrGetMediaDuration(void) { return Transport().GetDuration(); }
int32_t asrGetMediaState(void) { return Transport().GetState(); }
int32_t asrGetWaveformImageFileName(char16_t* fileName) {
  return Transport().GetImageFileName(fileName);
}

}  // extern "C"
