/*
 * Builds synthetic sessions and brings rendered bitmaps and PNG files into one packed RGB form, so
 * that tests can compare them byte for byte. MakeTake fills a session from a Signal, Render plots
 * such a session and copies the bitmap out, and ReadPng decodes a file into the layout that
 * FromBitmap produces. Rows follow each other without padding, which At and Colours rely on.
 */
#include "support.h"

#include <png.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "mediacore/platform/files.h"

using namespace mediacore;

namespace image_test {

Take MakeTake(uint32_t rate, uint32_t durationMs, const Signal& signal) {
  Take take;
  take.session = std::make_unique<MediaSession>();
  MediaSession& s = *take.session;
  s.sampleRate = rate;
  s.channels = 1;
  s.bitsPerSample = 16;
  s.durationMs = s.bufferMs = durationMs;
  s.state = Loaded;
  take.samples.resize(SampleCount(durationMs, rate));
  for (uint32_t i = 0; i < take.samples.size(); ++i) take.samples[i] = signal(i, rate);
  // The session borrows this pointer, so the vector must not be resized afterwards. Moving the
  // Take keeps the buffer's address.
  s.channelBuffers[0] = take.samples.data();
  return take;
}

int16_t Silence(uint32_t, uint32_t) { return 0; }

Signal Voiced(double f0, double amplitude) {
  return [f0, amplitude](uint32_t i, uint32_t rate) {
    double t = static_cast<double>(i) / rate, v = 0;
    // Harmonics at or above half the rate would alias and are left out: 400 Hz at 8000 Hz stops
    // after k = 9.
    for (int k = 1; k <= 10 && k * f0 < rate / 2.0; ++k) {
      v += std::sin(2 * std::numbers::pi * k * f0 * t) / k;
    }
    // The harmonic sum stays below about 1.852, so dividing by 1.9 keeps the peak under the
    // amplitude.
    return static_cast<int16_t>(std::lround(amplitude * v / 1.9));
  };
}

Rgb ToRgb(Colour colour) { return Rgb{colour.red, colour.green, colour.blue}; }

Rgb Picture::At(int32_t x, int32_t y) const {
  // Coordinates are not checked. In a picture 37 wide, (2, 1) starts at byte (37 + 2) * 3 = 117.
  const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
  return Rgb{p[0], p[1], p[2]};
}

std::set<Rgb> Picture::Colours() const {
  std::set<Rgb> colours;
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    colours.insert(Rgb{rgb[i], rgb[i + 1], rgb[i + 2]});
  return colours;
}

Picture FromBitmap(const Bitmap& bitmap) {
  Picture picture{bitmap.Width(), bitmap.Height(), {}};
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.Row(y);
    picture.rgb.insert(picture.rgb.end(), row, row + 3 * bitmap.Width());
  }
  return picture;
}

Picture ReadPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  // The format must be set before PNG_IMAGE_SIZE, which depends on it.
  image.format = PNG_FORMAT_RGB;
  Picture picture{static_cast<int32_t>(image.width), static_cast<int32_t>(image.height), {}};
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
  return picture;
}

std::vector<int32_t> RowsIn(const Picture& picture, int32_t x, Rgb colour) {
  std::vector<int32_t> rows;
  for (int32_t y = 0; y < picture.height; ++y) {
    if (picture.At(x, y) == colour) rows.push_back(y);
  }
  return rows;
}

Rendered Render(const Take& take, int32_t startMs, int32_t endMs, const PlotColours& colours) {
  WaveformPlot plot;
  plot.session = take.session.get();
  Rendered out;
  if (InitForImage(plot, startMs, endMs, colours) != 0) {
    BitmapHandle bitmap = RenderToBitmap(plot);
    if (bitmap != nullptr) out.picture = FromBitmap(*bitmap);
  }
  // These figures are copied before ReleasePlot, and also when initialisation fails.
  out.pitchTopHz = plot.pitchTopHz;
  out.samplesPerColumn = plot.samplesPerColumn;
  out.plotSampleCount = plot.plotSampleCount;
  ReleasePlot(plot);
  return out;
}

std::u16string TempPath(const char* name) {
  char16_t dir[kMaxPath];
  if (!GetTempDirectory(dir)) return u"";
  return std::u16string(dir) + FromUtf8(name);
}

}  // namespace image_test
