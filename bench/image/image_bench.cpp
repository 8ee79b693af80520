// The picture of a 3-s take: the whole export (pitch track, drawing, PNG file)
// and its parts.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "mediacore/image/image_export.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/text.h"

using namespace mediacore;

namespace {

// Speech-like: a voiced stretch gliding from 110 to 190 Hz with a slow
// syllable envelope between quiet noise, so that every stage does real work.
struct Take {
  std::vector<int16_t> samples;
  MediaSession session;

  // The seed is fixed, so equal durations give identical samples and runs can be compared.
  explicit Take(uint32_t durationMs) {
    const uint32_t rate = 16000;
    samples.resize(SampleCount(durationMs, rate));
    uint32_t seed = 12345;
    double phase = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      double t = static_cast<double>(i) / rate;
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits of the seed scale to 0..1, so the noise stays within -200..200.
      double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 400;
      double f0 = 110 + 80 * t / 3.0;
      // The pitch changes with every sample, so the phase is summed step by step; multiplying the
      // current f0 by t would give a wrong, faster glide.
      phase += 2 * std::numbers::pi * f0 / rate;
      // Squared sine humps 0.55 s long, touching zero at 0.55, 1.1, 1.65 and 2.2 s; outside
      // 0.4..2.6 s only noise remains.
      double envelope = t > 0.4 && t < 2.6 ? std::pow(std::sin(std::numbers::pi * t / 0.55), 2) : 0;
      double voiced = 0;
      for (int k = 1; k <= 12; ++k) voiced += std::sin(k * phase) / k;
      // The twelve harmonics sum to at most about 1.85, so the peak is near 16,900 and fits 16
      // bits.
      samples[i] = static_cast<int16_t>(noise + 9000 * envelope * voiced);
    }
    session.sampleRate = rate;
    session.channels = 1;
    session.bitsPerSample = 16;
    session.durationMs = session.bufferMs = durationMs;
    session.state = Loaded;
    // The session points into this object's samples: they must not be resized, and a copied Take
    // would still point at the original's.
    session.channelBuffers[0] = samples.data();
  }
};

void FillWindow(PlayWindow& window, int32_t durationMs) {
  char16_t dir[kMaxPath];
  GetTempDirectory(dir);
  JoinText(window.imageFileName, dir, u"bench_image_waveform.png");
  window.windowStartMs = 200;
  // For 3000 ms this gives 200..2900, the range the other benchmarks pass to InitForImage by hand;
  // change them together.
  window.windowEndMs = durationMs - 100;
}

void BM_RenderWaveformImage(benchmark::State& state) {
  Take take(3000);
  PlayWindow window;
  FillWindow(window, 3000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(RenderWaveformImage(take.session, window, kRecognitionColours));
  }
  // After the loop, so the deletion is not timed.
  DeleteFileAt(window.imageFileName);
}
BENCHMARK(BM_RenderWaveformImage)->Unit(benchmark::kMillisecond);

// The plot without the file: loading, cropping, normalising, pitch, layout.
void BM_InitForImage(benchmark::State& state) {
  Take take(3000);
  for (auto _ : state) {
    WaveformPlot plot;
    plot.session = &take.session;
    benchmark::DoNotOptimize(InitForImage(plot, 200, 2900, kRecognitionColours));
    // Inside the loop because each pass fills a new plot; the release is therefore timed too.
    ReleasePlot(plot);
  }
}
BENCHMARK(BM_InitForImage)->Unit(benchmark::kMillisecond);

void BM_RenderToBitmap(benchmark::State& state) {
  Take take(3000);
  WaveformPlot plot;
  plot.session = &take.session;
  // One plot, prepared outside the timing, serves every pass.
  InitForImage(plot, 200, 2900, kRecognitionColours);
  for (auto _ : state) benchmark::DoNotOptimize(RenderToBitmap(plot));
  ReleasePlot(plot);
}
BENCHMARK(BM_RenderToBitmap)->Unit(benchmark::kMicrosecond);

void BM_SavePng(benchmark::State& state) {
  Take take(3000);
  PlayWindow window;
  FillWindow(window, 3000);
  WaveformPlot plot;
  plot.session = &take.session;
  InitForImage(plot, 200, 2900, kRecognitionColours);
  BitmapHandle bitmap = RenderToBitmap(plot);
  // Saving needs only the bitmap, so the plot can go first.
  ReleasePlot(plot);
  for (auto _ : state) benchmark::DoNotOptimize(SavePng(*bitmap, window.imageFileName));
  DeleteFileAt(window.imageFileName);
}
BENCHMARK(BM_SavePng)->Unit(benchmark::kMicrosecond);

}  // namespace
