#pragma once
// Image encoders: a small fixed list, looked up by MIME type, and saving a
// bitmap to a file with one of them.
#include <cstdint>

#include "mediacore/platform/draw/bitmap.h"

namespace mediacore {

// Status codes of the imaging calls; 0 is success.
enum ImagingStatus : int32_t {
  kImagingOk = 0,
  kImagingGenericError = 1,
  kImagingInvalidParameter = 2,
  kImagingOutOfMemory = 3,
  kImagingWriteError = 7,
  kImagingUnknownFormat = 13,
};

struct ClassId {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
  friend constexpr bool operator==(const ClassId&, const ClassId&) = default;
};

struct ImageEncoderInfo {
  ClassId classId;
  const char16_t* codecName;
  const char16_t* mimeType;  // e.g. u"image/png"
};

// Number of encoders and the bytes their description list needs.
ImagingStatus GetImageEncodersSize(uint32_t* count, uint32_t* size);
// Fills `encoders` (a block of `size` bytes from GetImageEncodersSize).
ImagingStatus GetImageEncoders(uint32_t count, uint32_t size, ImageEncoderInfo* encoders);
// Writes bitmap to path (UTF-16) with the encoder `encoder`, replacing an
// existing file. On failure no partial file is left behind.
ImagingStatus SaveImageToFile(const Bitmap& bitmap, const char16_t* path, const ClassId& encoder);

}  // namespace mediacore
