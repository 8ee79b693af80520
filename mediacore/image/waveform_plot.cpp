/*
 * Turns a session's channel 0 into a plot of waveform and pitch and paints it into a bitmap. For
 * an image, InitForImage runs the chain: samples are copied in, pitch is tracked on the copy, both
 * buffers are cropped together, the waveform is normalised and the scales are worked out. The live
 * scope instead grows the same record one session buffer at a time through ScopeStep. While
 * loading, plotSampleCount is the write position; when drawing, it is the number of entries to
 * show. Layout has to follow cropping and the choice of pitch top, because the scales depend on
 * both.
 */
#include "mediacore/image/waveform_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "mediacore/platform/draw/cursor.h"

namespace mediacore {

namespace {

// The F0 that a pitch entry of maxAmplitude stands for. With 16-bit samples, 200 Hz is stored as
// 32767 * 200 / 1000 = 6553.
constexpr int32_t kF0ScaleHz = 1000;
constexpr int32_t kFrameStepMs = 10;
constexpr int32_t kLowestF0Hz = 60;
constexpr int32_t kPitchTopMarginHz = 15;

// The index is the palette entry: 0 draws the waveform, 1 the pitch dots, the grid and the centre
// line.
constexpr Colour kScopePalette[kPlotPaletteSize] = {
    {0, 255, 0},     {0, 64, 0},      {0, 0, 255},     {171, 196, 223}, {255, 0, 0},
    {192, 192, 192}, {128, 128, 128}, {255, 255, 255}, {0, 0, 0},
};

// Float to int, truncated toward zero. Values past any drawable coordinate
// saturate (with room left for the small offsets added to them) and NaN gives
// 0, so degenerate scales cannot turn into undefined conversions.
int32_t Trunc(float value) {
  constexpr float kLimit = 1 << 30;
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -kLimit, kLimit));
}

int16_t SaturateToSample(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

int32_t ClampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// N(ms) at `rate`: the sample-count rule in single precision, truncated; signed
// so that a window reaching below zero is seen as such.
int64_t SamplesIn(int64_t ms, uint32_t rate) {
  // 1500 ms at 16000 Hz gives 24000. A float carries 24 significant bits, so counts above 16777216
  // can be rounded; sizes that have to agree must all come from this same rule.
  float n = static_cast<float>(ms) / 1000.0f * static_cast<float>(rate);
  constexpr float kLimit = static_cast<float>(int64_t{1} << 40);
  return static_cast<int64_t>(std::clamp(n, -kLimit, kLimit));
}

int64_t PlotSamples(const WaveformPlot& plot, int64_t ms) { return SamplesIn(ms, plot.sampleRate); }

// Entries of the session's channel buffers: N(bufferMs) at its own rate.
int64_t SessionBufferLength(const MediaSession& session) {
  return SamplesIn(session.bufferMs, session.sampleRate);
}

// Largest positive sample: 16 bits give 2^15 - 1 = 32767. Above 32 bits the result stays at
// 2147483647 so that the cast fits.
int32_t MaxAmplitudeFor(uint32_t bitsPerSample) {
  double full = std::trunc(std::ldexp(1.0, static_cast<int>(bitsPerSample) - 1)) - 1.0;
  return static_cast<int32_t>(std::min(full, 2147483647.0));
}

// 2^b - 1 and 2^(b-1) - 1 as the layout divides by them.
float FullRange(uint32_t bits) {
  return static_cast<float>(std::ldexp(1.0, static_cast<int>(bits)) - 1.0);
}
float HalfRange(uint32_t bits) {
  return static_cast<float>(std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0);
}

uint32_t PlotBits(const WaveformPlot& plot) {
  return plot.session != nullptr ? plot.session->bitsPerSample : 16;
}

// Needs plot.session. Buffer and shown duration both start as the whole take, which is what
// remains when CropToWindow gets an empty window.
void PrepareImagePlot(WaveformPlot& plot) {
  const MediaSession& session = *plot.session;
  plot.channelCount = 2;
  plot.horizontalGrid = plot.verticalGrid = plot.centreLine = 0;
  plot.maxAmplitude = MaxAmplitudeFor(session.bitsPerSample);
  plot.bufferDurationMs = plot.plotDurationMs = ClampToInt32(session.durationMs);
  plot.sampleRate = session.sampleRate;
  plot.pitchRequest.sampleRate = ClampToInt32(session.sampleRate);
  plot.rect = Rect{0, 0, kImageWidth, kImageHeight};
  plot.plotSampleCount = 0;
  plot.pitchRequest.padFrames = 0;
  plot.pitchRequest.frameStepMs = kFrameStepMs;
  plot.pitchRequest.f0ScaleHz = kF0ScaleHz;
  plot.pitchRequest.lowestF0Hz = kLowestF0Hz;
  plot.pitchTopHz = 300;
  plot.voicingCorrelationFloor = 5;
  plot.voicingRmsFloor = 500;
  releasePitchOutputs(plot.pitchRequest);
}

void CreateImagePalette(WaveformPlot& plot, const PlotColours& colours) {
  plot.pens[0] = CreateSolidPen(colours.waveform);
  plot.brushes[0] = CreateSolidBrush(colours.waveform);
  plot.pens[1] = CreateSolidPen(colours.pitch);
  plot.brushes[1] = CreateSolidBrush(colours.pitch);
}

// Tracks pitch on the samples just copied into the plot, before they are normalised, so the
// tracker is given the original levels. The stretch is zeroed first, so a failed or empty track
// leaves no dots, and the frameCount check guards the division in StoreTrackedPitch.
void AppendPitch(WaveformPlot& plot, int32_t first, int32_t count) {
  std::fill_n(plot.plotBuffers[1].get() + first, count, int16_t{0});
  PitchRequest& request = plot.pitchRequest;
  request.sampleCount = count;
  request.samples = plot.plotBuffers[0].get() + first;
  if (trackPitch(request) == 0) return;
  if (request.frameCount > 0) StoreTrackedPitch(plot, first, count);
  releasePitchOutputs(request);
}

int32_t ColumnX(const WaveformPlot& plot, int32_t i) {
  return Trunc(static_cast<float>(i) * plot.xScale + static_cast<float>(plot.rect.left));
}

int32_t SampleY(const WaveformPlot& plot, int channel, int32_t value) {
  return Trunc(static_cast<float>(plot.baselineY[channel]) -
               static_cast<float>(value) * plot.yScale[channel]);
}

// A filled dot about 5 pixels across around (x, y).
void DrawDot(DrawingSurface& surface, int32_t x, int32_t y) {
  surface.Ellipse(Rect{x - 2, y - 3, x + 3, y + 2});
}

void Line(DrawingSurface& surface, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  surface.MoveTo(x0, y0);
  surface.LineTo(x1, y1);
}

// Selects a palette entry's pen and brush for its lifetime.
class SelectedEntry {
 public:
  SelectedEntry(DrawingSurface& surface, const WaveformPlot& plot, int entry)
      : surface_(surface),
        pen_(surface.SelectPen(plot.pens[entry].get())),
        brush_(surface.SelectBrush(plot.brushes[entry].get())) {}
  ~SelectedEntry() {
    surface_.SelectPen(pen_);
    surface_.SelectBrush(brush_);
  }
  // A copy would restore the old pen and brush a second time.
  SelectedEntry(const SelectedEntry&) = delete;
  SelectedEntry& operator=(const SelectedEntry&) = delete;

 private:
  DrawingSurface& surface_;
  const Pen* pen_;
  const Brush* brush_;
};

}  // namespace

int InitForImage(WaveformPlot& plot, int32_t startMs, int32_t endMs, const PlotColours& colours) {
  if (plot.session == nullptr) return 0;
  PrepareImagePlot(plot);
  if (AllocatePlotBuffers(plot) == 0) return 0;
  LoadSamples(plot);
  // Cropping comes after tracking, so frames at the window's edges are tracked with their
  // surrounding samples, and before ChoosePitchTop, so only pitch inside the window sets the
  // scale.
  CropToWindow(plot, startMs, endMs);
  NormaliseWaveform(plot);
  ChoosePitchTop(plot);
  CreateImagePalette(plot, colours);
  UpdateLayout(plot);
  return 1;
}

// Works back from the stored amplitude: with 16 bits, 6553 * 1000 / 32767 = 199.99 Hz is truncated
// to 199, so the top is 214 Hz. Without any pitch the top is 15 Hz, which keeps UpdateLayout's
// divisor above zero.
void ChoosePitchTop(WaveformPlot& plot) {
  const int16_t* pitch = plot.plotBuffers[1].get();
  int32_t highest = 0;
  for (int32_t i = 0; i < plot.plotSampleCount; ++i) highest = std::max<int32_t>(highest, pitch[i]);
  float hz = static_cast<float>(highest * plot.pitchRequest.f0ScaleHz) /
             static_cast<float>(plot.maxAmplitude);
  int32_t top = Trunc(hz) + kPitchTopMarginHz;
  plot.pitchTopHz = top > kF0ScaleHz ? kF0ScaleHz : top;
}

void StoreTrackedPitch(WaveformPlot& plot, int32_t first, int32_t count) {
  const PitchRequest& track = plot.pitchRequest;
  int16_t* pitch = plot.plotBuffers[1].get() + first;
  // 16000 samples and 100 frames put one value every 160 samples. The minimum of 1 keeps the
  // modulo below valid when there are more frames than samples.
  int32_t samplesPerFrame = std::max(count / track.frameCount, 1);
  int32_t frame = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (i % samplesPerFrame != 0) continue;
    if (track.peakCorrelationX10[frame] >= plot.voicingCorrelationFloor &&
        track.frameRms[frame] > plot.voicingRmsFloor) {
      pitch[i] = SaturateToSample(static_cast<float>(plot.maxAmplitude) * track.f0Hz[frame] /
                                  static_cast<float>(track.f0ScaleHz));
    }
    // Integer division can leave more stretches than frames: 1000 samples and 300 frames give
    // steps of 3 and 334 stretches, so the last frame is repeated instead of reading past the
    // track.
    frame = std::min(frame + 1, track.frameCount - 1);
  }
}

// The entries start as zero, which LoadSamples relies on for any part the session does not fill.
int AllocatePlotBuffers(WaveformPlot& plot) {
  plot.capacity = ClampToInt32(std::max<int64_t>(PlotSamples(plot, plot.bufferDurationMs), 0));
  for (auto& buffer : plot.plotBuffers) {
    buffer.reset(new (std::nothrow) int16_t[static_cast<size_t>(plot.capacity)]());
    if (buffer == nullptr) return 0;
  }
  return 1;
}

void LoadSamples(WaveformPlot& plot) {
  Cursor* previous = ShowWaitCursor();
  plot.plotSampleCount = 0;
  AppendSamples(plot);
  // The count becomes the full buffer length, not the number copied; where the session holds less,
  // the zeros behind its samples are shown as silence.
  plot.plotSampleCount =
      ClampToInt32(std::clamp<int64_t>(PlotSamples(plot, plot.bufferDurationMs), 0, plot.capacity));
  RestoreCursor(previous);
}

// A missing source or a full plot is not an error: nothing is copied and the result is still 1.
// Otherwise the copy is cut to the smallest of the session's buffer, the room left in
// bufferDurationMs and the room left in capacity.
int AppendSamples(WaveformPlot& plot) {
  if (plot.session == nullptr || plot.plotBuffers[0] == nullptr) return 1;
  const int16_t* source = plot.session->channelBuffers[0];
  if (source == nullptr) return 1;
  int64_t room = PlotSamples(plot, plot.bufferDurationMs) - plot.plotSampleCount;
  room = std::min<int64_t>(room, plot.capacity - plot.plotSampleCount);
  int64_t count = std::min(SessionBufferLength(*plot.session), room);
  if (count <= 0) return 1;
  int32_t first = plot.plotSampleCount;
  int32_t n = static_cast<int32_t>(count);
  std::memcpy(plot.plotBuffers[0].get() + first, source, static_cast<size_t>(n) * sizeof(int16_t));
  if (plot.channelCount > 1 && plot.plotBuffers[1] != nullptr) AppendPitch(plot, first, n);
  return 1;
}

// The window's samples are N(startMs) onward, N(endMs - startMs) of them. In
// single precision the two counts can add up to one more than the buffer
// holds when the window ends at the take's end, and a window may start before
// the take or end after it; the copy is clamped to the buffers.
int CropToWindow(WaveformPlot& plot, int32_t startMs, int32_t endMs) {
  if (endMs <= startMs) return 0;
  int64_t durationMs = int64_t{endMs} - startMs;
  plot.plotDurationMs = ClampToInt32(durationMs);
  int64_t count = PlotSamples(plot, durationMs);
  int64_t start = PlotSamples(plot, startMs);
  int64_t offset = std::clamp<int64_t>(start, 0, plot.capacity);
  // A window from -500 to 1000 ms at 16000 Hz asks for 24000 samples from -8000 on; the 8000
  // before the take are dropped, leaving 16000 from offset 0.
  int64_t beforeTake = start < 0 ? -start : 0;
  count = std::min(count - beforeTake, plot.capacity - offset);
  plot.plotSampleCount = static_cast<int32_t>(std::max<int64_t>(count, 0));
  if (count <= 0) return 1;
  // Both buffers move by the same offset, so each pitch value stays on its sample. Source and
  // target can overlap, hence memmove.
  for (auto& buffer : plot.plotBuffers) {
    if (buffer == nullptr) continue;
    std::memmove(buffer.get(), buffer.get() + offset, static_cast<size_t>(count) * sizeof(int16_t));
  }
  return 1;
}

int NormaliseWaveform(WaveformPlot& plot) {
  if (plot.session == nullptr || plot.plotBuffers[0] == nullptr) return 1;
  int16_t* wave = plot.plotBuffers[0].get();
  int64_t count = std::min<int64_t>(SessionBufferLength(*plot.session), plot.capacity);
  int32_t hi = -plot.maxAmplitude, lo = plot.maxAmplitude;
  for (int64_t i = 0; i < count; ++i) {
    hi = std::max<int32_t>(hi, wave[i]);
    lo = std::min<int32_t>(lo, wave[i]);
  }
  int64_t peak = std::max<int64_t>(hi, -int64_t{lo});
  // Silence is left alone, since the scaling below would divide by zero.
  if (peak == 0) return 1;
  float scale = static_cast<float>(plot.maxAmplitude);
  // With a peak of 8192 and 16 bits, a sample of 4096 becomes 0.5 * 32767, truncated to 16383. The
  // pitch buffer is not touched, as its values are already on a fixed scale.
  for (int64_t i = 0; i < count; ++i) {
    wave[i] = SaturateToSample(
        std::trunc(static_cast<float>(wave[i]) / static_cast<float>(peak) * scale));
  }
  return 1;
}

void UpdateLayout(WaveformPlot& plot) {
  const Rect& r = plot.rect;
  plot.width = r.right - r.left;
  plot.height = r.bottom - r.top;
  float shown =
      static_cast<float>(plot.plotDurationMs) / 1000.0f * static_cast<float>(plot.sampleRate);
  // Subtracting one on both sides maps the first sample to the left edge and the last to the last
  // pixel column: 605 pixels and 16000 samples give 604 / 15999.
  plot.xScale = static_cast<float>(plot.width - 1) / (shown - 1.0f);
  plot.baselineY[0] = static_cast<int16_t>(r.top + plot.height / 2);
  plot.baselineY[1] = static_cast<int16_t>(r.bottom);
  uint32_t bits = PlotBits(plot);
  plot.yScale[0] = static_cast<float>(plot.height - 1) / FullRange(bits);
  // Stretches the pitch so that pitchTopHz reaches the top of the picture. With a top of 214 Hz
  // and a height of 136, the stored 6553 lies 135 * 6553 / 32767 * 1000 / 214 = 126 pixels above
  // the bottom.
  plot.yScale[1] = static_cast<float>(plot.height - 1) / HalfRange(bits) *
                   static_cast<float>(plot.pitchRequest.f0ScaleHz) /
                   static_cast<float>(plot.pitchTopHz);
}

void DrawGrid(DrawingSurface& surface, const WaveformPlot& plot) {
  SelectedEntry entry(surface, plot, 1);
  const Rect& r = plot.rect;
  // A tenth of the shown samples, converted to pixels.
  float columnStep = static_cast<float>(plot.sampleRate) * plot.xScale *
                     static_cast<float>(plot.plotDurationMs) / 10000.0f;
  float rowStep = static_cast<float>(plot.height) / 10.0f;
  for (int i = 1; plot.verticalGrid != 0 && i <= 9; ++i) {
    int32_t x = r.left + Trunc(static_cast<float>(i) * columnStep);
    Line(surface, x, r.top, x, r.bottom);
  }
  for (int i = 1; plot.horizontalGrid != 0 && i <= 9; ++i) {
    int32_t y = r.top + Trunc(static_cast<float>(i) * rowStep);
    Line(surface, r.left, y, r.right, y);
  }
}

void DrawCentreLine(DrawingSurface& surface, const WaveformPlot& plot) {
  SelectedEntry entry(surface, plot, 1);
  const Rect& r = plot.rect;
  int32_t y = r.top + Trunc(static_cast<float>(plot.height) * 0.5f);
  Line(surface, r.left, y, r.right, y);
}

// Picks the drawing style from the density: 16000 samples over 605 pixels give 26 per column and
// so bars, while below two per column single samples are joined by lines. Channel 1 comes last, so
// the pitch dots lie over the waveform.
void DrawChannels(DrawingSurface& surface, WaveformPlot& plot) {
  auto total = static_cast<uint32_t>(std::max<int64_t>(PlotSamples(plot, plot.plotDurationMs), 0));
  uint32_t perColumn = total / static_cast<uint32_t>(std::max(plot.width, 1));
  plot.samplesPerColumn = ClampToInt32(std::max<uint32_t>(perColumn, 1));
  int channels = std::min(plot.channelCount, kPlotChannels);
  for (int c = 0; c < channels; ++c) {
    if (plot.samplesPerColumn > 1) {
      DrawColumns(surface, plot, c);
    } else {
      DrawSamples(surface, plot, c);
    }
  }
}

// One bar (or, for the pitch, one dot) per column. Each column starts at the
// previous column's last sample so that neighbouring bars always touch.
void DrawColumns(DrawingSurface& surface, const WaveformPlot& plot, int channel) {
  const int16_t* values = plot.plotBuffers[channel].get();
  // The loop below steps by samplesPerColumn - 1, so a value of 1 would never advance.
  if (values == nullptr || plot.samplesPerColumn < 2) return;
  SelectedEntry entry(surface, plot, channel);
  int32_t count = std::min(plot.plotSampleCount, plot.capacity);
  // With 26 samples per column the columns cover 0 to 25, 25 to 50 and so on.
  for (int32_t i = 0; i < count; i += plot.samplesPerColumn - 1) {
    int32_t end =
        static_cast<int32_t>(std::min<int64_t>(int64_t{i} + plot.samplesPerColumn, count));
    int32_t hi = -plot.maxAmplitude, lo = plot.maxAmplitude;
    for (int32_t k = i; k < end; ++k) {
      hi = std::max<int32_t>(hi, values[k]);
      lo = std::min<int32_t>(lo, values[k]);
    }
    int32_t x = ColumnX(plot, i);
    if (channel == 1) {
      // Pitch entries between frames are zero, so the maximum picks out a frame's value; a column
      // without one gets no dot.
      if (hi != 0) DrawDot(surface, x, SampleY(plot, 1, hi));
      continue;
    }
    // The top end is raised one pixel because a line leaves out its end point.
    float base = static_cast<float>(plot.baselineY[channel]);
    // A silent column at baseline 68 runs from y 68 to 67 and paints one pixel, so silence shows
    // as a flat line instead of a gap.
    int32_t top = Trunc(base - (static_cast<float>(hi) * plot.yScale[channel] + 1.0f));
    Line(surface, x, SampleY(plot, channel, lo), x, top);
  }
}

void DrawSamples(DrawingSurface& surface, const WaveformPlot& plot, int channel) {
  const int16_t* values = plot.plotBuffers[channel].get();
  if (values == nullptr) return;
  SelectedEntry entry(surface, plot, channel);
  int32_t count = std::min(plot.plotSampleCount, plot.capacity);
  // Starts at 1 because each line needs the sample before it.
  for (int32_t i = 1; i < count; ++i) {
    int32_t x = ColumnX(plot, i), y = SampleY(plot, channel, values[i]);
    if (channel == 1) {
      if (values[i] != 0) DrawDot(surface, x, y);
      continue;
    }
    Line(surface, ColumnX(plot, i - 1), SampleY(plot, channel, values[i - 1]), x, y);
  }
}

BitmapHandle RenderToBitmap(WaveformPlot& plot) {
  SurfaceHandle surface = CreateCompatibleSurface();
  BitmapHandle bitmap = CreateCompatibleBitmap(plot.rect.right, plot.rect.bottom);
  if (surface == nullptr || bitmap == nullptr) return nullptr;
  surface->SelectBitmap(bitmap.get());
  surface->FillRect(plot.rect, Brush{kBlack});
  if (plot.verticalGrid != 0 || plot.horizontalGrid != 0) DrawGrid(*surface, plot);
  if (plot.centreLine != 0) DrawCentreLine(*surface, plot);
  if (plot.plotSampleCount != 0) DrawChannels(*surface, plot);
  // The bitmap outlives the surface, so it is deselected before the surface goes out of scope.
  surface->SelectBitmap(nullptr);
  return bitmap;
}

void CreateScopePalette(WaveformPlot& plot) {
  for (int k = 0; k < kPlotPaletteSize; ++k) {
    plot.pens[k] = CreateSolidPen(kScopePalette[k]);
    plot.brushes[k] = CreateSolidBrush(kScopePalette[k]);
  }
}

// With room for 16000 samples and session buffers of 1600, ten calls append and the eleventh only
// empties the plot, without copying or asking for a repaint. AppendSamples writes at
// plotSampleCount but leaves it alone, so the count moves on here, after the copy, and stops at
// capacity when the last buffer was cut short.
int ScopeStep(WaveformPlot& plot, PaintWindow* window) {
  if (plot.plotSampleCount >= PlotSamples(plot, plot.bufferDurationMs)) {
    plot.plotSampleCount = 0;
    return 0;
  }
  AppendSamples(plot);
  int64_t advanced = int64_t{plot.plotSampleCount} +
                     (plot.session != nullptr ? SessionBufferLength(*plot.session) : 0);
  plot.plotSampleCount = static_cast<int32_t>(std::min<int64_t>(advanced, plot.capacity));
  InvalidateWindow(window, false);
  return 1;
}

// The sizes are zeroed with the buffers, so that drawing or cropping afterwards finds no entries
// to read.
void ReleasePlot(WaveformPlot& plot) {
  for (auto& pen : plot.pens) pen.reset();
  for (auto& brush : plot.brushes) brush.reset();
  for (auto& buffer : plot.plotBuffers) buffer.reset();
  releasePitchOutputs(plot.pitchRequest);
  plot.capacity = 0;
  plot.plotSampleCount = 0;
}

}  // namespace mediacore
