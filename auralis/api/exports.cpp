// Lifecycle exports. Not yet built: each returns 0 and claims nothing.
#include "auralis.h"

extern "C" {

int32_t asrInit(const char16_t*) { return 0; }
int32_t asrReset(void) { return 0; }
int32_t asrGetEndpointerState(void) { return 0; }
int32_t asrAudioSettings(void) { return 0; }

}  // extern "C"
