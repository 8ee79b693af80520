#include "vocalis/api/state.h"

#include "mediacore/platform/diagnostics.h"
#include "mediacore/session/session_ops.h"

namespace vocalis {

char16_t dataFolder[mediacore::kMaxPath] = {};
mediacore::MediaSession modelSession;
mediacore::PlayWindow playWindow;

namespace {

// This library's copy of the media core reports its failures under our name.
struct DiagnosticNaming {
  DiagnosticNaming() { mediacore::SetDiagnosticVariable("VOCALIS_LOG"); }
} diagnosticNaming;

// A host may unload the library without ttsReset: the model's graph and its
// decoded samples are released then rather than left behind. Defined after
// the session, so it runs before the session is destroyed.
struct UnloadTeardown {
  ~UnloadTeardown() { mediacore::CloseSession(modelSession); }
} unloadTeardown;

}  // namespace

}  // namespace vocalis
