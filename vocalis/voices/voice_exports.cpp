// Voice catalogue exports. Not yet built.
#include "vocalis.h"

extern "C" {

int32_t ttsGetVoice(char16_t*) { return 0; }
int32_t ttsSetVoice(const char16_t*) { return 0; }
int32_t ttsGetInstalledVoice(char16_t*, int32_t) { return 0; }

}  // extern "C"
