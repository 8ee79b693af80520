#pragma once
// Driving the Audio Setup window from outside, as a user would: the X
// server's own input (xdotool) and screen grabs (ffmpeg), on the display of
// scripts/with-display.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace setup_test {

// How long a test waits for the dialog to reach the state it needs: long
// enough for a loaded machine under the sanitizers, so that only a dialog
// that never gets there fails.
constexpr int kPatienceMs = 30000;

struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A 24-bit picture of part of the screen, rows top to bottom.
struct Grab {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool Has(int x, int y, uint8_t red, uint8_t green, uint8_t blue) const;
};

class DialogDriver {
 public:
  // The visible window titled exactly `title`, waited for up to `timeoutMs`.
  static std::optional<DialogDriver> Find(const std::string& title, int timeoutMs = kPatienceMs);
  // Whether a visible window of that title exists now.
  static bool Exists(const std::string& title);

  WindowGeometry Geometry() const;
  // The X window id.
  unsigned long Id() const { return std::stoul(id_); }
  // Keys (xdotool names) typed into the window.
  void Keys(const std::vector<std::string>& keys) const;
  // A left click at a point given in the dialog's units (330 x 260 across
  // the window), so the test follows the template, not a font's pixels.
  void ClickAt(double unitsX, double unitsY) const;
  // The window's area of a box given in dialog units.
  Grab GrabUnits(double unitsX, double unitsY, double unitsWidth, double unitsHeight) const;
  // A PNG picture of the whole window.
  bool SavePng(const std::string& path) const;
  // Presses Escape until the window is gone (at most `timeoutMs`).
  bool CloseWithEscape(int timeoutMs = kPatienceMs) const;

 private:
  explicit DialogDriver(std::string id, std::string title)
      : id_(std::move(id)), title_(std::move(title)) {}
  std::string id_;
  std::string title_;
};

}  // namespace setup_test
