// Take-cycle exports. Not yet built.
#include "auralis.h"

extern "C" {

int32_t asrRecord(const char16_t*) { return 0; }
int32_t asrStop(void) { return 0; }
int32_t asrNext(void) { return 0; }
int32_t asrPrevious(void) { return 0; }

}  // extern "C"
