#pragma once
// Helpers of the take cycle. Host thread only.
#include "mediacore/platform/text.h"

namespace auralis {

// Removes white space from both ends of a prompt in place.
void TrimPrompt(char16_t (&prompt)[mediacore::kMaxPath]);

}  // namespace auralis
