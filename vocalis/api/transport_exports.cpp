// Transport exports on the model session. Not yet built.
#include "vocalis.h"

extern "C" {

int32_t ttsPlay(void) { return 0; }
int32_t ttsPause(void) { return 0; }
int32_t ttsSetMediaPosition(int32_t) { return 0; }
int32_t ttsGetMediaPosition(void) { return 0; }
int32_t ttsGetMediaDuration(void) { return 0; }
int32_t ttsGetMediaState(void) { return 0; }
int32_t ttsGetWaveformImageFileName(char16_t*) { return 0; }

}  // extern "C"
