#include <algorithm>
#include <cmath>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/tracker.h"

namespace mediacore::pitch {

namespace {

void fillHanning(std::vector<float>& table, int length) {
  table.resize(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    table[static_cast<size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos((i + 0.5) * 6.2831854 / length));
  }
}

}  // namespace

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
  if (coefficient == 0.0) {
    weightedProducts(in, w, n, out);
  } else {
    weightedDifferences(in, w, n, coefficient, out);
  }
}

float windowedRms(HanningCache& cache, std::vector<float>& work, const float* data, int n) {
  if (work.size() < static_cast<size_t>(n)) work.resize(static_cast<size_t>(n));
  applyHanning(cache, data, work.data(), n, 0.0);
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) sum += work[static_cast<size_t>(k)] * work[static_cast<size_t>(k)];
  return static_cast<float>(std::sqrt(static_cast<double>(sum / static_cast<float>(n))));
}

void autocorrelate(const float* b, int n, int order, float* r) {
  float sums[101];
  autocorrelationSums(b, n, order, sums);  // sums[0] is the energy
  const float energy = sums[0];
  r[0] = 1.0f;
  if (energy == 0.0f) {
    std::fill_n(r + 1, order, 0.0f);
    return;
  }
  const auto scale = static_cast<float>(1.0 / static_cast<double>(energy));
  for (int i = 1; i <= order; ++i) r[i] = sums[i] * scale;
}

void levinsonDurbin(const float* r, int order, float* a, float& error) {
  float previous[101];
  a[0] = 1.0f;
  error = r[0];
  for (int i = 1; i <= order; ++i) {
    float acc = r[i];
    for (int j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const float k = -acc / error;
    std::copy_n(a, i, previous);
    for (int j = 1; j < i; ++j) a[j] = previous[j] + k * previous[i - j];
    a[i] = k;
    const double factor = 1.0 - static_cast<double>(k) * static_cast<double>(k);
    error = static_cast<float>(static_cast<double>(error) * factor);
  }
}

bool lpcAnalysis(StabilityState& s, int order, double stabilisationDb, int n, const float* data,
                 LpcResult& result) {
  if (order > 100 || order < 0 || data == nullptr || n <= 0) return false;
  if (s.lpcWork.size() < static_cast<size_t>(n)) s.lpcWork.resize(static_cast<size_t>(n));
  float* windowed = s.lpcWork.data();
  applyHanning(s.hanning, data, windowed, n, 0.4);
  float* r = result.autocorrelation.data();
  autocorrelate(windowed, n, order, r);
  if (stabilisationDb > 1.0) {
    const auto g =
        static_cast<float>(1.0 / (std::exp(std::log(10.0) * (stabilisationDb / -20.0)) + 1.0));
    for (int i = 1; i <= order; ++i) r[i] *= g;
  }
  levinsonDurbin(r, order, result.predictor.data(), result.error);
  return true;
}

}  // namespace mediacore::pitch
