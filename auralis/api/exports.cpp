// Lifecycle exports.
#include "auralis.h"
#include "auralis/api/capture_setup.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "auralis/capture/capture_graph.h"
#include "auralis/endpointer/utterance_detector.h"
#include "auralis/recognizer/recognizer.h"
#include "mediacore/platform/files.h"
#include "mediacore/session/session_ops.h"
#include "speech/notify.h"

namespace auralis {

namespace {

bool FormatWorkingPaths() {
  char16_t temp[mediacore::kMaxPath];
  if (!mediacore::GetTempDirectory(temp)) return false;
  mediacore::JoinText(captureSession.fileName, temp, u"asr_record.asf");
  mediacore::JoinText(playbackSession.fileName, temp, u"asr_playback.asf");
  mediacore::JoinText(playWindow.imageFileName, temp, u"asr_waveform.png");
  return true;
}

// The steps after the paths, in order; the first failure ends asrInit and
// nothing before it is undone (asrReset releases it).
bool SetUpEverything() {
  char16_t language[mediacore::kMaxPath] = {};
  if (!ChooseStartLanguage(language)) return false;
  if (!SetUpRecognizer(recognizerBinding, language)) return false;
  if (!LoadCommandGrammar()) return false;
  if (!recognizerBinding.context) return false;
  if (!LoadDictationGrammar()) return false;
  if (!EnumerateCaptureDevices(captureSession)) return false;
  // A second asrInit without asrReset stops here instead of building a
  // second capture graph.
  if (captureSession.state != mediacore::Idle) return false;
  return PrepareCapture();
}

}  // namespace

}  // namespace auralis

using namespace auralis;

extern "C" {

int32_t asrInit(const char16_t* folder) {
  speech::RunPendingNotifications();
  if (!folder) return 0;
  mediacore::CopyText(dataFolder, folder);
  // Without a private temporary directory there is nowhere safe to record.
  if (!FormatWorkingPaths()) return 0;
  playWindow.imageReady = 0;
  endOfSpeech = 0;
  difficulty = 0;
  captureSession.sampleCallback = feedEndpointer;
  return SetUpEverything() ? 1 : 0;
}

int32_t asrReset(void) {
  speech::RunPendingNotifications();
  if (captureSession.state != mediacore::Idle) TearDownCaptureGraph(captureSession);
  if (playbackSession.state != mediacore::Idle) mediacore::CloseSession(playbackSession);
  if (recognizerBinding.recognizer) TearDownRecognizer(recognizerBinding);
  mediacore::DeleteFileAt(captureSession.fileName);
  mediacore::DeleteFileAt(playbackSession.fileName);
  return mediacore::DeleteFileAt(playWindow.imageFileName) ? 1 : 0;
}

int32_t asrGetEndpointerState(void) {
  speech::RunPendingNotifications();
  return endOfSpeech.exchange(0) == 1 ? 1 : 0;
}

int32_t asrAudioSettings(void) { return 0; }

}  // extern "C"
