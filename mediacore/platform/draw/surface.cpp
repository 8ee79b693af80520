#include "mediacore/platform/draw/surface.h"

#include <algorithm>
#include <new>
#include <utility>

namespace mediacore {

namespace {

int64_t FloorDiv(int64_t numerator, int64_t denominator) {  // denominator > 0
  int64_t quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator < 0) --quotient;
  return quotient;
}

// Steps k of a line along its major axis whose major coordinate
// start + k * direction lies in [0, limit), intersected with [0, length).
struct StepRange {
  int64_t first;
  int64_t end;
};

StepRange VisibleSteps(int64_t start, int64_t direction, int64_t length, int64_t limit) {
  int64_t first = direction > 0 ? -start : start - limit + 1;
  int64_t end = direction > 0 ? limit - start : start + 1;
  return {std::max<int64_t>(first, 0), std::min(end, length)};
}

// Whether the centre of pixel (x, y) lies inside the ellipse inscribed in box
// (exclusive right and bottom), in exact integer arithmetic on doubled
// coordinates. Boxes of ordinary size stay in 64 bits.
template <typename Wide>
bool InsideEllipseIn(const Rect& box, int64_t x, int64_t y) {
  Wide w = int64_t{box.right} - box.left;
  Wide h = int64_t{box.bottom} - box.top;
  Wide dx = 2 * x + 1 - (int64_t{box.left} + box.right);
  Wide dy = 2 * y + 1 - (int64_t{box.top} + box.bottom);
  return dx * dx * h * h + dy * dy * w * w <= w * w * h * h;
}

bool InsideEllipse(const Rect& box, int64_t x, int64_t y) {
  constexpr int64_t kSmall = 1 << 14;  // 4 w^2 h^2 < 2^62
  bool small = int64_t{box.right} - box.left <= kSmall && int64_t{box.bottom} - box.top <= kSmall;
  return small ? InsideEllipseIn<int64_t>(box, x, y) : InsideEllipseIn<__int128>(box, x, y);
}

bool OnEllipseRim(const Rect& box, int64_t x, int64_t y) {
  return !InsideEllipse(box, x - 1, y) || !InsideEllipse(box, x + 1, y) ||
         !InsideEllipse(box, x, y - 1) || !InsideEllipse(box, x, y + 1);
}

}  // namespace

PenHandle CreateSolidPen(Colour colour) { return PenHandle(new (std::nothrow) Pen{colour}); }

BrushHandle CreateSolidBrush(Colour colour) {
  return BrushHandle(new (std::nothrow) Brush{colour});
}

SurfaceHandle CreateCompatibleSurface() { return SurfaceHandle(new (std::nothrow) DrawingSurface); }

Bitmap* DrawingSurface::SelectBitmap(Bitmap* bitmap) { return std::exchange(bitmap_, bitmap); }
const Pen* DrawingSurface::SelectPen(const Pen* pen) { return std::exchange(pen_, pen); }
const Brush* DrawingSurface::SelectBrush(const Brush* brush) {
  return std::exchange(brush_, brush);
}

void DrawingSurface::MoveTo(int32_t x, int32_t y) {
  x_ = x;
  y_ = y;
}

void DrawingSurface::LineTo(int32_t x, int32_t y) {
  if (bitmap_ != nullptr && pen_ != nullptr) PlotLine(x_, y_, x, y, pen_->colour);
  MoveTo(x, y);
}

// Step k of a line with major length L puts the minor coordinate at
// start + round(k * delta / L), halves rounded up; k runs over [0, L), which
// leaves out the end point. Only the steps that fall inside the bitmap along
// the major axis are visited, so far-away end points cost nothing.
void DrawingSurface::PlotLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Colour colour) {
  int64_t dx = int64_t{x1} - x0;
  int64_t dy = int64_t{y1} - y0;
  bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  int64_t majorStart = xMajor ? x0 : y0;
  int64_t minorStart = xMajor ? y0 : x0;
  int64_t majorDelta = xMajor ? dx : dy;
  int64_t minorDelta = xMajor ? dy : dx;
  int64_t length = majorDelta < 0 ? -majorDelta : majorDelta;
  if (length == 0) return;
  int64_t direction = majorDelta < 0 ? -1 : 1;
  if (minorDelta == 0) {  // the waveform's bars: a plain span
    PlotSpan(xMajor, static_cast<int32_t>(minorStart), majorStart, direction, length, colour);
    return;
  }
  int64_t limit = xMajor ? bitmap_->Width() : bitmap_->Height();
  StepRange steps = VisibleSteps(majorStart, direction, length, limit);
  for (int64_t k = steps.first; k < steps.end; ++k) {
    int64_t major = majorStart + k * direction;
    int64_t minor = minorStart + FloorDiv(2 * k * minorDelta + length, 2 * length);
    if (minor < INT32_MIN || minor > INT32_MAX) continue;
    int32_t px = static_cast<int32_t>(xMajor ? major : minor);
    int32_t py = static_cast<int32_t>(xMajor ? minor : major);
    bitmap_->SetPixel(px, py, colour);
  }
}

// An axis-aligned line: steps 0 .. length - 1 from start along the major
// axis, as the first pixels of a span that leaves out the end point.
void DrawingSurface::PlotSpan(bool horizontal, int32_t at, int64_t start, int64_t direction,
                              int64_t length, Colour colour) {
  int64_t first = direction > 0 ? start : start - length + 1;
  int64_t end = first + length;
  auto clip = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -1, INT32_MAX)); };
  if (horizontal) {
    bitmap_->FillSpan(at, clip(first), clip(end), colour);
  } else {
    bitmap_->FillColumn(at, clip(first), clip(end), colour);
  }
}

void DrawingSurface::Ellipse(const Rect& box) {
  if (bitmap_ == nullptr || box.right <= box.left || box.bottom <= box.top) return;
  int32_t top = std::max(box.top, 0), bottom = std::min(box.bottom, bitmap_->Height());
  int32_t left = std::max(box.left, 0), right = std::min(box.right, bitmap_->Width());
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) {
      if (!InsideEllipse(box, x, y)) continue;
      bool rim = OnEllipseRim(box, x, y);
      if (rim && pen_ != nullptr) {
        bitmap_->SetPixel(x, y, pen_->colour);
      } else if (brush_ != nullptr) {
        bitmap_->SetPixel(x, y, brush_->colour);
      }
    }
  }
}

void DrawingSurface::FillRect(const Rect& rect, const Brush& brush) {
  if (bitmap_ == nullptr) return;
  int32_t top = std::max(rect.top, 0), bottom = std::min(rect.bottom, bitmap_->Height());
  for (int32_t y = top; y < bottom; ++y) bitmap_->FillSpan(y, rect.left, rect.right, brush.colour);
}

}  // namespace mediacore
