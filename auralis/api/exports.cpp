// Lifecycle exports.
#include "auralis.h"
#include "auralis/api/capture_setup.h"
#include "auralis/api/language_setup.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "auralis/capture/capture_graph.h"
#include "auralis/endpointer/utterance_detector.h"
#include "auralis/recognizer/recognizer.h"
#include "mediacore/platform/diagnostics.h"
#include "mediacore/platform/files.h"
#include "mediacore/session/session_ops.h"
#include "speech/model_store.h"
#include "speech/notify.h"

namespace auralis {

namespace {

bool FormatWorkingPaths() {
  char16_t temp[mediacore::kMaxPath];
  if (!mediacore::GetWorkingFolder(temp)) return false;
  mediacore::JoinText(captureSession.fileName, temp, u"asr_record.asf");
  mediacore::JoinText(playbackSession.fileName, temp, u"asr_playback.asf");
  mediacore::JoinText(playWindow.imageFileName, temp, u"asr_waveform.png");
  return true;
}

using mediacore::ReportFailure;
using mediacore::ToUtf8;

bool SetUpCapture() {
  if (!EnumerateCaptureDevices(captureSession)) {
    return ReportFailure("asrInit", "capture devices",
                         "none (no sound server source and no virtual microphone)");
  }
  // A second asrInit without asrReset stops here instead of building a
  // second capture graph.
  if (captureSession.state != mediacore::Idle) {
    return ReportFailure("asrInit", "capture graph", "already built (asrReset first)");
  }
  if (!PrepareCapture()) {
    int32_t index = captureSession.deviceIndex;
    return ReportFailure("asrInit",
                         "capture device " + std::to_string(index) + " (" +
                             ToUtf8(captureSession.deviceNames[index]) + ")",
                         "the capture graph cannot be built");
  }
  return true;
}

// The steps after the paths, in order; the first failure ends asrInit and
// nothing before it is undone (asrReset releases it).
bool SetUpEverything() {
  char16_t language[mediacore::kMaxPath] = {};
  if (!ChooseStartLanguage(language)) {
    return ReportFailure("asrInit", "language 409 or 809 in " + RecognizersWhere(),
                         "no recognizer for the language");
  }
  return SetUpLanguage("asrInit", language) && SetUpCapture();
}

}  // namespace

}  // namespace auralis

using namespace auralis;

extern "C" {

int32_t asrInit(const char16_t* folder) {
  speech::RunPendingNotifications();
  if (!folder) return ReportFailure("asrInit", "", "no data folder given");
  speech::ReturnFreedHeapOfEveryThread();  // before any pass runs on a worker
  mediacore::CopyText(dataFolder, mediacore::HostText(folder));
  if (auto problem = mediacore::DataFolderProblem(dataFolder); !problem.empty()) {
    mediacore::LogFailure("asrInit", ToUtf8(dataFolder), problem);
  }
  // Without a private temporary directory there is nowhere safe to record.
  if (!FormatWorkingPaths()) {
    return ReportFailure("asrInit", "working folder", "none can be made in the private folder");
  }
  playWindow.imageReady = 0;
  endOfSpeech = 0;
  difficulty = 0;
  captureSession.sampleCallback = feedEndpointer;
  return SetUpEverything() ? 1 : 0;
}

int32_t asrReset(void) {
  speech::RunPendingNotifications();
  if (captureSession.state != mediacore::Idle) TearDownCaptureGraph(captureSession);
  // The graph's streaming thread has gone; the detector asrInit made goes
  // with it (it outlived an unload of the library).
  DestroyUtteranceDetector();
  if (playbackSession.state != mediacore::Idle) mediacore::CloseSession(playbackSession);
  if (recognizerBinding.recognizer) TearDownRecognizer(recognizerBinding);
  speech::ReleaseSharedModels();  // the memory goes back with the recognizer
  mediacore::DeleteFileAt(captureSession.fileName);
  mediacore::DeleteFileAt(playbackSession.fileName);
  const bool imageDeleted = mediacore::DeleteFileAt(playWindow.imageFileName);
  mediacore::RemoveWorkingFolder();
  return imageDeleted ? 1 : 0;
}

int32_t asrGetEndpointerState(void) {
  speech::RunPendingNotifications();
  return endOfSpeech.exchange(0) == 1 ? 1 : 0;
}

}  // extern "C"
