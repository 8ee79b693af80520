#include <algorithm>
#include <cmath>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {

namespace {

// lagDots may read up to three lags past the last one it is asked for.
constexpr int kLagDotsReach = 3;

// The span less the reference window's mean, with `reach` readable values
// past it.
const float* removeMean(std::vector<float>& scratch, const float* data, float mean, int span,
                        int reach) {
  const auto room = static_cast<size_t>(span + reach);
  if (scratch.size() < room) scratch.resize(room);
  offsetValues(data, span, mean, scratch.data());
  return scratch.data();
}

// Slides the lagged energy by one lag.
double slideEnergy(double energy, const float* d, int lag, int size) {
  const float leaving = d[lag] * d[lag];
  const float entering = d[lag + size] * d[lag + size];
  return energy - leaving + entering;
}

// A lagged window of exact zeros makes both sides of the ratio zero; its
// correlation is zero rather than undefined.
float normalised(float c, double denominatorSquared) {
  if (denominatorSquared <= 0.0) return 0.0f;
  return static_cast<float>(c / std::sqrt(denominatorSquared));
}

// Up to seven lags around one centre, from `first` on.
struct Neighbourhood {
  int first = 0;
  int count = 0;
};

Neighbourhood neighbourhoodOf(int centre, int start, int lastLag) {
  const int first = std::max(start, centre - 3);
  return {first, std::clamp(lastLag + 1 - first, 0, 7)};  // never past the lag range
}

// Neighbourhoods summed side by side: all of a frame's at the usual number of
// candidates, so that few are left over from whole groups of the kernels.
constexpr int kHoodsAtOnce = 20;

// Dot products of the reference with the lags of `n` (up to kHoodsAtOnce)
// neighbourhoods, dots[7 h + j] for lag first + j of neighbourhood h, and the
// lagged energy at each first lag. The whole neighbourhoods are summed side
// by side.
void neighbourhoodDots(const float* d, int size, const Neighbourhood* hoods, int n, float* dots,
                       float* energy) {
  const float* lagged[kHoodsAtOnce];
  int whole[kHoodsAtOnce];
  int wholeCount = 0;
  for (int h = 0; h < n; ++h) {
    if (hoods[h].count == 7) {
      whole[wholeCount] = h;
      lagged[wholeCount++] = d + hoods[h].first;
      continue;
    }
    const float* partial = d + hoods[h].first;
    for (int j = 0; j < hoods[h].count; ++j) dots[7 * h + j] = dotInOrder(d, partial + j, size);
    energy[h] = dotInOrder(partial, partial, size);
  }
  float wholeDots[7 * kHoodsAtOnce];
  float wholeEnergy[kHoodsAtOnce];
  sevenLagDots(d, size, lagged, wholeCount, wholeDots, wholeEnergy);
  for (int w = 0; w < wholeCount; ++w) {
    std::copy_n(wholeDots + 7 * w, 7, dots + 7 * whole[w]);
    energy[whole[w]] = wholeEnergy[w];
  }
}

}  // namespace

WindowMoments windowMoments(const float* data, int size) {
  WindowMoments m;
  windowMomentsAt(data, 0, size, 1, &m);
  return m;
}

namespace {

// G windows' sums in G independent chains: one chain alone waits on each
// addition, G of them keep the adder busy.
template <int G>
void momentsBatch(const float* data, int step, int size, WindowMoments* moments) {
  float sums[G] = {};
  for (int k = 0; k < size; ++k) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) sums[g] += data[g * step + k];
  }
  float means[G];
  float energies[G] = {};
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) means[g] = sums[g] / static_cast<float>(size);
  for (int k = 0; k < size; ++k) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      const float d = data[g * step + k] - means[g];
      energies[g] += d * d;
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) moments[g] = {means[g], energies[g]};
}

using MomentsBatch = void (*)(const float*, int, int, WindowMoments*);
constexpr MomentsBatch kMomentsBatches[] = {nullptr,         momentsBatch<1>, momentsBatch<2>,
                                            momentsBatch<3>, momentsBatch<4>, momentsBatch<5>,
                                            momentsBatch<6>, momentsBatch<7>, momentsBatch<8>};

// Below this many windows, chains of their own cost less than a pass of
// sixteen lanes.
constexpr int kFewestMomentLanes = 8;

// Sixteen windows at a time in lanes where the kernels have the form and
// there are enough of them; otherwise eight at a time, the rest in one batch
// of their own.
void momentsInLanes(const float* data, int step, int size, int count, WindowMoments* moments,
                    int& done) {
  while (count - done >= kFewestMomentLanes) {
    const int taken = std::min(count - done, kAutocorrelationLanes);
    float means[kAutocorrelationLanes], energies[kAutocorrelationLanes];
    if (!windowMomentsLanes(data + done * step, step, size, taken, means, energies)) return;
    for (int f = 0; f < taken; ++f) moments[done + f] = {means[f], energies[f]};
    done += taken;
  }
}

}  // namespace

void windowMomentsAt(const float* data, int step, int size, int count, WindowMoments* moments) {
  int f = 0;
  momentsInLanes(data, step, size, count, moments, f);
  for (; f < count; f += 8) {
    kMomentsBatches[std::min(count - f, 8)](data + f * step, step, size, moments + f);
  }
}

void correlateAllLags(std::vector<float>& scratch, const float* data, int size, int start,
                      int lagCount, float* values, float& highest, int& highestLag) {
  const int span = size + start + lagCount;
  const WindowMoments reference = windowMoments(data, size);
  const float e0 = reference.energy;
  if (!(e0 > 0.0f)) {
    highest = 0.0f;
    highestLag = 0;
    std::fill_n(values, lagCount, 0.0f);
    return;
  }
  const float* d = removeMean(scratch, data, reference.mean, span, kLagDotsReach);
  double ec = dotInOrder(d + start, d + start, size);
  lagDots(d, size, d + start, lagCount, values);  // raw products, normalised below
  highest = 0.0f;
  highestLag = -1;
  for (int lag = start; lag < start + lagCount; ++lag) {
    float& value = values[lag - start];
    value = normalised(value, static_cast<double>(e0) * ec);
    ec = slideEnergy(ec, d, lag, size);
    if (ec < 1.0) ec = 1.0;
    if (value > highest) {
      highest = value;
      highestLag = lag;
    }
  }
}

void correlateNearLags(std::vector<float>& scratch, const float* data, int size, int start,
                       int lagCount, const int32_t* centres, int centreCount, float* values,
                       float& highest, int& highestLag) {
  correlateNearLags(scratch, data, size, start, lagCount, centres, centreCount,
                    windowMoments(data, size), values, highest, highestLag);
}

void correlateNearLags(std::vector<float>& scratch, const float* data, int size, int start,
                       int lagCount, const int32_t* centres, int centreCount,
                       const WindowMoments& reference, float* values, float& highest,
                       int& highestLag) {
  const int span = size + start + lagCount;
  std::fill_n(values, lagCount, 0.0f);
  const float e0 = reference.energy;
  if (!(e0 > 0.0f)) {
    highest = 0.0f;
    highestLag = 0;
    return;
  }
  const float* d = removeMean(scratch, data, reference.mean, span, 0);
  const int lastLag = start + lagCount - 1;
  highest = 0.0f;
  highestLag = -1;
  // Neighbourhoods are summed a few at a time but applied in list order, so
  // a later one still overwrites the lags it shares with an earlier one.
  for (int n = 0; n < centreCount; n += kHoodsAtOnce) {
    const int taken = std::min(kHoodsAtOnce, centreCount - n);
    Neighbourhood hoods[kHoodsAtOnce];
    for (int h = 0; h < taken; ++h) hoods[h] = neighbourhoodOf(centres[n + h], start, lastLag);
    float dots[7 * kHoodsAtOnce];
    float energy[kHoodsAtOnce];
    neighbourhoodDots(d, size, hoods, taken, dots, energy);
    for (int h = 0; h < taken; ++h) {
      double ec = energy[h];
      for (int lag = hoods[h].first; lag < hoods[h].first + hoods[h].count; ++lag) {
        if (ec < 1.0) ec = 1.0;
        const float c = dots[7 * h + lag - hoods[h].first];
        const float value =
            static_cast<float>(c / std::sqrt(static_cast<double>(e0) * ec + 10000.0));
        values[lag - start] = value;
        ec = slideEnergy(ec, d, lag, size);
        if (value > highest) {
          highest = value;
          highestLag = lag;
        }
      }
    }
  }
}

namespace {

float peakFloor(const FrameCorrelation& correlation, float floorRatio) {
  return static_cast<float>(static_cast<double>(correlation.bestCorrelation) *
                            static_cast<double>(floorRatio));
}

// Appends the peaks of indices from .. to - 1 (of values with a neighbour on
// both sides).
void scanPeaks(const FrameCorrelation& correlation, int from, int to, float floor,
               float* peakValues, int32_t* peakLags, int capacity, int& count) {
  const float* v = correlation.values.data();
  for (int j = from; j < to && count < capacity;) {
    if (!(v[j] > floor)) {
      j = firstAbove(v, j + 1, to, floor);  // a run below the floor, skipped in vector steps
      continue;
    }
    if (v[j] >= v[j + 1] && v[j] >= v[j - 1]) {
      peakValues[count] = v[j];
      peakLags[count] = correlation.lagOrigin + j;
      ++count;
    }
    ++j;
  }
}

}  // namespace

int pickPeaks(const FrameCorrelation& correlation, int n, float floorRatio, float* peakValues,
              int32_t* peakLags, int capacity) {
  int count = 0;
  // The scan stops before the last two values.
  scanPeaks(correlation, 1, n - 2, peakFloor(correlation, floorRatio), peakValues, peakLags,
            capacity, count);
  return count;
}

namespace {

// The most fine-pass centres a frame has: maxCandidates - 1 at its largest.
constexpr int kMostCentres = 99;

struct IndexRange {
  int from = 0;
  int to = 0;
};

// The indices of the fine pass's values that its neighbourhoods of `centres`
// computed, as ranges in index order with overlaps merged; every other value
// is zero.
int computedRanges(const int32_t* centres, int centreCount, int start, int lagCount,
                   IndexRange* ranges) {
  int count = 0;
  for (int h = 0; h < centreCount; ++h) {
    const Neighbourhood hood = neighbourhoodOf(centres[h], start, start + lagCount - 1);
    IndexRange range{hood.first - start, hood.first - start + hood.count};
    int at = count++;
    for (; at > 0 && ranges[at - 1].from > range.from; --at) ranges[at] = ranges[at - 1];
    ranges[at] = range;
  }
  int merged = 0;
  for (int r = 0; r < count; ++r) {
    if (merged > 0 && ranges[r].from <= ranges[merged - 1].to) {
      ranges[merged - 1].to = std::max(ranges[merged - 1].to, ranges[r].to);
    } else {
      ranges[merged++] = ranges[r];
    }
  }
  return merged;
}

// pickPeaks over the fine pass's values: a peak is above a floor of zero or
// more, so only computed values can be one, and only their ranges are
// scanned, in index order as the whole scan would.
int pickComputedPeaks(const FrameCorrelation& correlation, int n, float floorRatio,
                      const IndexRange* ranges, int rangeCount, float* peakValues,
                      int32_t* peakLags, int capacity) {
  const float floor = peakFloor(correlation, floorRatio);
  int count = 0;
  for (int r = 0; r < rangeCount; ++r) {
    scanPeaks(correlation, std::max(ranges[r].from, 1), std::min(ranges[r].to, n - 2), floor,
              peakValues, peakLags, capacity, count);
  }
  return count;
}

}  // namespace

void interpolateCoarsePeak(float y0, float y1, float y2, int factor, float& value, int& lagOffset) {
  const float a = static_cast<float>(static_cast<double>(y2 - y1) + 0.5 * (y0 - y2));
  float offset = 0.0f;
  value = y1;
  if (std::fabs(a) > 0.000001) {
    offset = static_cast<float>((static_cast<double>(y0) - static_cast<double>(y2)) /
                                (4.0 * static_cast<double>(a)));
    value = y1 - offset * a * offset;
  }
  lagOffset = static_cast<int>(static_cast<double>(static_cast<float>(factor) * offset) + 0.5);
}

void capPeaks(float* values, int32_t* lags, int& count, int maxCandidates) {
  if (count < maxCandidates) return;
  for (int t = 0; t <= maxCandidates - 2; ++t) {
    for (int j = count - 1; j >= t + 1; --j) {
      if (values[j] > values[j - 1]) {
        std::swap(values[j], values[j - 1]);
        std::swap(lags[j], lags[j - 1]);
      }
    }
  }
  count = maxCandidates - 1;
}

int findCandidates(TrackerState& state, const float* block, const float* decimated, int frame,
                   int factor, const WindowMoments& fineReference, FrameCorrelation& correlation,
                   const PitchParams& params) {
  const TrackConstants& c = state.constants;
  float* peakValues = state.peakCorrelations.data();
  int32_t* peakLags = state.peakLags.data();
  const int capacity = static_cast<int>(state.peakLags.size());
  const int coarseLagCount = c.lagCount / factor;
  const int coarseStart = std::max(1, c.shortestLag / factor);
  const int coarseWindow = c.windowSamples / factor;

  float highest = 0.0f;
  int highestLag = 0;
  const float* coarseData = decimated + (frame * c.stepSamples) / factor;
  correlateAllLags(state.allLagScratch, coarseData, coarseWindow + 1, coarseStart,
                   coarseLagCount + 1, correlation.values.data(), highest, highestLag);
  correlation.bestCorrelation = highest;
  correlation.lagOrigin = static_cast<int16_t>(coarseStart);
  int count = pickPeaks(correlation, coarseLagCount + 1, params.peakFloorRatio, peakValues,
                        peakLags, capacity);

  const float penalty = params.lagPenalty / static_cast<float>(c.lagCount);
  for (int p = 0; p < count; ++p) {
    const int j = peakLags[p] - coarseStart;
    const float* v = correlation.values.data();
    float value = 0.0f;
    int offset = 0;
    interpolateCoarsePeak(v[j - 1], v[j], v[j + 1], factor, value, offset);
    const int lag = peakLags[p] * factor + offset;
    peakLags[p] = lag;
    peakValues[p] = (1.0f - static_cast<float>(lag) * penalty) * value;
  }
  capPeaks(peakValues, peakLags, count, params.maxCandidates);

  correlateNearLags(state.nearLagScratch, block + frame * c.stepSamples, c.windowSamples,
                    c.shortestLag, c.lagCount, peakLags, count, fineReference,
                    correlation.values.data(), highest, highestLag);
  correlation.bestCorrelation = highest;
  correlation.lagOrigin = static_cast<int16_t>(c.shortestLag);
  IndexRange ranges[kMostCentres];
  const int rangeCount =
      computedRanges(peakLags, std::min(count, kMostCentres), c.shortestLag, c.lagCount, ranges);
  count = pickComputedPeaks(correlation, c.lagCount, params.peakFloorRatio, ranges, rangeCount,
                            peakValues, peakLags, capacity);
  capPeaks(peakValues, peakLags, count, params.maxCandidates);
  return count;
}

}  // namespace mediacore::pitch
