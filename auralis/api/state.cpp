#include "auralis/api/state.h"

#include "mediacore/platform/diagnostics.h"

namespace auralis {

char16_t dataFolder[mediacore::kMaxPath] = {};
mediacore::CaptureSession captureSession;
mediacore::MediaSession playbackSession;
mediacore::CaptureSession setupSession;
mediacore::PlayWindow playWindow;
std::atomic<int32_t> endOfSpeech{0};
char16_t promptText[mediacore::kMaxPath] = {};
int32_t difficulty = 0;
AudioSettings audioSettings;

namespace {

// This library's copy of the media core reports its failures under our name.
struct DiagnosticNaming {
  DiagnosticNaming() { mediacore::SetDiagnosticVariable("AURALIS_LOG"); }
} diagnosticNaming;

}  // namespace

}  // namespace auralis
