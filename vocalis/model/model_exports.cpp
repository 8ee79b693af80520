// Model recording export.
#include "mediacore/image/image_export.h"
#include "mediacore/platform/diagnostics.h"
#include "mediacore/session/playback.h"
#include "mediacore/session/session_ops.h"
#include "speech/notify.h"
#include "vocalis.h"
#include "vocalis/api/state.h"
#include "vocalis/model/model.h"

extern "C" {

using namespace vocalis;

// Gives 1 once the model is open for playback, even if its waveform image could not be drawn;
// imageReady tells that apart.
int32_t ttsRecord(const char16_t* text) {
  speech::RunPendingNotifications();
  if (!text) return mediacore::ReportFailure("ttsRecord", "", "no text given");
  char16_t working[kMaxPath];
  mediacore::CopyText(working, mediacore::HostText(text));
  if (modelSession.state != mediacore::Idle) mediacore::CloseSession(modelSession);
  playWindow.imageReady = 0;
  modelSession.fileName[0] = 0;
  // SpeakToModelFile takes a count other than 0 as success, so the previous model's count must not
  // survive.
  voiceBinding.timelineCount = 0;
  if (!FindPreparedModel(voiceBinding, working, modelSession.fileName)) SynthesiseModel(working);
  if (modelSession.fileName[0] == 0) return 0;  // the synthesis said why
  if (mediacore::BuildPlaybackGraph(&modelSession) != 1) {
    return mediacore::ReportFailure("ttsRecord", mediacore::ToUtf8(modelSession.fileName),
                                    "the model cannot be opened for playback");
  }
  // Follows the graph's building because the window is limited by the loaded file's duration, and
  // precedes the seek, which goes to the window's start.
  SetModelPlayWindow(modelSession);
  if (modelSession.state != mediacore::Idle) {
    mediacore::SeekTo(modelSession, playWindow, playWindow.windowStartMs.load());
  }
  playWindow.imageReady =
      mediacore::RenderWaveformImage(modelSession, playWindow, mediacore::kSynthesisColours) == 1
          ? 1
          : 0;
  return 1;
}

}  // extern "C"
