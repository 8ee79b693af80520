// Transport exports on the model session and its play window.
#include "mediacore/session/playback.h"
#include "vocalis.h"
#include "vocalis/api/state.h"

using namespace mediacore;

extern "C" {

int32_t ttsPlay(void) { return TransportPlay(vocalis::modelSession); }
int32_t ttsPause(void) { return TransportPause(vocalis::modelSession); }

int32_t ttsSetMediaPosition(int32_t positionMs) {
  return TransportSetPosition(vocalis::modelSession, vocalis::playWindow, positionMs);
}

int32_t ttsGetMediaPosition(void) {
  return TransportGetPosition(vocalis::modelSession, vocalis::playWindow);
}

int32_t ttsGetMediaDuration(void) {
  return TransportGetDuration(vocalis::modelSession, vocalis::playWindow);
}

int32_t ttsGetMediaState(void) { return TransportGetState(vocalis::modelSession); }

int32_t ttsGetWaveformImageFileName(char16_t* fileName) {
  return TransportGetImageFileName(vocalis::playWindow, fileName);
}

}  // extern "C"
