#pragma once
// Off-screen RGB pictures, the drawing target of the waveform image and the
// scope. Pixels are stored exactly as drawn: there is no blending.
#include <cstdint>
#include <memory>
#include <vector>

namespace mediacore {

struct Colour {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  friend constexpr bool operator==(const Colour&, const Colour&) = default;
};

inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};

// 24-bit RGB, rows top to bottom, origin top-left, y growing downward.
class Bitmap {
 public:
  Bitmap(int32_t width, int32_t height);  // all black

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  bool Contains(int32_t x, int32_t y) const {
    return x >= 0 && y >= 0 && x < width_ && y < height_;
  }
  // Pixels outside the picture are black for reading and ignored for writing,
  // so every drawing operation clips for free.
  Colour PixelAt(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, Colour colour);
  // Pixels [left, right) of row y, and [top, bottom) of column x, clipped
  // like SetPixel.
  void FillSpan(int32_t y, int32_t left, int32_t right, Colour colour);
  void FillColumn(int32_t x, int32_t top, int32_t bottom, Colour colour);
  // 3 x Width() bytes, red first.
  const uint8_t* Row(int32_t y) const { return pixels_.data() + Offset(0, y); }

 private:
  size_t Offset(int32_t x, int32_t y) const {
    return (static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 3;
  }
  int32_t width_;
  int32_t height_;
  std::vector<uint8_t> pixels_;
};

using BitmapHandle = std::unique_ptr<Bitmap>;

// A new black bitmap in the screen's format (here always 24-bit RGB). Null for
// a size that is not positive or too large, or when memory runs out.
BitmapHandle CreateCompatibleBitmap(int32_t width, int32_t height);

}  // namespace mediacore
