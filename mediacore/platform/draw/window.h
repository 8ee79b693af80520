#pragma once
// A window the engine paints into (the setup dialog's scope control).

namespace mediacore {

class PaintWindow {
 public:
  virtual ~PaintWindow() = default;
  // Marks the whole client area for repainting; with erase false the old
  // contents stay until the next paint covers them.
  virtual void Invalidate(bool erase) = 0;
};

// Null windows are ignored.
inline void InvalidateWindow(PaintWindow* window, bool erase) {
  if (window != nullptr) window->Invalidate(erase);
}

}  // namespace mediacore
