// Transport exports on the playback session. Not yet built.
#include "auralis.h"

extern "C" {

int32_t asrPlay(void) { return 0; }
int32_t asrPause(void) { return 0; }
int32_t asrSetMediaPosition(int32_t) { return 0; }
int32_t asrGetMediaPosition(void) { return 0; }
int32_t asrGetMediaDuration(void) { return 0; }
int32_t asrGetMediaState(void) { return 0; }
int32_t asrGetWaveformImageFileName(char16_t*) { return 0; }

}  // extern "C"
