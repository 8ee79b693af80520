/*
 * Turns a session's play window into a PNG file: the window is plotted in a local record, drawn
 * into a bitmap, and the bitmap goes to the PNG encoder. Each stage runs only if the one before it
 * succeeded, and a failure at any of them ends as result 0.
 */
#include "mediacore/image/image_export.h"

#include <memory>
#include <new>
#include <string_view>

namespace mediacore {

int RenderWaveformImage(MediaSession& session, const PlayWindow& window,
                        const PlotColours& colours) {
  WaveformPlot plot;
  plot.session = &session;
  // Each bound is read once, so the whole picture uses one pair of values even if another thread
  // stores new ones meanwhile.
  int32_t startMs = window.windowStartMs.load(std::memory_order_relaxed);
  int32_t endMs = window.windowEndMs.load(std::memory_order_relaxed);
  int result = 0;
  if (InitForImage(plot, startMs, endMs, colours) != 0) {
    BitmapHandle bitmap = RenderToBitmap(plot);
    // Only a picture on disk counts: the host is told a file name to open.
    if (bitmap != nullptr) result = SavePng(*bitmap, window.imageFileName);
  }
  // Runs after a failed InitForImage too, which can leave one plot buffer allocated.
  ReleasePlot(plot);
  return result;
}

int SavePng(const Bitmap& bitmap, const char16_t* path) {
  ClassId png;
  if (FindEncoder(u"image/png", &png) < 0) return 0;
  return SaveImageToFile(bitmap, path, png) == kImagingOk ? 1 : 0;
}

int FindEncoder(const char16_t* mimeType, ClassId* classId) {
  if (mimeType == nullptr) return -1;
  uint32_t count = 0, size = 0;
  if (GetImageEncodersSize(&count, &size) != kImagingOk || size == 0) return -1;
  std::unique_ptr<ImageEncoderInfo[]> encoders(new (std::nothrow) ImageEncoderInfo[count]);
  if (encoders == nullptr) return -1;
  if (GetImageEncoders(count, size, encoders.get()) != kImagingOk) return -1;
  std::u16string_view wanted(mimeType);
  for (uint32_t i = 0; i < count; ++i) {
    if (std::u16string_view(encoders[i].mimeType) != wanted) continue;
    if (classId != nullptr) *classId = encoders[i].classId;
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace mediacore
