/*
 * Stores and clips the RGB pixels that drawing code writes. The factory checks the size and turns
 * an allocation failure into null, so later calls work on a complete buffer. Writers clip first
 * and compute a byte offset only afterwards, because a negative coordinate cast to size_t would
 * point far outside the buffer.
 */
#include "mediacore/platform/draw/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace mediacore {

namespace {
// Far beyond any picture the engine draws; keeps width x height x 3 in range.
constexpr int64_t kMaxPixels = int64_t{1} << 26;

void StorePixel(uint8_t* p, Colour colour) {
  p[0] = colour.red;
  p[1] = colour.green;
  p[2] = colour.blue;
}
}  // namespace

Bitmap::Bitmap(int32_t width, int32_t height)
    : width_(width),
      height_(height),
      pixels_(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0) {}

Colour Bitmap::PixelAt(int32_t x, int32_t y) const {
  if (!Contains(x, y)) return kBlack;
  const uint8_t* p = pixels_.data() + Offset(x, y);
  return Colour{p[0], p[1], p[2]};
}

void Bitmap::SetPixel(int32_t x, int32_t y, Colour colour) {
  if (!Contains(x, y)) return;
  StorePixel(pixels_.data() + Offset(x, y), colour);
}

void Bitmap::FillSpan(int32_t y, int32_t left, int32_t right, Colour colour) {
  if (y < 0 || y >= height_) return;
  left = std::max(left, 0);
  right = std::min(right, width_);
  if (left >= right) return;
  uint8_t* p = pixels_.data() + Offset(left, y);
  // Equal components make every byte of the span the same, so one memset covers it: in a 10-pixel
  // row, white over [-3, 4) is clipped to [0, 4) and sets 12 bytes.
  if (colour.red == colour.green && colour.green == colour.blue) {
    std::memset(p, colour.red, static_cast<size_t>(right - left) * 3);
    return;
  }
  for (; left < right; ++left, p += 3) StorePixel(p, colour);
}

void Bitmap::FillColumn(int32_t x, int32_t top, int32_t bottom, Colour colour) {
  if (x < 0 || x >= width_) return;
  top = std::max(top, 0);
  bottom = std::min(bottom, height_);
  if (top >= bottom) return;
  const size_t stride = static_cast<size_t>(width_) * 3;
  uint8_t* p = pixels_.data() + Offset(x, top);
  for (; top < bottom; ++top, p += stride) StorePixel(p, colour);
}

BitmapHandle CreateCompatibleBitmap(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  // Multiplied in 64 bits, since the product can overflow int32_t; 8192 x 8192 is exactly the
  // limit and still passes.
  if (int64_t{width} * int64_t{height} > kMaxPixels) return nullptr;
  try {
    return std::make_unique<Bitmap>(width, height);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace mediacore
