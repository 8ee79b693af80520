// Language, result and difficulty exports.
#include "auralis.h"

extern "C" {

int32_t asrGetLanguage(char16_t*) { return 0; }
int32_t asrSetLanguage(const char16_t*) { return 0; }
int32_t asrIsLanguage(const char16_t*) { return 0; }
int32_t asrGetResult(char16_t*, int16_t*, int32_t*) { return 0; }
int32_t asrGetDifficulty(void) { return 0; }
void asrSetDifficulty(int32_t) {}

}  // extern "C"
