#pragma once
// The synthesis library's process-wide records (one of each, zero at load).
// The voice binding is declared by vocalis/api with its operations.
#include "mediacore/session/media_session.h"

namespace vocalis {

extern char16_t dataFolder[mediacore::kMaxPath];
extern mediacore::MediaSession modelSession;
// windowStartMs, windowEndMs, imageReady and imageFileName.
extern mediacore::PlayWindow playWindow;

}  // namespace vocalis
