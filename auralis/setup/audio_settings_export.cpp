// asrAudioSettings: the capture graph gives way to the setup dialog's
// preview and is rebuilt from the settings when the dialog closes.
#include "auralis.h"
#include "auralis/api/capture_setup.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_graph.h"
#include "auralis/endpointer/utterance_detector.h"
#include "auralis/setup/setup_dialog.h"
#include "auralis/setup/setup_module.h"
#include "mediacore/platform/diagnostics.h"
#include "mediacore/platform/graph/graph.h"
#include "speech/notify.h"

namespace auralis {

namespace {

constexpr uint32_t kStateWaitMs = 3000;

// A take in progress ends here unrecorded: nothing is copied, drawn or
// recognised, and the detector goes with the graph.
void ReleaseCapture() {
  if (captureSession.state == mediacore::Loaded || captureSession.state == mediacore::Running) {
    if (captureSession.mediaControl && captureSession.mediaControl->Stop() == mediacore::S_FALSE) {
      mediacore::FilterState state;
      captureSession.mediaControl->GetState(kStateWaitMs, &state);
    }
    captureSession.state = mediacore::Stopped;
  }
  if (utteranceDetector) utteranceDetector->energy.status = speech_input::Ended;
  if (captureSession.state != mediacore::Idle) TearDownCaptureGraph(captureSession);
  if (utteranceDetector) DestroyUtteranceDetector();
}

// Where no dialog can be shown the settings stay as they are, as after Cancel.
void ShowDialog() {
  const setup::RunDialogFunction run = FindSetupDialog();
  if (!run) return;
  SetupDialog dialog;
  if (run(&dialog) < 0) {
    mediacore::LogFailure("asrAudioSettings", "dialog", "the display cannot be opened");
  }
}

}  // namespace

}  // namespace auralis

using namespace auralis;

extern "C" int32_t asrAudioSettings(void) {
  speech::RunPendingNotifications();
  // The host's own timers and idle calls run inside the dialog's modal loop;
  // one that asks for the dialog again gets 0 and leaves the open one alone.
  if (setupSession.notifyWindow != nullptr) return 0;
  ReleaseCapture();
  ShowDialog();
  if (captureSession.state != mediacore::Idle) return 0;
  // Before asrInit there are no working files to record into.
  if (captureSession.fileName[0] == 0) return 0;
  return PrepareCapture() ? 1 : 0;
}
