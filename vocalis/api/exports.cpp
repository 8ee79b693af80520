// Lifecycle, rate and stop exports. Not yet built: each returns 0.
#include "vocalis.h"

extern "C" {

int32_t ttsInit(const char16_t*) { return 0; }
int32_t ttsReset(void) { return 0; }
int32_t ttsStop(void) { return 0; }
int32_t ttsGetSpeechRate(void) { return 0; }
int32_t ttsSetSpeechRate(int32_t) { return 0; }

}  // extern "C"
