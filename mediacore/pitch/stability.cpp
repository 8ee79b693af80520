#include <algorithm>
#include <cmath>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {

namespace {

constexpr double kStabilisationDb = 30.0;

void recreateMeasures(StabilityState& s, int frames) {
  FrameMeasures& m = s.measures;
  m.capacity = frames;
  m.spectralStability.assign(static_cast<size_t>(std::max(frames, 1)), 0.0f);
  m.frameRms.assign(static_cast<size_t>(std::max(frames, 1)), 0.0f);
  m.rmsGrowth.assign(static_cast<size_t>(std::max(frames, 1)), 0.0f);
  s.memory.assign(static_cast<size_t>(s.memoryLength), 0.0f);
  s.memoryStart = 0;
}

void setOutsideSignal(FrameMeasures& m, int j) {
  m.spectralStability[static_cast<size_t>(j)] = 0.002f;
  m.frameRms[static_cast<size_t>(j)] = 0.0f;
  m.rmsGrowth[static_cast<size_t>(j)] = 1.0f;
}

void compareInto(StabilityState& s, int j, const float* earlier, const float* current,
                 bool firstFrame) {
  FrameMeasures& m = s.measures;
  const auto js = static_cast<size_t>(j);
  m.spectralStability[js] = compareSpectra(s, s.lpcOrder, s.windowLength, earlier, current,
                                           firstFrame, m.frameRms[js], m.rmsGrowth[js]);
}

// Consecutive frames whose analyses run side by side: their windows are in
// the block, or in the memory as it was when the frame came.
struct FrameRun {
  int first = 0;
  int count = 0;
  const float* earlier[kAnalysisLanes];
  const float* current[kAnalysisLanes];
};

void analyseRun(StabilityState& s, FrameRun& run) {
  if (run.count == 0) return;
  FrameMeasures& m = s.measures;
  const auto first = static_cast<size_t>(run.first);
  compareSpectraBatch(s, s.lpcOrder, s.windowLength, run.earlier, run.current, run.count,
                      m.spectralStability.data() + first, m.frameRms.data() + first,
                      m.rmsGrowth.data() + first);
  run.count = 0;
}

void addToRun(StabilityState& s, FrameRun& run, int j, const float* earlier, const float* current) {
  if (run.count == kAnalysisLanes) analyseRun(s, run);
  if (run.count == 0) run.first = j;
  run.earlier[run.count] = earlier;
  run.current[run.count] = current;
  ++run.count;
}

// The memory as the next frame sees it. It moves on through a buffer with
// room for a block's slides, so every frame of a run keeps its own view
// until the run is analysed, without a copy.
const float* memoryNow(const StabilityState& s) { return s.memory.data() + s.memoryStart; }

// out[t] = block[from + t] for t < count, zeros where that is outside the
// block's n samples: one copy between two fills.
void copyClipped(const float* block, int n, int from, int count, float* out) {
  const int inFrom = std::clamp(-from, 0, std::max(count, 0));
  const int inTo = std::clamp(n - from, inFrom, std::max(count, 0));
  std::fill(out, out + inFrom, 0.0f);
  std::copy(block + from + inFrom, block + from + inTo, out + inFrom);
  std::fill(out + inTo, out + std::max(count, 0), 0.0f);
}

// Moves the memory on by one frame step: drops the oldest samples and appends
// the block samples that follow the current window (zeros past the block).
void slideMemory(StabilityState& s, const float* block, int n, int from, int step) {
  const int length = s.memoryLength;
  const int kept = std::max(length - step, 0);
  s.memoryStart += step;
  float* memory = s.memory.data() + s.memoryStart;
  copyClipped(block, n, from + std::max(step - length, 0), length - kept, memory + kept);
}

// Room for the memory and every slide of a block of `frames` frames.
void reserveMemorySlides(StabilityState& s, int frames, int step) {
  const auto room = static_cast<size_t>(s.memoryLength) +
                    static_cast<size_t>(std::max(frames, 0)) * static_cast<size_t>(step);
  if (s.memory.size() < room) s.memory.resize(room, 0.0f);
}

// The memory's first half becomes the samples before the next block's start
// (what the block does not reach keeps the memory's values), and the memory
// returns to the buffer's start.
void refillMemoryHistory(StabilityState& s, const float* block, int nextStart) {
  const int half = s.memoryLength / 2;
  float* memory = s.memory.data();
  const int unreached = std::max(half - nextStart, 0);
  std::copy(memory + s.memoryStart, memory + s.memoryStart + unreached, memory);
  s.memoryStart = 0;
  const int reached = std::clamp(nextStart, 0, half);
  std::copy_n(block + nextStart - reached, reached, memory + half - reached);
}

void earlierAnalysis(StabilityState& s, int order, int windowLength, const float* earlier,
                     LpcResult& analysis, float& rms) {
  if (!s.records.empty()) {
    const SpectrumRecord& oldest = s.records.front();
    std::copy_n(oldest.autocorrelation.begin(), order + 1, analysis.autocorrelation.begin());
    analysis.error = oldest.error;
    rms = oldest.rms;
    return;
  }
  lpcAnalysis(s, order, kStabilisationDb, windowLength - 1, earlier, analysis);
  rms = windowedRms(s.hanning, s.rmsWork, earlier, windowLength);
}

// The current predictor's lag sums (predictorLagSums), lag i at
// [i * stride].
struct LagSums {
  const double* values = nullptr;
  int stride = 1;
};

// Residual energy of the earlier window under the current predictor, relative
// to the earlier window's own residual, less 0.8.
float distanceTerm(const LpcResult& current, const LpcResult& earlier, int order, LagSums lagged) {
  const float* a = current.predictor.data();
  const float* r = earlier.autocorrelation.data();
  float squares = 0.0f;
  for (int k = 1; k <= order; ++k) squares += a[k] * a[k];
  const float ra0 = 1.0f + squares;
  float weighted = 0.0f;
  for (int i = 1; i <= order; ++i) {
    const double sum = lagged.values[i * lagged.stride];
    const auto ci = static_cast<float>(2.0 * (static_cast<double>(a[i]) + sum));
    weighted += ci * r[i];
  }
  return (ra0 + weighted) / earlier.error - 0.8f;
}

}  // namespace

void setupStability(StabilityState& s, int rate, int stepSamples, int recordCount) {
  s.shortSpan = static_cast<int>(rate * 0.02);
  s.windowLength = static_cast<int>(rate * 0.03);
  s.windowOffset = (s.shortSpan - s.windowLength) / 2;
  s.memoryLength = s.shortSpan + s.windowLength;
  s.lpcOrder = std::min(static_cast<int>(rate / 1000.0 + 2.0), 100);
  (void)stepSamples;
  s.records.assign(static_cast<size_t>(std::max(recordCount, 0)), SpectrumRecord{});
  s.measures = FrameMeasures{};
  s.memory.assign(static_cast<size_t>(s.memoryLength), 0.0f);
  s.memoryStart = 0;
}

void pushSpectrumRecord(StabilityState& s, const LpcResult& analysis, int order, float rms) {
  if (s.records.empty()) return;
  for (size_t i = 0; i + 1 < s.records.size(); ++i) {
    SpectrumRecord& to = s.records[i];
    const SpectrumRecord& from = s.records[i + 1];
    std::copy_n(from.autocorrelation.begin(), order + 1, to.autocorrelation.begin());
    to.error = from.error;
    to.rms = from.rms;
  }
  SpectrumRecord& last = s.records.back();
  std::copy_n(analysis.autocorrelation.begin(), order + 1, last.autocorrelation.begin());
  last.error = analysis.error;
  last.rms = rms;
}

namespace {

// The comparison of a frame whose own analysis is done.
float finishComparison(StabilityState& s, int order, int windowLength, const float* earlier,
                       bool firstFrame, const LpcResult& now, LagSums lagged, float currentRms,
                       float& frameRms, float& rmsGrowth) {
  float distance = 10.0f;
  rmsGrowth = 1.0f;
  if (!firstFrame) {
    LpcResult before;
    float earlierRms = 0.0f;
    earlierAnalysis(s, order, windowLength, earlier, before, earlierRms);
    distance = distanceTerm(now, before, order, lagged);
    if (earlierRms > 0.0f) {
      rmsGrowth = (currentRms + 0.001f) / earlierRms;
    } else {
      rmsGrowth = currentRms > 0.0f ? 2.0f : 1.0f;
    }
  }
  frameRms = currentRms;
  pushSpectrumRecord(s, now, order, currentRms);
  return static_cast<float>(0.2 / static_cast<double>(distance));
}

}  // namespace

float compareSpectra(StabilityState& s, int order, int windowLength, const float* earlier,
                     const float* current, bool firstFrame, float& frameRms, float& rmsGrowth) {
  LpcResult now;
  lpcAnalysis(s, order, kStabilisationDb, windowLength - 1, current, now);
  const float currentRms = windowedRms(s.hanning, s.rmsWork, current, windowLength);
  double lagged[101] = {};
  if (!firstFrame) predictorLagSums(now.predictor.data(), order, lagged);
  return finishComparison(s, order, windowLength, earlier, firstFrame, now, {lagged, 1}, currentRms,
                          frameRms, rmsGrowth);
}

void compareSpectraBatch(StabilityState& s, int order, int windowLength,
                         const float* const* earlier, const float* const* current, int count,
                         float* stability, float* frameRms, float* rmsGrowth) {
  if (s.batch.size() < static_cast<size_t>(count)) s.batch.resize(static_cast<size_t>(count));
  LpcResult* now = s.batch.data();
  float currentRms[kAnalysisLanes];
  analyseWindowsBatch(s, order, kStabilisationDb, windowLength, current, count, now, currentRms);
  // The predictors are still side by side in the lanes of the recursion.
  const size_t tableSize = static_cast<size_t>(order + 1) * kAnalysisLanes;
  if (s.laneLagSums.size() < tableSize) s.laneLagSums.resize(tableSize);
  predictorLagSumsLanes(s.lanePredictor.data(), order, count, s.laneLagSums.data());
  for (int f = 0; f < count; ++f) {
    const LagSums lagged{s.laneLagSums.data() + f, kAnalysisLanes};
    stability[f] = finishComparison(s, order, windowLength, earlier[f], false, now[f], lagged,
                                    currentRms[f], frameRms[f], rmsGrowth[f]);
  }
}

bool measureFrames(TrackerState& state, const float* block, int rate, int n, int frames) {
  (void)rate;
  StabilityState& s = state.stability;
  const int step = state.constants.stepSamples;
  if (state.firstBlock || frames > s.measures.capacity) recreateMeasures(s, frames);
  reserveMemorySlides(s, frames, step);
  const int half = s.memoryLength / 2;
  copyClipped(block, n, 0, s.memoryLength - half, s.memory.data() + half);
  FrameRun run;
  for (int j = 0; j < frames; ++j) {
    const int q = j * step + s.windowOffset;
    const int p = q - s.shortSpan;
    const bool endsInBlock = q + s.windowLength <= n;
    if (p >= 0 && endsInBlock) {
      addToRun(s, run, j, block + p, block + q);
    } else if (!state.firstBlock && p < 0 && endsInBlock) {
      const float* memory = memoryNow(s);
      addToRun(s, run, j, memory, memory + half + s.windowOffset);
      if ((j + 1) * step + s.windowOffset - s.shortSpan < 0) {
        slideMemory(s, block, n, q + s.windowLength, step);
      }
    } else {
      analyseRun(s, run);
      if (state.firstBlock && p < 0 && q >= 0 && endsInBlock) {
        compareInto(s, j, nullptr, block + q, true);
      } else {
        setOutsideSignal(s.measures, j);
      }
    }
  }
  analyseRun(s, run);
  refillMemoryHistory(s, block, frames * step);
  return true;
}

}  // namespace mediacore::pitch
