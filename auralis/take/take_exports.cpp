// Take-cycle exports: start a take, end it (or stop playback), step through it.
#include <algorithm>

#include "auralis.h"
#include "auralis/api/capture_setup.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_graph.h"
#include "auralis/endpointer/utterance_detector.h"
#include "auralis/recognizer/recognizer.h"
#include "auralis/take/take.h"
#include "mediacore/image/image_export.h"
#include "mediacore/platform/diagnostics.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/session/playback.h"
#include "mediacore/session/session_ops.h"
#include "speech/notify.h"

namespace auralis {

using namespace mediacore;

namespace {

constexpr int32_t kLeadMs = 200;
constexpr int32_t kTailMs = 100;
constexpr int32_t kStepMs = 10;

// Unicode's White_Space characters: the same for every host, whatever locale
// its process has set (iswspace follows LC_CTYPE, and in "C" knows only ASCII).
bool IsSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void StopAndWait(MediaSession& session) {
  if (!session.mediaControl) return;
  if (session.mediaControl->Stop() == S_FALSE) {
    FilterState state;
    session.mediaControl->GetState(kStateWaitMs, &state);
  }
}

// A word of the prompt grammar holds at least one letter or digit (any
// character beyond ASCII is taken for a letter).
bool HasWords(const char16_t* prompt) {
  for (size_t i = 0; prompt[i] != 0; ++i) {
    char16_t c = prompt[i];
    if (c >= 0x80 || (c >= u'0' && c <= u'9') || ((c | 0x20) >= u'a' && (c | 0x20) <= u'z')) {
      return true;
    }
  }
  return false;
}

// Why the take just ended can give no result ("" when one may come). The
// host decides how long to poll; this line tells it that waiting is in vain.
std::string_view WhyNoResultWillCome() {
  if (!recognizerBinding.context) return "no recognizer is set up";
  if (IsPhoneticPrompt(promptText)) return "a phonetic prompt (/.../) is not recognised";
  if (difficulty < 0 || difficulty > 2) return "the difficulty is none of 0, 1, 2";
  if (difficulty == 0 && !HasWords(promptText)) return "the prompt has no words";
  if (playbackSession.channelBuffers[0] == nullptr || playbackSession.durationMs == 0) {
    return "the take holds no audio";
  }
  return {};
}

int32_t EndTake() {
  StopAndWait(captureSession);  // the streaming thread has left the callback after this
  captureSession.state = Stopped;
  if (utteranceDetector) utteranceDetector->energy.status = speech_input::Ended;
  if (!CopyWholeFile(captureSession.fileName, playbackSession.fileName)) {
    LogFailure("asrStop", ToUtf8(captureSession.fileName),
               "the take cannot be copied for playback");
  }
  if (playbackSession.state != Loaded && BuildPlaybackGraph(&playbackSession) != 1) {
    LogFailure("asrStop", ToUtf8(playbackSession.fileName),
               "the take cannot be opened for playback");
  }
  WidenSpeechWindow(playWindow, playbackSession.durationMs);
  if (RenderWaveformImage(playbackSession, playWindow, kRecognitionColours) == 1) {
    playWindow.imageReady = 1;
  }
  if (playbackSession.state != Idle) SeekTo(playbackSession, playWindow, playWindow.windowStartMs);
  if (recognizerBinding.context) {
    TrimPrompt(promptText);
    BeginTakeRecognition();
  }
  if (std::string_view cause = WhyNoResultWillCome(); !cause.empty()) {
    LogFailure("asrStop", "result", std::string("none will come: ") + std::string(cause));
  }
  TearDownCaptureGraph(captureSession);
  DestroyUtteranceDetector();
  if (captureSession.state == Idle && !PrepareCapture()) {
    LogFailure("asrStop", "capture device " + std::to_string(captureSession.deviceIndex),
               "the capture graph for the next take cannot be built");
  }
  return 1;
}

int32_t StopPlayback() {
  if (playbackSession.state == Idle) return 0;
  if (playbackSession.state != Stopped) {
    StopAndWait(playbackSession);
    playbackSession.state = Stopped;
  }
  SeekTo(playbackSession, playWindow, playWindow.windowStartMs);
  return 1;
}

int32_t Step(int32_t deltaMs) {
  if (playbackSession.state == Idle) return 0;
  int32_t target = GraphPositionMs(playbackSession) + deltaMs;
  target = std::min(target, playWindow.windowEndMs.load());
  target = std::max(target, playWindow.windowStartMs.load());
  SeekTo(playbackSession, playWindow, target);
  return 1;
}

}  // namespace

void WidenSpeechWindow(PlayWindow& window, uint32_t durationMs) {
  const auto duration = static_cast<int32_t>(durationMs);
  const int32_t start = window.windowStartMs - kLeadMs;
  window.windowStartMs = start < 0 ? 0 : start;
  const int32_t end = window.windowEndMs;
  window.windowEndMs = end > 0 && end + kTailMs < duration ? end + kTailMs : duration;
}

void TrimPrompt(char16_t (&prompt)[kMaxPath]) {
  size_t first = 0;
  while (prompt[first] != 0 && IsSpace(prompt[first])) ++first;
  size_t length = TextLength(prompt + first, kMaxPath - first);
  std::copy(prompt + first, prompt + first + length, prompt);
  while (length > 0 && IsSpace(prompt[length - 1])) --length;
  prompt[length] = 0;
}

}  // namespace auralis

using namespace auralis;

extern "C" {

int32_t asrRecord(const char16_t* prompt) {
  speech::RunPendingNotifications();
  if (!prompt) return ReportFailure("asrRecord", "", "no prompt given");
  CopyText(promptText, HostText(prompt));
  if (playbackSession.state != Idle) CloseSession(playbackSession);
  playWindow.imageReady = 0;
  EndTakeRecognition();
  // Under the detector's lock: a take may already be running (asrRecord twice).
  RearmForTake();
  if (captureSession.state == Idle) {
    LogFailure("asrRecord", "capture graph", "none (asrInit failed or was not called)");
  } else if (!StartCapture(captureSession)) {
    LogFailure("asrRecord", "capture device " + std::to_string(captureSession.deviceIndex),
               "capture cannot start");
  }
  return 1;
}

int32_t asrStop(void) {
  speech::RunPendingNotifications();
  if (captureSession.state == Running) return EndTake();
  return StopPlayback();
}

int32_t asrNext(void) {
  speech::RunPendingNotifications();
  return Step(kStepMs);
}

int32_t asrPrevious(void) {
  speech::RunPendingNotifications();
  return Step(-kStepMs);
}

}  // extern "C"
