#pragma once
// The waveform-and-pitch plot: min/max bars of a take's samples across the
// middle of the picture and its F0 track as small dots, over one time axis.
// The same record drives the setup dialog's live scope (waveform only).
//
// Threading: a plot belongs to the thread that fills and draws it. It calls
// the pitch tracker, whose state is module-wide, so only one thread per
// library may fill plots with pitch at a time.
#include <cstdint>
#include <memory>

#include "mediacore/pitch/pitch.h"
#include "mediacore/platform/draw/bitmap.h"
#include "mediacore/platform/draw/surface.h"
#include "mediacore/platform/draw/window.h"
#include "mediacore/session/media_session.h"

namespace mediacore {

// Waveform and pitch colours of a library's picture; the background is black.
struct PlotColours {
  Colour waveform;  // pen entry 0
  Colour pitch;     // pen and brush entry 1
};
inline constexpr PlotColours kRecognitionColours{{102, 204, 153}, {0, 102, 0}};
inline constexpr PlotColours kSynthesisColours{{171, 196, 223}, {0, 0, 255}};

inline constexpr int kPlotPaletteSize = 9;
inline constexpr int kPlotChannels = 2;
inline constexpr int32_t kImageWidth = 605;
inline constexpr int32_t kImageHeight = 136;

struct WaveformPlot {
  MediaSession* session = nullptr;  // not owned
  PitchRequest pitchRequest;
  int32_t pitchTopHz = 0;               // F0 at the top of the pitch band
  int32_t voicingCorrelationFloor = 0;  // frames below this peakCorrelationX10 are not drawn
  int32_t voicingRmsFloor = 0;          // frames at or below this frameRms are not drawn
  int32_t channelCount = 0;             // 2: waveform and pitch; 1: waveform
  int32_t plotSampleCount = 0;          // valid entries at the start of each plot buffer
  int32_t samplesPerColumn = 0;
  int32_t width = 0;
  int32_t height = 0;
  float xScale = 0.0f;
  float yScale[kPlotChannels] = {};
  Rect rect;
  int32_t horizontalGrid = 0;
  int32_t verticalGrid = 0;
  int32_t centreLine = 0;
  uint32_t sampleRate = 0;
  int32_t capacity = 0;  // entries of each plot buffer
  PenHandle pens[kPlotPaletteSize];
  BrushHandle brushes[kPlotPaletteSize];
  // Entry 0: waveform samples; entry 1: pitch values in amplitude units, 0
  // where no pitch is drawn.
  std::unique_ptr<int16_t[]> plotBuffers[kPlotChannels];
  int16_t baselineY[kPlotChannels] = {};
  int32_t maxAmplitude = 0;
  int32_t plotDurationMs = 0;
  int32_t bufferDurationMs = 0;
};

// Configures `plot` (whose session is set) for the 605 x 136 image of the
// window [startMs, endMs) in `colours`, loads, crops and normalises the
// samples, tracks the pitch and lays the picture out. 0 when the plot buffers
// cannot be allocated.
int InitForImage(WaveformPlot& plot, int32_t startMs, int32_t endMs, const PlotColours& colours);
// pitchTopHz from the highest pitch value among the first plotSampleCount
// entries: that F0 plus 15 Hz, at most the F0 axis' full scale (1000 Hz).
void ChoosePitchTop(WaveformPlot& plot);
// Writes the tracked frames of pitchRequest into the pitch buffer from
// `first` on: each frame that is voiced strongly enough (peakCorrelationX10
// at least voicingCorrelationFloor) and loud enough (frameRms above
// voicingRmsFloor) puts its F0, in amplitude units, at the first sample of its
// stretch of count / frameCount samples. Needs frameCount > 0.
void StoreTrackedPitch(WaveformPlot& plot, int32_t first, int32_t count);
// capacity = N(bufferDurationMs); both buffers zero-filled. 0 on failure.
int AllocatePlotBuffers(WaveformPlot& plot);
// Empties the plot and appends the session's whole buffer.
void LoadSamples(WaveformPlot& plot);
// Copies the session's channel 0 behind plotSampleCount (and with two
// channels its pitch values); plotSampleCount is not advanced. Returns 1.
int AppendSamples(WaveformPlot& plot);
// Keeps only the samples of [startMs, endMs). Returns 0 (and changes nothing)
// when endMs <= startMs. Never reads or writes outside the plot buffers.
int CropToWindow(WaveformPlot& plot, int32_t startMs, int32_t endMs);
// Scales the waveform so that its largest magnitude becomes maxAmplitude.
int NormaliseWaveform(WaveformPlot& plot);
void UpdateLayout(WaveformPlot& plot);

void DrawGrid(DrawingSurface& surface, const WaveformPlot& plot);
void DrawCentreLine(DrawingSurface& surface, const WaveformPlot& plot);
void DrawChannels(DrawingSurface& surface, WaveformPlot& plot);
void DrawColumns(DrawingSurface& surface, const WaveformPlot& plot, int channel);
void DrawSamples(DrawingSurface& surface, const WaveformPlot& plot, int channel);
// The whole picture in a new bitmap of rect.right x rect.bottom pixels, owned
// by the caller; null when none can be made.
BitmapHandle RenderToBitmap(WaveformPlot& plot);

// The scope's nine pens and brushes.
void CreateScopePalette(WaveformPlot& plot);
// Appends the session's latest buffer to the scope and asks `window` for a
// repaint; 0 (and an empty plot) when the scope was full and starts again.
int ScopeStep(WaveformPlot& plot, PaintWindow* window);

// Releases the pens, brushes and plot buffers.
void ReleasePlot(WaveformPlot& plot);

}  // namespace mediacore
