#include "mediacore/pitch/kernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mediacore::pitch {

float dotInOrder(const float* a, const float* b, int size) {
  float sum = 0.0f;
  for (int k = 0; k < size; ++k) sum += a[k] * b[k];
  return sum;
}

namespace {

#if defined(__SSE2__)

// 4 * G lags at once, one SSE lane per lag.
template <int G>
void lagDotsBatch(const float* d, int size, const float* lagged, float* out) {
  __m128 acc[G];
  for (int g = 0; g < G; ++g) acc[g] = _mm_setzero_ps();
  for (int k = 0; k < size; ++k) {
    const __m128 dk = _mm_set1_ps(d[k]);
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(dk, _mm_loadu_ps(lagged + k + 4 * g)));
    }
  }
  for (int g = 0; g < G; ++g) _mm_storeu_ps(out + 4 * g, acc[g]);
}

// Lags firstLag .. firstLag + 4G - 1 of the autocorrelation: the lanes share
// the index range up to the longest lag's end, then each lane finishes its
// own remaining terms in order.
template <int G>
void autocorrelationBatch(const float* b, int n, int firstLag, float* sums) {
  constexpr int kLanes = 4 * G;
  const int shared = std::max(n - (firstLag + kLanes - 1), 0);
  __m128 acc[G];
  for (int g = 0; g < G; ++g) acc[g] = _mm_setzero_ps();
  for (int k = 0; k < shared; ++k) {
    const __m128 bk = _mm_set1_ps(b[k]);
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(bk, _mm_loadu_ps(b + k + firstLag + 4 * g)));
    }
  }
  alignas(16) float lanes[kLanes];
  for (int g = 0; g < G; ++g) _mm_store_ps(lanes + 4 * g, acc[g]);
  for (int lane = 0; lane < kLanes; ++lane) {
    const int lag = firstLag + lane;
    float sum = lanes[lane];
    for (int k = shared; k < n - lag; ++k) sum += b[k] * b[k + lag];
    sums[lane] = sum;
  }
}

// Batches by number of four-lane groups.
using LagDotsBatch = void (*)(const float*, int, const float*, float*);
constexpr LagDotsBatch kLagDotsBatches[] = {nullptr, lagDotsBatch<1>, lagDotsBatch<2>,
                                            lagDotsBatch<3>, lagDotsBatch<4>};
using AutocorrelationBatch = void (*)(const float*, int, int, float*);
constexpr AutocorrelationBatch kAutocorrelationBatches[] = {nullptr,
                                                            autocorrelationBatch<1>,
                                                            autocorrelationBatch<2>,
                                                            autocorrelationBatch<3>,
                                                            autocorrelationBatch<4>,
                                                            autocorrelationBatch<5>,
                                                            autocorrelationBatch<6>};

#endif

}  // namespace

void lagDots(const float* d, int size, const float* lagged, int count, float* out) {
#if defined(__SSE2__)
  int j = 0;
  for (; j + 16 <= count; j += 16) lagDotsBatch<4>(d, size, lagged + j, out + j);
  if (j < count) {
    alignas(16) float rest[16];
    kLagDotsBatches[(count - j + 3) / 4](d, size, lagged + j, rest);
    std::copy(rest, rest + (count - j), out + j);
  }
#else
  for (int j = 0; j < count; ++j) out[j] = dotInOrder(d, lagged + j, size);
#endif
}

void sevenLagDots(const float* d, int size, const float* lagged, float* out, float& energy) {
#if defined(__SSE2__)
  __m128 low = _mm_setzero_ps();
  __m128 high = _mm_setzero_ps();
  __m128 squares = _mm_setzero_ps();
  for (int k = 0; k < size; ++k) {
    const __m128 dk = _mm_set1_ps(d[k]);
    const __m128 near = _mm_loadu_ps(lagged + k);
    low = _mm_add_ps(low, _mm_mul_ps(dk, near));
    high = _mm_add_ps(high, _mm_mul_ps(dk, _mm_loadu_ps(lagged + k + 4)));
    squares = _mm_add_ss(squares, _mm_mul_ss(near, near));
  }
  alignas(16) float lanes[8];
  _mm_store_ps(lanes, low);
  _mm_store_ps(lanes + 4, high);
  std::copy(lanes, lanes + 7, out);
  energy = _mm_cvtss_f32(squares);
#else
  for (int j = 0; j < 7; ++j) out[j] = dotInOrder(d, lagged + j, size);
  energy = dotInOrder(lagged, lagged, size);
#endif
}

void autocorrelationSums(const float* b, int n, int order, float* sums) {
#if defined(__SSE2__)
  const int groups = (order + 1 + 3) / 4;
  const int batches = (groups + 5) / 6;
  int lag = 0;
  int left = groups;
  alignas(16) float lanes[24];
  for (int batch = batches; batch > 0; --batch) {
    const int take = (left + batch - 1) / batch;
    kAutocorrelationBatches[take](b, n, lag, lanes);
    const int useful = std::min(4 * take, order + 1 - lag);
    std::copy(lanes, lanes + useful, sums + lag);
    lag += 4 * take;
    left -= take;
  }
#else
  for (int i = 0; i <= order; ++i) sums[i] = dotInOrder(b, b + i, std::max(n - i, 0));
#endif
}

}  // namespace mediacore::pitch
