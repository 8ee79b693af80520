// Pixel tests of the waveform-and-pitch plot on small synthetic takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mediacore/image/waveform_plot.h"
#include "support.h"

using namespace mediacore;
using namespace image_test;

namespace {

const Rgb kBlackRgb{0, 0, 0};
const Rgb kWave = ToRgb(kRecognitionColours.waveform);
const Rgb kPitch = ToRgb(kRecognitionColours.pitch);

std::vector<int32_t> AllRowsIn(const Picture& p, Rgb colour) {
  std::vector<int32_t> rows;
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      if (p.At(x, y) == colour) {
        rows.push_back(y);
        break;
      }
    }
  }
  return rows;
}

// A take silent except for a burst of square wave of the given peak in the
// middle: normalisation brings any level to full scale.
struct BurstCase {
  const char* name;
  int16_t high, low;
};

class FullScaleColumn : public testing::TestWithParam<BurstCase> {};

TEST_P(FullScaleColumn, RunsFromTheBottomRowToTheTopLineEnd) {
  const BurstCase& c = GetParam();
  Take take = MakeTake(16000, 1000, [c](uint32_t i, uint32_t) {
    bool burst = i >= 8000 && i < 8400;
    return !burst ? int16_t{0} : i % 2 ? c.high : c.low;  // too high a tone for pitch dots
  });
  Rendered r = Render(take, 0, 1000);
  ASSERT_EQ(r.picture.width, kImageWidth);
  int32_t x = 310;  // inside the burst (8000..8400 of 16000 samples)
  std::vector<int32_t> rows = RowsIn(r.picture, x, kWave);
  ASSERT_FALSE(rows.empty());
  // The bar is the line from row 135 to row 0; a line leaves out its end
  // point, so the painted rows are 135 down to 1.
  EXPECT_EQ(rows.back(), 135);
  EXPECT_EQ(rows.front(), 1);
  EXPECT_EQ(rows.size(), 135u);
  EXPECT_EQ(RowsIn(r.picture, 10, kWave), std::vector<int32_t>{68});  // silence before the burst
}

INSTANTIATE_TEST_SUITE_P(Levels, FullScaleColumn,
                         testing::Values(BurstCase{"FullScale", 32767, -32767},
                                         BurstCase{"Quiet", 900, -900},
                                         BurstCase{"NegativeLimit", 32767, -32768}),
                         [](const auto& info) { return info.param.name; });

TEST(Plot, SilentTakeIsAFlatLineThroughTheMiddleRowWithoutDots) {
  Take take = MakeTake(16000, 1000, Silence);
  Rendered r = Render(take, 0, 1000);
  ASSERT_EQ(r.picture.width, kImageWidth);
  EXPECT_EQ(r.pitchTopHz, 15);
  EXPECT_EQ(AllRowsIn(r.picture, kWave), std::vector<int32_t>{68});
  EXPECT_EQ(r.picture.Colours(), (std::set<Rgb>{kBlackRgb, kWave}));
  int32_t painted = 0;
  for (int32_t x = 0; x < r.picture.width; ++x) painted += r.picture.At(x, 68) == kWave;
  EXPECT_GE(painted, kImageWidth - 2);
}

// Steady voiced takes: every voiced frame's dot sits at the same height.
struct VoicedCase {
  const char* name;
  double f0;
  int32_t pitchTopHz;
  // The dot's box runs from y - 3 to y + 2, bottom excluded: rows y - 3 to y + 1.
  int32_t dotTopRow, dotBottomRow;
};

class SteadyVoicedTake : public testing::TestWithParam<VoicedCase> {};

TEST_P(SteadyVoicedTake, PutsTheHighestDotsAtTheTopOfThePitchBand) {
  const VoicedCase& c = GetParam();
  Take take = MakeTake(16000, 1000, Voiced(c.f0, 12000));
  Rendered r = Render(take, 0, 1000);
  EXPECT_EQ(r.pitchTopHz, c.pitchTopHz);
  std::vector<int32_t> rows = AllRowsIn(r.picture, kPitch);
  ASSERT_FALSE(rows.empty()) << "no pitch dots";
  EXPECT_EQ(rows.front(), c.dotTopRow);
  EXPECT_EQ(rows.back(), c.dotBottomRow);
}

INSTANTIATE_TEST_SUITE_P(Pitches, SteadyVoicedTake,
                         testing::Values(VoicedCase{"Hz200", 200.0, 214, 6, 10},  // y = 9
                                         VoicedCase{"Hz100", 100.0, 114, 14, 18},
                                         VoicedCase{"Hz990", 990.0, 1000, 0, 3}),
                         [](const auto& info) { return info.param.name; });

// A plot with buffers for 100 ms at 16 kHz and the image's pitch settings.
WaveformPlot PitchPlot() {
  WaveformPlot plot;
  plot.sampleRate = 16000;
  plot.bufferDurationMs = plot.plotDurationMs = 100;
  plot.maxAmplitude = 32767;
  plot.voicingCorrelationFloor = 5;
  plot.voicingRmsFloor = 500;
  plot.pitchRequest.f0ScaleHz = 1000;
  return plot;
}

TEST(Plot, PitchIsStoredOnlyForFramesVoicedAndLoudEnough) {
  struct Frame {
    int32_t correlationX10, rms;
    float f0;
    int16_t stored;
  };
  const Frame frames[] = {
      {5, 501, 200.0f, 6553},  // at both floors' edges: drawn
      {5, 500, 200.0f, 0},     // RMS exactly 500: not drawn
      {4, 9000, 200.0f, 0},    // correlation 0.4: not drawn
      {9, 9000, 0.0f, 0},      // unvoiced
      {10, 501, 1000.0f, 32767}, {6, 800, 150.0f, 4915},
  };
  int32_t correlation[6], rms[6];
  float f0[6];
  for (int f = 0; f < 6; ++f) {
    correlation[f] = frames[f].correlationX10;
    rms[f] = frames[f].rms;
    f0[f] = frames[f].f0;
  }
  WaveformPlot plot = PitchPlot();
  ASSERT_EQ(AllocatePlotBuffers(plot), 1);
  plot.pitchRequest.frameCount = 6;
  plot.pitchRequest.peakCorrelationX10 = correlation;
  plot.pitchRequest.frameRms = rms;
  plot.pitchRequest.f0Hz = f0;
  // 1000 samples from index 100: 166 per frame, and the stretch left over at
  // 996 repeats the last frame.
  StoreTrackedPitch(plot, 100, 1000);
  const int16_t* pitch = plot.plotBuffers[1].get();
  for (int f = 0; f < 6; ++f) EXPECT_EQ(pitch[100 + 166 * f], frames[f].stored) << f;
  EXPECT_EQ(pitch[100 + 996], 4915);
  int nonZero = 0;
  for (int32_t i = 0; i < plot.capacity; ++i) nonZero += pitch[i] != 0;
  EXPECT_EQ(nonZero, 4);
  plot.pitchRequest = PitchRequest{};  // the arrays are the test's own
  ReleasePlot(plot);
}

TEST(Plot, PitchTopIsTheHighestDrawnF0PlusFifteenAtMostFullScale) {
  struct Case {
    int16_t highest;
    int32_t pitchTopHz;
  };
  // 6553 reads back as 199 Hz, 32275 as 984 Hz, 32276 as 985 Hz.
  for (Case c :
       {Case{0, 15}, Case{6553, 214}, Case{32275, 999}, Case{32276, 1000}, Case{32767, 1000}}) {
    WaveformPlot plot = PitchPlot();
    ASSERT_EQ(AllocatePlotBuffers(plot), 1);
    plot.plotSampleCount = 1000;
    plot.plotBuffers[1][700] = c.highest;
    plot.plotBuffers[1][1200] = 32767;  // beyond plotSampleCount: not counted
    ChoosePitchTop(plot);
    EXPECT_EQ(plot.pitchTopHz, c.pitchTopHz) << c.highest;
    ReleasePlot(plot);
  }
}

// Windows at 16 kHz: fewer than 1210 samples are drawn sample by sample.
struct WindowCase {
  const char* name;
  int32_t startMs, endMs;
  int32_t samplesPerColumn;
};

class ShortWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(ShortWindow, ChoosesSampleBySampleOrBars) {
  const WindowCase& c = GetParam();
  // One full-scale spike in the middle of the window, silence around it.
  int32_t spike = SampleCount((c.startMs + c.endMs) / 2, 16000);
  Take take = MakeTake(16000, 500, [spike](uint32_t i, uint32_t) {
    return static_cast<int16_t>(static_cast<int32_t>(i) == spike ? 32767 : 0);
  });
  Rendered r = Render(take, c.startMs, c.endMs);
  EXPECT_EQ(r.samplesPerColumn, c.samplesPerColumn);
  EXPECT_EQ(r.plotSampleCount, static_cast<int32_t>(SampleCount(c.endMs - c.startMs, 16000)));
  std::vector<int32_t> rows = AllRowsIn(r.picture, kWave);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back(), 68);
  // Sample by sample the spike is the start of a line and reaches row 0;
  // as a bar it ends on row 0, which the line leaves out.
  EXPECT_EQ(rows.front(), c.samplesPerColumn == 1 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, ShortWindow,
                         testing::Values(WindowCase{"Samples1200", 100, 175, 1},
                                         WindowCase{"Samples608", 200, 238, 1},
                                         WindowCase{"Samples1216", 100, 176, 2},
                                         WindowCase{"Samples1600", 100, 200, 2}),
                         [](const auto& info) { return info.param.name; });

TEST(Plot, WindowWhoseEndIsNotAfterItsStartShowsTheWholeTake) {
  Take take = MakeTake(16000, 800, [](uint32_t i, uint32_t) {
    return static_cast<int16_t>(i < 6400 ? 3000 * std::sin(i / 40.0) : 20000 * std::sin(i / 9.0));
  });
  Picture whole = Render(take, 0, 800).picture;
  ASSERT_EQ(whole.width, kImageWidth);
  struct Case {
    int32_t startMs, endMs;
  };
  for (Case c : {Case{0, 0}, Case{500, 500}, Case{700, 300}, Case{300, -5}}) {
    EXPECT_EQ(Render(take, c.startMs, c.endMs).picture.rgb, whole.rgb)
        << c.startMs << ".." << c.endMs;
  }
  EXPECT_NE(Render(take, 0, 400).picture.rgb, whole.rgb);
}

// In single precision N(1) + N(250) is one more than N(251) at 16 kHz, so a
// window that ends at the take's end would read one entry past the buffers;
// windows reaching past the take are clamped to it as well.
TEST(Plot, CropNeverReachesOutsideThePlotBuffers) {
  struct Case {
    int32_t startMs, endMs;
    int32_t expectedCount;
  };
  Take take = MakeTake(16000, 251, [](uint32_t i, uint32_t) {
    return static_cast<int16_t>((i % 64) * 400 - 12800);
  });
  ASSERT_EQ(take.samples.size(), 4015u);
  for (Case c : {Case{1, 251, 3999}, Case{0, 251, 4015}, Case{200, 400, 815}, Case{300, 400, 0},
                 Case{-100, 100, 1600}}) {
    WaveformPlot plot;
    plot.session = take.session.get();
    ASSERT_EQ(InitForImage(plot, c.startMs, c.endMs, kRecognitionColours), 1);
    EXPECT_EQ(plot.plotSampleCount, c.expectedCount) << c.startMs << ".." << c.endMs;
    EXPECT_LE(plot.plotSampleCount, plot.capacity);
    BitmapHandle bitmap = RenderToBitmap(plot);
    EXPECT_NE(bitmap, nullptr);
    ReleasePlot(plot);
  }
}

TEST(Plot, CropKeepsTheWindowsSamplesAtTheFront) {
  Take take = MakeTake(16000, 100, [](uint32_t i, uint32_t) { return static_cast<int16_t>(i); });
  WaveformPlot plot;
  plot.session = take.session.get();
  plot.sampleRate = 16000;
  plot.bufferDurationMs = plot.plotDurationMs = 100;
  plot.maxAmplitude = 32767;
  plot.channelCount = 1;
  ASSERT_EQ(AllocatePlotBuffers(plot), 1);
  LoadSamples(plot);
  EXPECT_EQ(plot.plotSampleCount, 1600);
  EXPECT_EQ(CropToWindow(plot, 60, 50), 0);
  EXPECT_EQ(plot.plotSampleCount, 1600);
  EXPECT_EQ(CropToWindow(plot, 10, 20), 1);
  EXPECT_EQ(plot.plotSampleCount, 160);
  EXPECT_EQ(plot.plotDurationMs, 10);
  EXPECT_EQ(plot.plotBuffers[0][0], 160);
  EXPECT_EQ(plot.plotBuffers[0][159], 319);
  EXPECT_EQ(plot.plotBuffers[0][160], 160);  // the rest keeps its old contents
  ReleasePlot(plot);
}

TEST(Plot, TakesWithoutUsableSamplesDrawABlackPicture) {
  struct Case {
    const char* name;
    uint32_t durationMs;
    bool dropBuffer;
  };
  for (Case c : {Case{"ZeroDuration", 0, false}, Case{"NoChannelBuffer", 300, true},
                 Case{"TooShortForPitch", 20, false}}) {
    Take take = MakeTake(16000, c.durationMs, Voiced(150, 8000));
    if (c.dropBuffer) take.session->channelBuffers[0] = nullptr;
    Rendered r = Render(take, 0, static_cast<int32_t>(c.durationMs));
    ASSERT_EQ(r.picture.width, kImageWidth) << c.name;
    EXPECT_TRUE(r.picture.Colours().count(kPitch) == 0) << c.name;
    if (c.durationMs == 0) {
      EXPECT_EQ(r.picture.Colours(), std::set<Rgb>{kBlackRgb});
    }
    if (c.dropBuffer) {
      EXPECT_EQ(AllRowsIn(r.picture, kWave), std::vector<int32_t>{68});
    }
  }
  WaveformPlot plot;  // no session at all
  EXPECT_EQ(InitForImage(plot, 0, 100, kRecognitionColours), 0);
}

TEST(Plot, LayoutMapsTheWindowOntoTheWidthAndFullScaleOntoTheHeight) {
  Take take = MakeTake(16000, 1000, Silence);
  WaveformPlot plot;
  plot.session = take.session.get();
  ASSERT_EQ(InitForImage(plot, 0, 1000, kSynthesisColours), 1);
  EXPECT_EQ(plot.width, 605);
  EXPECT_EQ(plot.height, 136);
  EXPECT_FLOAT_EQ(plot.xScale, 604.0f / 15999.0f);
  EXPECT_EQ(plot.baselineY[0], 68);
  EXPECT_EQ(plot.baselineY[1], 136);
  EXPECT_EQ(plot.maxAmplitude, 32767);
  EXPECT_FLOAT_EQ(plot.yScale[0], 135.0f / 65535.0f);
  ReleasePlot(plot);
}

// The scope: a 4-s plot filled buffer by buffer, wrapping at the right edge.
class CountingWindow : public PaintWindow {
 public:
  void Invalidate(bool erase) override {
    ++invalidations;
    erased = erased || erase;
  }
  int invalidations = 0;
  bool erased = false;
};

// The dialog's scope over a 300 x 100 control: waveform only, with the grid.
bool SetUpScope(WaveformPlot& plot, const Take& take) {
  plot.session = take.session.get();
  plot.channelCount = 1;
  plot.verticalGrid = plot.horizontalGrid = 1;
  plot.maxAmplitude = 32767;
  plot.bufferDurationMs = plot.plotDurationMs = 4000;
  plot.sampleRate = 16000;
  plot.rect = Rect{0, 0, 300, 100};
  if (AllocatePlotBuffers(plot) == 0) return false;
  CreateScopePalette(plot);
  UpdateLayout(plot);
  return true;
}

TEST(Scope, FillsBufferByBufferAndStartsAgainWhenFull) {
  struct Case {
    uint32_t bufferMs;
    int fullSteps;      // steps that append before the wrap
    int32_t lastCount;  // plotSampleCount after them
  };
  for (Case c : {Case{20, 200, 64000}, Case{30, 134, 64000}}) {
    Take take = MakeTake(16000, c.bufferMs,
                         [](uint32_t i, uint32_t) { return static_cast<int16_t>(i * 50); });
    WaveformPlot plot;
    ASSERT_TRUE(SetUpScope(plot, take));
    CountingWindow window;
    for (int step = 0; step < c.fullSteps; ++step) ASSERT_EQ(ScopeStep(plot, &window), 1);
    EXPECT_EQ(plot.plotSampleCount, c.lastCount) << c.bufferMs;
    EXPECT_EQ(window.invalidations, c.fullSteps);
    EXPECT_FALSE(window.erased);
    // The stretch cut at the right edge still holds the start of the buffer.
    EXPECT_EQ(plot.plotBuffers[0][63999], take.samples[(64000 - 1) % take.samples.size()]);
    EXPECT_EQ(ScopeStep(plot, &window), 0);
    EXPECT_EQ(plot.plotSampleCount, 0);
    EXPECT_EQ(ScopeStep(plot, nullptr), 1);
    ReleasePlot(plot);
  }
}

TEST(Scope, GridHasNineLinesEachWayInTheSecondPaletteColour) {
  Take take = MakeTake(16000, 20, Silence);
  WaveformPlot plot;
  ASSERT_TRUE(SetUpScope(plot, take));
  BitmapHandle bitmap = RenderToBitmap(plot);
  ASSERT_NE(bitmap, nullptr);
  Picture p = FromBitmap(*bitmap);
  const Rgb grid{0, 64, 0};
  int columns = 0, rows = 0;
  for (int32_t x = 0; x < p.width; ++x) columns += RowsIn(p, x, grid).size() == 100u;
  for (int32_t y = 0; y < p.height; ++y) {
    int32_t n = 0;
    for (int32_t x = 0; x < p.width; ++x) n += p.At(x, y) == grid;
    rows += n == 300;
  }
  EXPECT_EQ(columns, 9);
  EXPECT_EQ(rows, 9);
  EXPECT_EQ(p.Colours(), (std::set<Rgb>{kBlackRgb, grid}));
  ReleasePlot(plot);
}

}  // namespace
