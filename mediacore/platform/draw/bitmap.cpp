#include "mediacore/platform/draw/bitmap.h"

#include <new>

namespace mediacore {

namespace {
// Far beyond any picture the engine draws; keeps width x height x 3 in range.
constexpr int64_t kMaxPixels = int64_t{1} << 26;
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
  uint8_t* p = pixels_.data() + Offset(x, y);
  p[0] = colour.red;
  p[1] = colour.green;
  p[2] = colour.blue;
}

BitmapHandle CreateCompatibleBitmap(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return nullptr;
  if (int64_t{width} * int64_t{height} > kMaxPixels) return nullptr;
  try {
    return std::make_unique<Bitmap>(width, height);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace mediacore
