// Model recording export. Not yet built.
#include "vocalis.h"

extern "C" {

int32_t ttsRecord(const char16_t*) { return 0; }

}  // extern "C"
