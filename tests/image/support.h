#pragma once
// Small synthetic takes and picture helpers for the image tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "mediacore/image/waveform_plot.h"
#include "mediacore/platform/draw/bitmap.h"
#include "mediacore/session/media_session.h"

namespace image_test {

// A loaded take: a session whose channel 0 holds the samples, sized as the
// decoder sizes it (bufferMs = durationMs).
struct Take {
  std::vector<int16_t> samples;
  std::unique_ptr<mediacore::MediaSession> session;
};

using Signal = std::function<int16_t(uint32_t index, uint32_t rate)>;
Take MakeTake(uint32_t rate, uint32_t durationMs, const Signal& signal);

int16_t Silence(uint32_t, uint32_t);
// A voiced, vowel-like tone: the first ten harmonics of f0 with falling
// amplitude, peaking near `amplitude`.
Signal Voiced(double f0, double amplitude);

struct Rgb {
  uint8_t r, g, b;
  auto operator<=>(const Rgb&) const = default;
};
Rgb ToRgb(mediacore::Colour colour);

// A decoded picture, 3 bytes per pixel.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int32_t x, int32_t y) const;
  std::set<Rgb> Colours() const;
};
Picture FromBitmap(const mediacore::Bitmap& bitmap);
// Reads a PNG file back with libpng; width 0 when it cannot be read.
Picture ReadPng(const std::string& path);

// Rows of column x painted in `colour`.
std::vector<int32_t> RowsIn(const Picture& picture, int32_t x, Rgb colour);

// InitForImage + RenderToBitmap over a take; the plot is released afterwards.
struct Rendered {
  Picture picture;
  int32_t pitchTopHz = 0;
  int32_t samplesPerColumn = 0;
  int32_t plotSampleCount = 0;
};
Rendered Render(const Take& take, int32_t startMs, int32_t endMs,
                const mediacore::PlotColours& colours = mediacore::kRecognitionColours);

// A fresh path in the private temporary directory.
std::u16string TempPath(const char* name);

}  // namespace image_test
