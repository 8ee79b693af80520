#pragma once
// The Audio Setup dialog's behaviour on setupSession: the preview graph, the
// device list, the recording level and the live scope. Toolkit-free; the
// window around it comes from the setup module (dialog_interface.h).
//
// Threads: the dialog's thread, except PostMessage (the preview's streaming
// thread), which copies the buffer just captured and posts the copy, so the
// dialog never reads a channel buffer the streaming thread may be refilling.
#include <cstdint>
#include <string>
#include <vector>

#include "auralis/setup/dialog_interface.h"
#include "mediacore/image/waveform_plot.h"
#include "mediacore/platform/draw/surface.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/session/media_session.h"

namespace auralis {

// Level control position of a level in percent (-1 shows 0).
int32_t LevelPosition(int32_t level);
// The position a level step leads to from `position`, clamped to 0..20; the
// position itself for codes that change nothing.
int32_t SteppedPosition(int32_t position, int32_t code, int32_t thumb);

class SetupDialog final : public setup::DialogBehaviour,
                          public mediacore::NotifyTarget,
                          public mediacore::PaintWindow {
 public:
  SetupDialog() = default;
  // Closes a preview still open (a window that never called Ok or Cancel);
  // setupSession.notifyWindow, this dialog from Start on, is null again.
  ~SetupDialog() override;
  SetupDialog(const SetupDialog&) = delete;
  SetupDialog& operator=(const SetupDialog&) = delete;

  uint32_t Version() const override { return setup::kDialogInterfaceVersion; }
  void Start(setup::DialogWindow* window, int32_t scopeWidth, int32_t scopeHeight) override;
  void Ok() override;
  void Cancel() override;
  void SelectDevice(int32_t index) override;
  void StepLevel(int32_t code, int32_t thumb) override;
  setup::ScopePixels PaintScope(int32_t right, int32_t bottom) override;

  // Streaming thread: the buffer announcement of setupCallback.
  void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // The scope control, for ScopeStep.
  void Invalidate(bool erase) override;

  // The dialog's result once it has closed: 1 OK, 0 Cancel.
  int32_t Result() const { return result_; }

 private:
  struct CapturedBuffer;
  static void RunScopeStep(void* data);
  static void DropBuffer(void* data);

  bool OpenPreview();
  void ShowErrorAndClose();
  void Finish(int32_t result);
  void RefreshControls();
  void SetUpScope(int32_t width, int32_t height);
  void AppendToScope(const CapturedBuffer& buffer);
  int32_t CurrentLevel();

  setup::DialogWindow* window_ = nullptr;
  // The scope reads its samples from this record: the preview's format with
  // channel 0 pointing at the copy being appended.
  mediacore::MediaSession scopeSource_;
  mediacore::WaveformPlot scope_;
  mediacore::BitmapHandle paintBitmap_;
  bool finished_ = false;
  int32_t result_ = 0;
};

}  // namespace auralis
