// Phoneme stepping exports. Not yet built.
#include "vocalis.h"

extern "C" {

int32_t ttsNext(void) { return 0; }
int32_t ttsPrevious(void) { return 0; }
uint32_t ttsGetPhonemeFromMediaPosition(int32_t) { return 0; }

}  // extern "C"
