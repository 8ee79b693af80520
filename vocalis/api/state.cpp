#include "vocalis/api/state.h"

namespace vocalis {

char16_t dataFolder[mediacore::kMaxPath] = {};
mediacore::MediaSession modelSession;
mediacore::PlayWindow playWindow;

}  // namespace vocalis
