#pragma once
// The seam between the recognition library and its Audio Setup window. The
// library holds the dialog's behaviour (graphs, devices, levels, scope); the
// toolkit module libauralis-setup.so, loaded with dlopen only when the dialog
// is shown, holds the window. Both sides are built from this header by the
// same build, and the module refuses a behaviour of another version.
//
// Threads: everything runs on the thread that shows the dialog, except
// DialogWindow::Post, which the preview's streaming thread calls.
#include <cstdint>

namespace auralis::setup {

inline constexpr uint32_t kDialogInterfaceVersion = 1;

// Scroll codes of a level step, as the level control reports them.
enum ScrollCode : int32_t {
  kLineUp = 0,
  kLineDown = 1,
  kPageUp = 2,
  kPageDown = 3,
  kThumbPosition = 4,
  kThumbTrack = 5,
  kTop = 6,
  kBottom = 7,
  kEndScroll = 8,
};

inline constexpr int32_t kLevelPositions = 20;  // level control range 0..20

// A rectangle of the scope's off-screen picture: rows top to bottom, 3 bytes
// a pixel, red first; valid until the next PaintScope.
struct ScopePixels {
  const uint8_t* rgb = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;
};

// The window, as the module makes it.
class DialogWindow {
 public:
  // Replaces the device list (UTF-8 names) and selects entry `selected`.
  virtual void ListDevices(const char* const* names, int32_t count, int32_t selected) = 0;
  virtual void FocusDevices() = 0;
  // Enables or disables the level group, control and labels; sets the position.
  virtual void ShowLevel(bool enabled, int32_t position) = 0;
  virtual void MoveLevel(int32_t position) = 0;
  // Asks for a repaint of the whole scope, without erasing it first.
  virtual void InvalidateScope() = 0;
  // The modal "Unable to initialise audio device." box.
  virtual void ShowDeviceError() = 0;
  // Ends the modal loop with `result` (1 OK, 0 Cancel).
  virtual void Close(int32_t result) = 0;
  // Any thread, never blocks: runs run(data) on the dialog's thread soon, or
  // drop(data) instead once the dialog has closed. Exactly one of them runs.
  virtual void Post(void (*run)(void* data), void (*drop)(void* data), void* data) = 0;

 protected:
  ~DialogWindow() = default;
};

// The behaviour, as the library provides it.
class DialogBehaviour {
 public:
  virtual uint32_t Version() const = 0;
  // Dialog start: builds and runs the preview, fills the controls and sets up
  // the scope for a client area of scopeWidth x scopeHeight pixels. On a
  // device that cannot be opened it shows the error and closes the window.
  virtual void Start(DialogWindow* window, int32_t scopeWidth, int32_t scopeHeight) = 0;
  virtual void Ok() = 0;
  // Also the close box and Escape.
  virtual void Cancel() = 0;
  // The device list's selection changed to `index`.
  virtual void SelectDevice(int32_t index) = 0;
  // One step of the level control; `thumb` is the position for kThumbTrack.
  virtual void StepLevel(int32_t code, int32_t thumb) = 0;
  // Draws the scope into a fresh off-screen picture reaching to (right,
  // bottom) and hands out its pixels.
  virtual ScopePixels PaintScope(int32_t right, int32_t bottom) = 0;

 protected:
  ~DialogBehaviour() = default;
};

// The module's one export: shows the modal dialog on the calling thread and
// returns once it has closed: 1 OK, 0 Cancel, -1 when it could not be shown
// (no display, another version of this interface).
using RunDialogFunction = int32_t (*)(DialogBehaviour* behaviour);
inline constexpr char kRunDialogSymbol[] = "auralis_setup_run_dialog";
inline constexpr char kModuleFileName[] = "libauralis-setup.so";

}  // namespace auralis::setup
