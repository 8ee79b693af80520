#include "auralis/api/state.h"

namespace auralis {

char16_t dataFolder[mediacore::kMaxPath] = {};
mediacore::MediaSession captureSession;
mediacore::MediaSession playbackSession;
mediacore::MediaSession setupSession;
mediacore::PlayWindow playWindow;
std::atomic<int32_t> endOfSpeech{0};
char16_t promptText[mediacore::kMaxPath] = {};
int32_t difficulty = 0;
AudioSettings audioSettings;

}  // namespace auralis
