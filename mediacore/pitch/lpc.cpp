/*
 * Weights windows of samples with a Hanning table and turns them into RMS levels, normalised
 * autocorrelations and linear-prediction coefficients. A single analysis runs weighting, lag sums,
 * normalising, stabilising and the Levinson-Durbin recursion in that order. The batch forms first
 * write raw lag sums into the caller's results and then finish them in place, so the
 * autocorrelation array changes meaning along the way. Window tables and work buffers live in
 * state supplied by the caller and are overwritten as the analyses run, so two calls must not use
 * one state at the same time.
 */
#include <algorithm>
#include <cmath>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {

namespace {

// The half-sample offset makes the table symmetric with no zero at either end: length 4 gives
// about 0.146, 0.854, 0.854, 0.146. The length must be positive.
void fillHanning(std::vector<float>& table, int length) {
  table.resize(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    table[static_cast<size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos((i + 0.5) * 6.2831854 / length));
  }
}

}  // namespace

// Two lengths are kept at once, and misses refill the slots in turn, whichever was used last. A
// returned pointer is good only until a later miss refills its slot.
const float* hanningTable(HanningCache& cache, int length) {
  for (int slot = 0; slot < 2; ++slot) {
    if (cache.lengths[static_cast<size_t>(slot)] == length) {
      return cache.tables[static_cast<size_t>(slot)].data();
    }
  }
  const auto slot = static_cast<size_t>(cache.nextSlot);
  cache.nextSlot = 1 - cache.nextSlot;
  fillHanning(cache.tables[slot], length);
  cache.lengths[slot] = length;
  return cache.tables[slot].data();
}

void applyHanning(HanningCache& cache, const float* in, float* out, int n, double coefficient) {
  const float* w = hanningTable(cache, n);
  // The RMS callers pass a literal 0.0 and lpcAnalysis passes 0.4, so an exact comparison is
  // enough to pick the kernel.
  if (coefficient == 0.0) {
    weightedProducts(in, w, n, out);
  } else {
    weightedDifferences(in, w, n, coefficient, out);
  }
}

namespace {

constexpr int kFewestTiledWindows = 10;

// Divides in float, takes the root in double and rounds back to float. The single and batch forms
// share it, so a given sum yields the same level in both.
float rmsOfSum(float sum, int n) {
  return static_cast<float>(std::sqrt(static_cast<double>(sum / static_cast<float>(n))));
}

}  // namespace

float windowedRms(HanningCache& cache, std::vector<float>& work, const float* data, int n) {
  // The buffer is only grown, so it may be longer than n. Entries past n are left from earlier
  // calls and must stay out of the sum.
  if (work.size() < static_cast<size_t>(n)) work.resize(static_cast<size_t>(n));
  applyHanning(cache, data, work.data(), n, 0.0);
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) sum += work[static_cast<size_t>(k)] * work[static_cast<size_t>(k)];
  return rmsOfSum(sum, n);
}

// The caller must keep count within kAnalysisLanes, the size of the sums array.
void windowedRmsBatch(HanningCache& cache, std::vector<float>& work, const float* const* data,
                      int count, int n, float* rms) {
  const float* w = hanningTable(cache, n);
  float sums[kAnalysisLanes];
  // The one-pass form transposes whole tiles of sixteen windows: for fewer
  // than about ten windows the rows cost less.
  if (count >= kFewestTiledWindows && windowedSquareSums(data, count, w, n, sums)) {
    for (int f = 0; f < count; ++f) rms[f] = rmsOfSum(sums[f], n);
    return;
  }
  // Also reached when windowedSquareSums returns false, so the sums are formed afresh here. Rows
  // lie end to end: three windows of 240 samples start at 0, 240 and 480.
  const auto stride = static_cast<size_t>(n);
  if (work.size() < stride * count) work.resize(stride * count);
  // The squares of the weighted samples, then only additions in the chains.
  for (int f = 0; f < count; ++f) {
    float* row = work.data() + stride * f;
    weightedSquares(data[f], w, n, row);
  }
  rowSums(work.data(), n, count, n, sums);
  for (int f = 0; f < count; ++f) rms[f] = rmsOfSum(sums[f], n);
}

namespace {

// The autocorrelation from its sums (sums[0] is the energy).
void normalised(const float* sums, int order, float* r) {
  // Read before r[0] is written, because finishAnalyses passes the same array as sums and r.
  const float energy = sums[0];
  r[0] = 1.0f;
  // A silent window has no energy to divide by. It becomes 1, 0, 0 and so on, from which the
  // recursion gives zero coefficients after the leading 1 and an error of 1.
  if (energy == 0.0f) {
    std::fill_n(r + 1, order, 0.0f);
    return;
  }
  const auto scale = static_cast<float>(1.0 / static_cast<double>(energy));
  for (int i = 1; i <= order; ++i) r[i] = sums[i] * scale;
}

// Shrinks the lags after lag zero, which has the effect of adding a little white noise and
// normalising again. At 40 dB the noise ratio is 0.01, so g is 1 / 1.01, about 0.990. Settings of
// 1 dB or less leave r as it is.
void stabilise(float* r, int order, double stabilisationDb) {
  if (stabilisationDb <= 1.0) return;
  const auto g =
      static_cast<float>(1.0 / (std::exp(std::log(10.0) * (stabilisationDb / -20.0)) + 1.0));
  for (int i = 1; i <= order; ++i) r[i] *= g;
}

// The limit of 100 matches the 101-entry arrays in autocorrelate and levinsonDurbin, which need a
// slot for lag zero as well. Order zero is accepted and gives a predictor of just 1.
bool usable(int order, int n, const float* data) {
  return order <= 100 && order >= 0 && data != nullptr && n > 0;
}

// The next order's step of the recursion: the reflection coefficient and
// the updated predictor and error.
inline float reflection(const float* a, const float* r, int i, float error) {
  // For r = 1, 0.5, 0.25, order 1 gives k = -0.5 and update lowers the error to 0.75. Order 2 then
  // sums 0.25 - 0.5 * 0.5 = 0, so k is 0 and the error stays.
  float acc = r[i];
  for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
  return -acc / error;
}

inline void update(float* a, float* previous, int i, float k, float& error) {
  // Each new a[j] needs the old a[j] and the old a[i - j]. Without the copy, the second half of
  // the loop would read entries already changed.
  std::copy_n(a, i, previous);
  for (int j = 1; j < i; ++j) a[j] = previous[j] + k * previous[i - j];
  a[i] = k;
  // Formed in double because the subtraction loses digits when k is close to 1 or -1.
  const double factor = 1.0 - static_cast<double>(k) * static_cast<double>(k);
  error = static_cast<float>(static_cast<double>(error) * factor);
}

}  // namespace

void autocorrelate(const float* b, int n, int order, float* r) {
  float sums[101];
  autocorrelationSums(b, n, order, sums);
  normalised(sums, order, r);
}

// Order i builds on the predictor and error of order i - 1, so the orders must run upwards. The
// array a receives order + 1 values, the first of them 1.
void levinsonDurbin(const float* r, int order, float* a, float& error) {
  float previous[101];
  a[0] = 1.0f;
  error = r[0];
  for (int i = 1; i <= order; ++i) update(a, previous, i, reflection(a, r, i, error), error);
}

bool lpcAnalysis(StabilityState& s, int order, double stabilisationDb, int n, const float* data,
                 LpcResult& result) {
  // A rejected call leaves both the state and the result untouched.
  if (!usable(order, n, data)) return false;
  if (s.lpcWork.size() < static_cast<size_t>(n)) s.lpcWork.resize(static_cast<size_t>(n));
  float* windowed = s.lpcWork.data();
  applyHanning(s.hanning, data, windowed, n, 0.4);
  float* r = result.autocorrelation.data();
  autocorrelate(windowed, n, order, r);
  stabilise(r, order, stabilisationDb);
  levinsonDurbin(r, order, result.predictor.data(), result.error);
  return true;
}

namespace {

// Lane tables of the batch's autocorrelations, lanes past `count` given a
// unit autocorrelation (an all-zero predictor and a unit error).
void fillAutocorrelationLanes(const LpcResult* results, int count, int order, float* table) {
  // One row per lag and one column per signal: lag i of signal f sits at i * kAnalysisLanes + f.
  for (int i = 0; i <= order; ++i) {
    float* row = table + i * kAnalysisLanes;
    for (int f = 0; f < count; ++f) row[f] = results[f].autocorrelation[static_cast<size_t>(i)];
    std::fill(row + count, row + kAnalysisLanes, i == 0 ? 1.0f : 0.0f);
  }
}

// Reverses the row and column layout of fillAutocorrelationLanes, and drops the padding lanes past
// count.
void takePredictorLanes(const float* table, const float* errors, int count, int order,
                        LpcResult* results) {
  for (int f = 0; f < count; ++f) {
    for (int i = 0; i <= order; ++i) {
      results[f].predictor[static_cast<size_t>(i)] = table[i * kAnalysisLanes + f];
    }
    results[f].error = errors[f];
  }
}

// Below this many signals, pairs cost less than a pass of sixteen lanes.
constexpr int kFewestLaneSignals = 7;

}  // namespace

namespace {

// One unusable signal rejects the whole batch before a result is written. The upper bound keeps
// count within the fixed arrays of kAnalysisLanes entries.
bool usableBatch(int order, int n, const float* const* data, int count) {
  if (count < 1 || count > kAnalysisLanes) return false;
  for (int f = 0; f < count; ++f) {
    if (!usable(order, n, data[f])) return false;
  }
  return true;
}

// The lag sums of windows from .. count - 1, straight into each result:
// sixteen side by side where there are enough to fill most of the lanes,
// pairs for the rest.
void lagSumsFrom(StabilityState& s, int order, int n, const float* const* data, int from, int count,
                 LpcResult* results) {
  // Rows are indexed by the window's number in the batch, so the buffer is sized for count rows
  // even when those below from go unused.
  const size_t stride = static_cast<size_t>(n);
  if (s.lpcWork.size() < stride * count) s.lpcWork.resize(stride * count);
  for (int f = from; f < count; ++f)
    applyHanning(s.hanning, data[f], s.lpcWork.data() + stride * f, n, 0.4);
  int f = from;
  // A partly filled last group still moves f a full lane count, past count, so neither loop below
  // repeats it. Five signals never enter here: they go as two pairs and a single.
  for (; count - f >= kFewestLaneSignals; f += kAutocorrelationLanes) {
    const int taken = std::min(kAutocorrelationLanes, count - f);
    const float* signals[kAutocorrelationLanes];
    float* sums[kAutocorrelationLanes];
    for (int g = 0; g < taken; ++g) {
      signals[g] = s.lpcWork.data() + stride * (f + g);
      sums[g] = results[f + g].autocorrelation.data();
    }
    // On false, f has not moved, so the pairs and the single below take over this group.
    if (!autocorrelationSumsLanes(signals, taken, n, order, sums, s.interleaved)) break;
  }
  for (; f + 2 <= count; f += 2) {
    autocorrelationSumsPair(s.lpcWork.data() + stride * f, s.lpcWork.data() + stride * (f + 1), n,
                            order, results[f].autocorrelation.data(),
                            results[f + 1].autocorrelation.data());
  }
  if (f < count) {
    autocorrelationSums(s.lpcWork.data() + stride * f, n, order, results[f].autocorrelation.data());
  }
}

// From the lag sums on: normalised and stabilised in place, then the
// recursions side by side.
void finishAnalyses(StabilityState& s, int order, double stabilisationDb, int count,
                    LpcResult* results) {
  for (int f = 0; f < count; ++f) {
    float* r = results[f].autocorrelation.data();
    // The array holds raw lag sums up to this point. Each result must pass through here once,
    // since a second round would shrink its lags again in stabilise.
    normalised(r, order, r);
    stabilise(r, order, stabilisationDb);
  }
  const size_t tableSize = static_cast<size_t>(order + 1) * kAnalysisLanes;
  // Only the first table's size is tested, so the two must be kept equal in size.
  if (s.laneAutocorrelation.size() < tableSize) {
    s.laneAutocorrelation.resize(tableSize);
    s.lanePredictor.resize(tableSize);
  }
  float errors[kAnalysisLanes];
  fillAutocorrelationLanes(results, count, order, s.laneAutocorrelation.data());
  levinsonDurbinLanes(s.laneAutocorrelation.data(), order, count, s.lanePredictor.data(), errors);
  takePredictorLanes(s.lanePredictor.data(), errors, count, order, results);
}

}  // namespace

bool lpcAnalysisBatch(StabilityState& s, int order, double stabilisationDb, int n,
                      const float* const* data, int count, LpcResult* results) {
  if (!usableBatch(order, n, data, count)) return false;
  lagSumsFrom(s, order, n, data, 0, count, results);
  finishAnalyses(s, order, stabilisationDb, count, results);
  return true;
}

bool analyseWindowsBatch(StabilityState& s, int order, double stabilisationDb, int windowLength,
                         const float* const* data, int count, LpcResult* results, float* rms) {
  // The predictor works on one sample fewer than the RMS, so the two need separate window tables,
  // and windowLength must be at least 2 to pass the check.
  const int n = windowLength - 1;
  if (!usableBatch(order, n, data, count)) return false;
  // The first sixteen windows in one pass of their own where there are
  // enough of them; the rest as lpcAnalysisBatch and windowedRmsBatch do.
  int inLanes = 0;
  if (count >= kFewestLaneSignals) {
    inLanes = std::min(count, kAutocorrelationLanes);
    const float* rmsWeights = hanningTable(s.hanning, windowLength);
    const float* lpcWeights = hanningTable(s.hanning, n);
    float* sums[kAutocorrelationLanes];
    for (int f = 0; f < inLanes; ++f) sums[f] = results[f].autocorrelation.data();
    float squares[kAutocorrelationLanes];
    if (windowSumsLanes(data, inLanes, windowLength, rmsWeights, lpcWeights, 0.4, order, squares,
                        sums, s.interleaved)) {
      // The squares cover windowLength samples, so that is the divisor here, not n.
      for (int f = 0; f < inLanes; ++f) rms[f] = rmsOfSum(squares[f], windowLength);
    } else {
      // The one-pass form declined, so the batch starts again from window 0 and overwrites the
      // results' lag sums.
      inLanes = 0;
    }
  }
  lagSumsFrom(s, order, n, data, inLanes, count, results);
  if (inLanes < count) {
    windowedRmsBatch(s.hanning, s.rmsWork, data + inLanes, count - inLanes, windowLength,
                     rms + inLanes);
  }
  // Must follow both routes, because it expects lag sums in the results of the whole batch.
  finishAnalyses(s, order, stabilisationDb, count, results);
  return true;
}

}  // namespace mediacore::pitch
