#include "mediacore/platform/draw/encoders.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "mediacore/platform/text.h"

namespace mediacore {

namespace {

constexpr ClassId kPngEncoderId{0x6a2f1c01, 0x5e11, 0x4d2b, {0x9c, 0x70, 'p', 'n', 'g', 0, 0, 1}};

constexpr ImageEncoderInfo kEncoders[] = {
    {kPngEncoderId, u"Built-in PNG Codec", u"image/png"},
};
constexpr uint32_t kEncoderCount = sizeof kEncoders / sizeof kEncoders[0];

// The pictures are small and mostly one colour: the fastest deflate level with
// run-length matching and no row filter compresses them to a few kilobytes
// at a fraction of the default settings' cost.
void ChooseFastCompression(png_structp png) {
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
}

void WriteRows(png_structp png, png_infop info, const Bitmap& bitmap) {
  png_set_IHDR(png, info, static_cast<png_uint_32>(bitmap.Width()),
               static_cast<png_uint_32>(bitmap.Height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  ChooseFastCompression(png);
  png_write_info(png, info);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    // libpng's row type is not const, but it only reads the row.
    png_write_row(png, const_cast<png_bytep>(bitmap.Row(y)));
  }
  png_write_end(png, nullptr);
}

// libpng reports errors by long jump; nothing with a destructor lives in this
// frame, and png/info are not changed after setjmp.
bool EncodePng(FILE* file, const Bitmap& bitmap) {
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
  WriteRows(png, info, bitmap);
  png_destroy_write_struct(&png, &info);
  return true;
}

ImagingStatus WritePngFile(const Bitmap& bitmap, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wbe");
  if (file == nullptr) return kImagingWriteError;
  bool encoded = EncodePng(file, bitmap);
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
