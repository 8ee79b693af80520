/*
 * Runs a live capture preview while the user picks a device and a level, and writes the choice to
 * audioSettings only on OK. Until then edits stay in setupSession, the working copy that Start
 * fills and Finish copies back. Captured audio goes from PostMessage through the window's queue to
 * RunScopeStep and AppendToScope, which feeds the scope; PaintScope later draws the plot on the
 * window's request. Start has to come first, because the rest use window_ without a check.
 */
#include "auralis/setup/setup_dialog.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "auralis/capture/capture_graph.h"
#include "mediacore/platform/diagnostics.h"
#include "mediacore/platform/draw/cursor.h"
#include "mediacore/session/playback.h"

namespace auralis {

using namespace mediacore;

namespace {

constexpr uint32_t kStateWaitMs = 3000;
constexpr int32_t kScopeDurationMs = 4000;
constexpr int32_t kPercentPerPosition = 100 / setup::kLevelPositions;
constexpr int32_t kPageStep = 4;

void CopyFormat(MediaSession& to, uint32_t bufferMs, uint32_t sampleRate, uint16_t channels,
                uint16_t bitsPerSample) {
  to.bufferMs = bufferMs;
  to.sampleRate = sampleRate;
  to.channels = channels;
  to.bitsPerSample = bitsPerSample;
}

// Run returns S_FALSE while the graph is still changing state, and GetState then waits up to 3000
// ms for it. AppendToScope accepts buffers only in the Running state set here.
void RunPreview(MediaSession& session) {
  HRESULT hr = session.mediaControl->Run();
  if (hr == S_FALSE) {
    FilterState state;
    session.mediaControl->GetState(kStateWaitMs, &state);
  }
  session.state = Running;
}

}  // namespace

// Adding 0.5 before the cast rounds to the nearest position: 52 gives 10.9 and so 10, 53 gives
// 11.1 and so 11. A level of -1 gives 0.3 and so 0.
int32_t LevelPosition(int32_t level) {
  return static_cast<int32_t>(static_cast<float>(level) * 0.2f + 0.5f);
}

int32_t SteppedPosition(int32_t position, int32_t code, int32_t thumb) {
  int32_t next = position;
  switch (code) {
    case setup::kLineUp:
      next = position - 1;
      break;
    case setup::kLineDown:
      next = position + 1;
      break;
    case setup::kPageUp:
      next = position - kPageStep;
      break;
    case setup::kPageDown:
      next = position + kPageStep;
      break;
    case setup::kThumbTrack:
      next = thumb;
      break;
    case setup::kTop:
      next = 0;
      break;
    case setup::kBottom:
      next = setup::kLevelPositions;
      break;
    default:
      break;
  }
  // One clamp covers steps past either end and a thumb value out of range: a page down from 18
  // gives 22 and ends at 20.
  return std::clamp(next, 0, setup::kLevelPositions);
}

// One captured buffer of channel 0, copied on the streaming thread.
struct SetupDialog::CapturedBuffer {
  SetupDialog* dialog;
  std::vector<int16_t> samples;
};

SetupDialog::~SetupDialog() {
  if (setupSession.state != Idle) CloseSetupGraph(setupSession);
  setupSession.notifyWindow = nullptr;
  // After Finish this is the plot's second release, so ReleasePlot has to accept a plot already
  // released.
  ReleasePlot(scope_);
}

void SetupDialog::Start(setup::DialogWindow* window, int32_t scopeWidth, int32_t scopeHeight) {
  window_ = window;
  CopyFormat(setupSession, audioSettings.bufferMs, audioSettings.sampleRate, audioSettings.channels,
             audioSettings.bitsPerSample);
  setupSession.deviceIndex = audioSettings.deviceIndex;
  setupSession.inputLevel = audioSettings.inputLevel;
  Cursor* previous = ShowWaitCursor();
  // Set before the build, since the graph can come back from it already running and its buffers
  // need a receiver.
  setupSession.notifyWindow = this;
  if (!BuildSetupGraph(setupSession)) {
    RestoreCursor(previous);
    ShowErrorAndClose();
    return;
  }
  if (setupSession.state != Idle && setupSession.state != Running) RunPreview(setupSession);
  RestoreCursor(previous);
  RefreshControls();
  SetUpScope(scopeWidth, scopeHeight);
}

void SetupDialog::Ok() { Finish(1); }

void SetupDialog::Cancel() { Finish(0); }

void SetupDialog::Finish(int32_t result) {
  // The first result stands: a later Ok, Cancel or error neither rewrites audioSettings nor closes
  // the window again.
  if (finished_) return;
  if (result == 1) {
    audioSettings.bufferMs = setupSession.bufferMs;
    audioSettings.sampleRate = setupSession.sampleRate;
    audioSettings.channels = setupSession.channels;
    audioSettings.bitsPerSample = setupSession.bitsPerSample;
    audioSettings.deviceIndex = setupSession.deviceIndex;
    audioSettings.inputLevel = setupSession.inputLevel;
  }
  if (setupSession.state != Idle) CloseSetupGraph(setupSession);
  ReleasePlot(scope_);
  // Set before window_->Close, so that an Ok or Cancel arriving during the close stops at the
  // check above.
  finished_ = true;
  result_ = result;
  window_->Close(result);
}

void SetupDialog::ShowErrorAndClose() {
  LogFailure("asrAudioSettings", "capture device " + std::to_string(setupSession.deviceIndex),
             "the preview graph cannot be built");
  window_->ShowDeviceError();
  Finish(0);
}

void SetupDialog::SelectDevice(int32_t index) {
  if (finished_ || index == setupSession.deviceIndex) return;
  if (setupSession.state != Idle) CloseSetupGraph(setupSession);
  setupSession.deviceIndex = index;
  Cursor* previous = ShowWaitCursor();
  setupSession.notifyWindow = this;
  const bool built = BuildSetupGraph(setupSession);
  if (setupSession.state != Idle) RunGraph(setupSession);
  RestoreCursor(previous);
  // Tested only after the cursor is restored, so the error does not appear under the wait cursor.
  // Closing with 0 leaves audioSettings on its earlier device.
  if (!built) {
    ShowErrorAndClose();
    return;
  }
  RefreshControls();
  // Another device may give another rate: the scope follows the preview.
  if (scopeSource_.sampleRate != setupSession.sampleRate) {
    // SetUpScope places the rectangle at 0,0, so right and bottom serve as width and height. They
    // are copied before the plot is released.
    const Rect area = scope_.rect;
    ReleasePlot(scope_);
    SetUpScope(area.right, area.bottom);
  }
}

// Returns -1 when there is no graph or the level cannot be read; a failed read also stores -1 in
// setupSession.
int32_t SetupDialog::CurrentLevel() {
  if (setupSession.state == Idle) return -1;
  if (ReadInputLevel(setupSession) != S_OK) setupSession.inputLevel = -1;
  return setupSession.inputLevel;
}

// Steps from the level read back now, not from where the control stands, and lands on a multiple
// of 5 percent: level 52 is position 10, one line down is 11, and 55 is applied.
void SetupDialog::StepLevel(int32_t code, int32_t thumb) {
  if (finished_) return;
  const int32_t position = SteppedPosition(LevelPosition(CurrentLevel()), code, thumb);
  setupSession.inputLevel = position * kPercentPerPosition;
  ApplyInputLevel(setupSession);
  window_->MoveLevel(position);
}

void SetupDialog::RefreshControls() {
  EnumerateCaptureDevices(setupSession);
  std::vector<std::string> names;
  for (int32_t i = 0; i < setupSession.deviceCount; ++i) {
    names.push_back(ToUtf8(setupSession.deviceNames[i]));
  }
  // Pointers are taken only once names is complete, because a growing vector moves its strings and
  // would leave earlier c_str() results dangling.
  std::vector<const char*> pointers;
  for (const auto& name : names) pointers.push_back(name.c_str());
  window_->ListDevices(pointers.data(), static_cast<int32_t>(pointers.size()),
                       setupSession.deviceIndex);
  window_->FocusDevices();
  if (setupSession.state != Idle && ReadInputLevel(setupSession) != S_OK) {
    setupSession.inputLevel = -1;
  }
  window_->ShowLevel(setupSession.inputLevel >= 0, LevelPosition(setupSession.inputLevel));
}

void SetupDialog::SetUpScope(int32_t width, int32_t height) {
  CopyFormat(scopeSource_, setupSession.bufferMs, setupSession.sampleRate, 1,
             setupSession.bitsPerSample);
  scope_.session = &scopeSource_;
  scope_.channelCount = 1;
  scope_.verticalGrid = 1;
  scope_.horizontalGrid = 1;
  scope_.centreLine = 0;
  // The largest positive sample of the format: 16 bits give 32767.
  scope_.maxAmplitude = (1 << (setupSession.bitsPerSample - 1)) - 1;
  scope_.bufferDurationMs = kScopeDurationMs;
  scope_.plotDurationMs = kScopeDurationMs;
  scope_.sampleRate = setupSession.sampleRate;
  scope_.plotSampleCount = 0;
  scope_.rect = Rect{0, 0, width, height};
  AllocatePlotBuffers(scope_);
  CreateScopePalette(scope_);
  UpdateLayout(scope_);
}

void SetupDialog::PostMessage(uint32_t message, uintptr_t, intptr_t lParam) {
  if (message != kSampleMessage) return;
  const auto* session = reinterpret_cast<const MediaSession*>(lParam);
  if (!session || !session->channelBuffers[0]) return;
  const int16_t* first = session->channelBuffers[0];
  auto buffer = std::make_unique<CapturedBuffer>();
  buffer->dialog = this;
  buffer->samples.assign(first, first + SampleCount(session->bufferMs, session->sampleRate));
  // Ownership passes to the window, which must call exactly one of the two functions: each frees
  // the buffer. RunScopeStep also uses the dialog, so the dialog must still exist then; DropBuffer
  // does not touch it.
  window_->Post(&RunScopeStep, &DropBuffer, buffer.release());
}

void SetupDialog::RunScopeStep(void* data) {
  std::unique_ptr<CapturedBuffer> buffer(static_cast<CapturedBuffer*>(data));
  buffer->dialog->AppendToScope(*buffer);
}

void SetupDialog::DropBuffer(void* data) { delete static_cast<CapturedBuffer*>(data); }

void SetupDialog::AppendToScope(const CapturedBuffer& buffer) {
  // A buffer that arrives after the preview closed (or was rebuilt on
  // another device) belongs to no running preview.
  if (finished_ || setupSession.state != Running || !scope_.plotBuffers[0]) return;
  // Drops a buffer still queued from a preview of another format: 20 ms is 320 samples at 16000 Hz
  // but 882 at 44100 Hz.
  if (buffer.samples.size() != SampleCount(scopeSource_.bufferMs, scopeSource_.sampleRate)) return;
  scopeSource_.channelBuffers[0] = const_cast<int16_t*>(buffer.samples.data());
  ScopeStep(scope_, this);
  // The samples are freed when RunScopeStep returns, so the pointer must not outlast this call.
  scopeSource_.channelBuffers[0] = nullptr;
}

void SetupDialog::Invalidate(bool) { window_->InvalidateScope(); }

setup::ScopePixels SetupDialog::PaintScope(int32_t right, int32_t bottom) {
  // The returned pixels point into paintBitmap_, so they hold only until the next PaintScope or
  // the dialog's end.
  paintBitmap_.reset();
  SurfaceHandle surface = CreateCompatibleSurface();
  // At least 1 by 1, so a scope area of no size still gets a bitmap.
  paintBitmap_ = CreateCompatibleBitmap(std::max(right, 1), std::max(bottom, 1));
  if (!surface || !paintBitmap_) return {};
  surface->SelectBitmap(paintBitmap_.get());
  surface->FillRect(scope_.rect, Brush{kBlack});
  if (scope_.pens[1]) {
    DrawGrid(*surface, scope_);
    if (scope_.plotSampleCount != 0) DrawChannels(*surface, scope_);
  }
  surface->SelectBitmap(nullptr);
  // The last value is the row length in bytes, 3 per pixel without padding: 600 for a width of
  // 200.
  return {paintBitmap_->Row(0), paintBitmap_->Width(), paintBitmap_->Height(),
          3 * paintBitmap_->Width()};
}

}  // namespace auralis
