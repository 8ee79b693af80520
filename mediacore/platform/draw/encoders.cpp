#include "mediacore/platform/draw/encoders.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"

namespace mediacore {

namespace {

constexpr ClassId kPngEncoderId{0x6a2f1c01, 0x5e11, 0x4d2b, {0x9c, 0x70, 'p', 'n', 'g', 0, 0, 1}};

constexpr ImageEncoderInfo kEncoders[] = {
    {kPngEncoderId, u"Built-in PNG Codec", u"image/png"},
};
constexpr uint32_t kEncoderCount = sizeof kEncoders / sizeof kEncoders[0];

// The pictures are small and hold a handful of colours: they are written as
// 4-bit palette images, which leaves deflate a sixth of the bytes of RGB, at
// its fastest level and without row filters. Pictures
// with more colours fall back to 24-bit RGB.
constexpr size_t kMaxPaletteColours = 16;

struct PngRows {
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  png_color palette[kMaxPaletteColours] = {};
  int paletteSize = 0;
  size_t rowBytes = 0;
  std::vector<uint8_t> packed;  // palette images only
};

int PaletteIndex(PngRows& rows, Colour colour) {
  for (int i = 0; i < rows.paletteSize; ++i) {
    const png_color& c = rows.palette[i];
    if (c.red == colour.red && c.green == colour.green && c.blue == colour.blue) return i;
  }
  if (rows.paletteSize == static_cast<int>(kMaxPaletteColours)) return -1;
  rows.palette[rows.paletteSize] = png_color{colour.red, colour.green, colour.blue};
  return rows.paletteSize++;
}

uint32_t Key(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }

// Maps pixels to palette indices, remembering the last colour so that runs of
// one colour skip the search.
class PaletteMapper {
 public:
  explicit PaletteMapper(PngRows& rows) : rows_(rows) {}
  // -1 when the palette is full and the colour is new.
  int IndexOf(const uint8_t* p) {
    uint32_t key = Key(p);
    if (key == lastKey_) return lastIndex_;
    int index = PaletteIndex(rows_, Colour{p[0], p[1], p[2]});
    if (index >= 0) {
      lastKey_ = key;
      lastIndex_ = index;
    }
    return index;
  }

 private:
  PngRows& rows_;
  uint32_t lastKey_ = UINT32_MAX;
  int lastIndex_ = 0;
};

// Packs the picture as 4-bit palette indices, two pixels a byte, the first in
// the high half. False when it has more colours than a small palette holds.
bool PackPalette(const Bitmap& bitmap, PngRows& rows) {
  const int32_t width = bitmap.Width();
  rows.rowBytes = (static_cast<size_t>(width) + 1) / 2;
  rows.packed.assign(rows.rowBytes * bitmap.Height(), 0);
  PaletteMapper mapper(rows);
  uint8_t* out = rows.packed.data();
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.Row(y);
    for (int32_t x = 0; x < width; x += 2, p += 6) {
      int high = mapper.IndexOf(p);
      int low = x + 1 < width ? mapper.IndexOf(p + 3) : 0;
      if (high < 0 || low < 0) return false;
      *out++ = static_cast<uint8_t>(high << 4 | low);
    }
  }
  rows.colourType = PNG_COLOR_TYPE_PALETTE;
  rows.bitDepth = 4;
  return true;
}

void PrepareRows(const Bitmap& bitmap, PngRows& rows) {
  if (PackPalette(bitmap, rows)) return;
  rows = PngRows{};
  rows.rowBytes = static_cast<size_t>(bitmap.Width()) * 3;
}

const uint8_t* RowAt(const Bitmap& bitmap, const PngRows& rows, int32_t y) {
  return rows.colourType == PNG_COLOR_TYPE_PALETTE ? rows.packed.data() + rows.rowBytes * y
                                                   : bitmap.Row(y);
}

void WriteRows(png_structp png, png_infop info, const Bitmap& bitmap, const PngRows& rows) {
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
               static_cast<png_uint_32>(bitmap.Height()), rows.bitDepth, rows.colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (rows.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, rows.palette, rows.paletteSize);
  }
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    // libpng's row type is not const, but it only reads the row.
    png_write_row(png, const_cast<png_bytep>(RowAt(bitmap, rows, y)));
  }
  png_write_end(png, nullptr);
}

// libpng reports errors by long jump; nothing with a destructor lives in this
// frame, and png/info are not changed after setjmp.
bool EncodePng(FILE* file, const Bitmap& bitmap, const PngRows& rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  WriteRows(png, info, bitmap, rows);
  png_destroy_write_struct(&png, &info);
  return true;
}

ImagingStatus WritePngFile(const Bitmap& bitmap, const std::string& path) {
  PngRows rows;
  try {
    PrepareRows(bitmap, rows);
  } catch (const std::bad_alloc&) {
    return kImagingOutOfMemory;
  }
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return kImagingWriteError;
  bool encoded = EncodePng(file, bitmap, rows);
  bool closed = std::fclose(file) == 0;
  if (encoded && closed) return kImagingOk;
  unlink(path.c_str());
  return kImagingWriteError;
}

}  // namespace

ImagingStatus GetImageEncodersSize(uint32_t* count, uint32_t* size) {
  if (count == nullptr || size == nullptr) return kImagingInvalidParameter;
  *count = kEncoderCount;
  *size = kEncoderCount * sizeof(ImageEncoderInfo);
  return kImagingOk;
}

ImagingStatus GetImageEncoders(uint32_t count, uint32_t size, ImageEncoderInfo* encoders) {
  if (encoders == nullptr || count != kEncoderCount || size < count * sizeof(ImageEncoderInfo)) {
    return kImagingInvalidParameter;
  }
  std::memcpy(encoders, kEncoders, count * sizeof(ImageEncoderInfo));
  return kImagingOk;
}

ImagingStatus SaveImageToFile(const Bitmap& bitmap, const char16_t* path, const ClassId& encoder) {
  if (path == nullptr || path[0] == u'\0') return kImagingInvalidParameter;
  if (!(encoder == kPngEncoderId)) return kImagingUnknownFormat;
  return WritePngFile(bitmap, ToUtf8(path));
}

}  // namespace mediacore
