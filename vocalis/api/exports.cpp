// Lifecycle, rate and stop exports.
#include "mediacore/platform/diagnostics.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/session/playback.h"
#include "mediacore/session/session_ops.h"
#include "speech/notify.h"
#include "vocalis.h"
#include "vocalis/api/state.h"
#include "vocalis/api/voice_binding.h"
#include "vocalis/voices/catalogue.h"

namespace vocalis {
namespace {

using mediacore::ReportFailure;

bool SetUpVoice() {
  if (!InitVoice(voiceBinding)) {
    return ReportFailure("ttsInit", "synthesiser", "the voice cannot be created");
  }
  if (!SelectVoiceByLanguage(voiceBinding, 0x409)) {
    FreeTimeline(voiceBinding);
    voiceBinding.voice.reset();
    return ReportFailure("ttsInit", "language 409", "no installed voice speaks the language");
  }
  return true;
}

void FormWorkingPaths() {
  char16_t temp[kMaxPath] = {};
  if (!mediacore::GetWorkingFolder(temp)) {
    mediacore::LogFailure("ttsInit", "working folder", "none can be made in the private folder");
  }
  mediacore::JoinText(modelWavPath, temp, u"tts_model.wav");
  mediacore::JoinText(modelWmaPath, temp, u"tts_model.wma");
  mediacore::JoinText(playWindow.imageFileName, temp, u"tts_waveform.png");
}

void StopGraph(mediacore::MediaSession& session) {
  if (session.mediaControl) {
    mediacore::HRESULT hr = session.mediaControl->Stop();
    if (hr == mediacore::S_FALSE) {
      mediacore::FilterState state;
      session.mediaControl->GetState(mediacore::kStateWaitMs, &state);
    }
  }
  session.state = mediacore::Stopped;
}

// Stop, then pause: the model stands still at the start of its window.
void StopModelAtWindowStart() {
  mediacore::MediaSession& session = modelSession;
  if (session.state != mediacore::Stopped) StopGraph(session);
  if (voiceBinding.voice) {
    voiceBinding.voice->Speak(nullptr, speech::SPF_PURGEBEFORESPEAK, nullptr);
  }
  mediacore::PauseGraph(session);
  mediacore::SeekTo(session, playWindow, playWindow.windowStartMs.load());
}

}  // namespace
}  // namespace vocalis

extern "C" {

using namespace vocalis;

int32_t ttsInit(const char16_t* folder) {
  speech::RunPendingNotifications();
  if (!folder) return ReportFailure("ttsInit", "", "no data folder given");
  mediacore::CopyText(dataFolder, mediacore::HostText(folder));
  // Only the prepared models need the folder: synthesis works without it.
  if (auto problem = mediacore::DataFolderProblem(dataFolder); !problem.empty()) {
    mediacore::LogFailure("ttsInit", mediacore::ToUtf8(dataFolder), problem);
  }
  FormWorkingPaths();
  playWindow.imageReady = 0;
  return SetUpVoice() ? 1 : 0;
}

int32_t ttsReset(void) {
  speech::RunPendingNotifications();
  if (modelSession.state != mediacore::Idle) mediacore::CloseSession(modelSession);
  FreeTimeline(voiceBinding);
  voiceBinding.voice.reset();
  mediacore::DeleteFileAt(modelWavPath);
  mediacore::DeleteFileAt(modelWmaPath);
  const bool imageDeleted = mediacore::DeleteFileAt(playWindow.imageFileName);
  mediacore::RemoveWorkingFolder();
  return imageDeleted ? 1 : 0;
}

int32_t ttsStop(void) {
  speech::RunPendingNotifications();
  if (modelSession.state == mediacore::Idle) return 0;
  StopModelAtWindowStart();
  return 1;
}

int32_t ttsGetSpeechRate(void) {
  speech::RunPendingNotifications();
  return voiceBinding.speechRate;
}

int32_t ttsSetSpeechRate(int32_t rate) {
  speech::RunPendingNotifications();
  voiceBinding.speechRate = rate;
  if (!voiceBinding.voice) return 0;
  return mediacore::SUCCEEDED(voiceBinding.voice->SetRate(rate)) ? 1 : 0;
}

}  // extern "C"
