// Transport exports on the playback session and its play window.
#include "auralis.h"
#include "auralis/api/state.h"
#include "mediacore/session/playback.h"

using namespace mediacore;

extern "C" {

int32_t asrPlay(void) { return TransportPlay(auralis::playbackSession); }
int32_t asrPause(void) { return TransportPause(auralis::playbackSession); }

int32_t asrSetMediaPosition(int32_t positionMs) {
  return TransportSetPosition(auralis::playbackSession, auralis::playWindow, positionMs);
}

int32_t asrGetMediaPosition(void) {
  return TransportGetPosition(auralis::playbackSession, auralis::playWindow);
}

int32_t asrGetMediaDuration(void) {
  return TransportGetDuration(auralis::playbackSession, auralis::playWindow);
}

int32_t asrGetMediaState(void) { return TransportGetState(auralis::playbackSession); }

int32_t asrGetWaveformImageFileName(char16_t* fileName) {
  return TransportGetImageFileName(auralis::playWindow, fileName);
}

}  // extern "C"
