#pragma once
// Drawing surface with 1-pixel solid pens and solid brushes. Every pixel a
// primitive touches is fully determined by integer arithmetic (no
// anti-aliasing), so pictures can be compared pixel by pixel.
//
// Threading: a surface and its objects belong to the thread that uses them.
#include <cstdint>
#include <memory>

#include "mediacore/platform/draw/bitmap.h"

namespace mediacore {

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;   // exclusive
  int32_t bottom = 0;  // exclusive
};

struct Pen {
  Colour colour;  // always solid, always 1 pixel wide
};
struct Brush {
  Colour colour;  // always solid
};

using PenHandle = std::unique_ptr<Pen>;
using BrushHandle = std::unique_ptr<Brush>;

// Handles are released by resetting them; null when memory runs out.
PenHandle CreateSolidPen(Colour colour);
BrushHandle CreateSolidBrush(Colour colour);

class DrawingSurface {
 public:
  // Each Select returns the object it replaces so that callers can put it back.
  // A surface starts with no bitmap, a black pen and a white brush; a null pen
  // draws no lines or outlines, a null brush fills nothing.
  Bitmap* SelectBitmap(Bitmap* bitmap);
  const Pen* SelectPen(const Pen* pen);
  const Brush* SelectBrush(const Brush* brush);

  void MoveTo(int32_t x, int32_t y);
  // A line from the current position to (x, y) that leaves out (x, y) itself,
  // so that joined segments paint each shared point once. (x, y) becomes the
  // current position.
  void LineTo(int32_t x, int32_t y);
  // The ellipse inscribed in box (right and bottom exclusive): pixels whose
  // centre lies inside it, those on its rim in the pen colour, the rest in the
  // brush colour.
  void Ellipse(const Rect& box);
  // Fills [left, right) x [top, bottom).
  void FillRect(const Rect& rect, const Brush& brush);

 private:
  void PlotLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour);
  void PlotSpan(bool horizontal, int32_t at, int64_t start, int64_t direction, int64_t length,
                Colour colour);

  Bitmap* bitmap_ = nullptr;
  const Pen* pen_ = &kStockPen;
  const Brush* brush_ = &kStockBrush;
  int32_t x_ = 0;
  int32_t y_ = 0;

  static constexpr Pen kStockPen{kBlack};
  static constexpr Brush kStockBrush{kWhite};
};

using SurfaceHandle = std::unique_ptr<DrawingSurface>;

// A memory surface compatible with the screen. Null when memory runs out.
SurfaceHandle CreateCompatibleSurface();

}  // namespace mediacore
