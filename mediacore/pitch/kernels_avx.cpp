// The kernels with 256-bit vectors, for processors with AVX. Only this file
// is compiled for AVX (and not for FMA: a fused multiply-add would round
// once where the plain loop rounds twice), and it is only called after the
// processor has been asked.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mediacore/pitch/kernel_sets.h"
#include "mediacore/pitch/kernels.h"

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx")
#endif

namespace mediacore::pitch {
namespace avx {
namespace {

// The loops over the lanes of a batch are unrolled so that the accumulators
// stay in registers.

// 8 * G lags at once, one lane per lag.
template <int G>
void lagDotsBatch(const float* d, int size, const float* lagged, float* out) {
  __m256 acc[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_ps();
  for (int k = 0; k < size; ++k) {
    const __m256 dk = _mm256_set1_ps(d[k]);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(dk, _mm256_loadu_ps(lagged + k + 8 * g)));
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) _mm256_storeu_ps(out + 8 * g, acc[g]);
}

// Four lags, for a remainder that may not read as far as eight would.
void lagDotsQuad(const float* d, int size, const float* lagged, float* out) {
  __m128 acc = _mm_setzero_ps();
  for (int k = 0; k < size; ++k) {
    acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(d[k]), _mm_loadu_ps(lagged + k)));
  }
  _mm_storeu_ps(out, acc);
}

using LagDotsBatch = void (*)(const float*, int, const float*, float*);
constexpr LagDotsBatch kLagDotsBatches[] = {nullptr, lagDotsBatch<1>, lagDotsBatch<2>,
                                            lagDotsBatch<3>, lagDotsBatch<4>};

void lagDots(const float* d, int size, const float* lagged, int count, float* out) {
  int j = 0;
  for (; j + 32 <= count; j += 32) lagDotsBatch<4>(d, size, lagged + j, out + j);
  const int rest = count - j;
  if (rest == 0) return;
  // Whole groups of eight; a remainder of five to seven is rounded up to
  // eight (the caller's reach covers four past it), one of up to four is a
  // four-lane group.
  int groups = rest / 8;
  int quad = rest % 8;
  if (quad > 4) {
    ++groups;
    quad = 0;
  }
  alignas(32) float lanes[32];
  if (groups > 0) kLagDotsBatches[groups](d, size, lagged + j, lanes);
  if (quad > 0) lagDotsQuad(d, size, lagged + j + 8 * groups, lanes + 8 * groups);
  std::copy(lanes, lanes + rest, out + j);
}

// Seven lags of one window in a vector (its eighth lane is not used) and the
// lagged energy in the first lane of another: one term of each.
inline void addSevenLagTerms(__m256& lags, __m256& squares, __m256 dk, const float* lagged) {
  const __m256 near = _mm256_loadu_ps(lagged);
  lags = _mm256_add_ps(lags, _mm256_mul_ps(dk, near));
  squares = _mm256_add_ps(squares, _mm256_mul_ps(near, near));
}

// Stored lane by lane from registers: through a buffer on the stack, the
// compiler would keep the sums there all along.
void storeSevenLagSums(__m256 lags, __m256 squares, float* out, float& energy) {
  const __m128 high = _mm256_extractf128_ps(lags, 1);
  _mm_storeu_ps(out, _mm256_castps256_ps128(lags));
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 4), high);
  _mm_store_ss(out + 6, _mm_movehl_ps(high, high));
  energy = _mm256_cvtss_f32(squares);
}

// W windows (1, 2 or 4) side by side.
template <int W>
void sevenLagBatch(const float* d, int size, const float* const* lagged, float* out,
                   float* energy) {
  __m256 lags0 = _mm256_setzero_ps(), lags1 = lags0, lags2 = lags0, lags3 = lags0;
  __m256 squares0 = lags0, squares1 = lags0, squares2 = lags0, squares3 = lags0;
  for (int k = 0; k < size; ++k) {
    const __m256 dk = _mm256_set1_ps(d[k]);
    addSevenLagTerms(lags0, squares0, dk, lagged[0] + k);
    if constexpr (W >= 2) addSevenLagTerms(lags1, squares1, dk, lagged[1] + k);
    if constexpr (W >= 4) {
      addSevenLagTerms(lags2, squares2, dk, lagged[2] + k);
      addSevenLagTerms(lags3, squares3, dk, lagged[3] + k);
    }
  }
  storeSevenLagSums(lags0, squares0, out, energy[0]);
  if constexpr (W >= 2) storeSevenLagSums(lags1, squares1, out + 7, energy[1]);
  if constexpr (W >= 4) {
    storeSevenLagSums(lags2, squares2, out + 14, energy[2]);
    storeSevenLagSums(lags3, squares3, out + 21, energy[3]);
  }
}

void sevenLagDots(const float* d, int size, const float* const* lagged, int windows, float* out,
                  float* energy) {
  int w = 0;
  for (; w + 4 <= windows; w += 4) sevenLagBatch<4>(d, size, lagged + w, out + 7 * w, energy + w);
  if (w + 2 <= windows) {
    sevenLagBatch<2>(d, size, lagged + w, out + 7 * w, energy + w);
    w += 2;
  }
  if (w < windows) sevenLagBatch<1>(d, size, lagged + w, out + 7 * w, energy + w);
}

// Lags firstLag .. firstLag + 8G - 1 of the autocorrelation: the lanes share
// the index range up to the longest lag's end, then each lane finishes its
// own remaining terms in order.
template <int G>
void autocorrelationBatch(const float* b, int n, int firstLag, float* sums) {
  constexpr int kLanes = 8 * G;
  const int shared = std::max(n - (firstLag + kLanes - 1), 0);
  __m256 acc[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_ps();
  for (int k = 0; k < shared; ++k) {
    const __m256 bk = _mm256_set1_ps(b[k]);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(bk, _mm256_loadu_ps(b + k + firstLag + 8 * g)));
    }
  }
  alignas(32) float lanes[kLanes];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) _mm256_store_ps(lanes + 8 * g, acc[g]);
  for (int lane = 0; lane < kLanes; ++lane) {
    const int lag = firstLag + lane;
    float sum = lanes[lane];
    for (int k = shared; k < n - lag; ++k) sum += b[k] * b[k + lag];
    sums[lane] = sum;
  }
}

using AutocorrelationBatch = void (*)(const float*, int, int, float*);
constexpr AutocorrelationBatch kAutocorrelationBatches[] = {nullptr,
                                                            autocorrelationBatch<1>,
                                                            autocorrelationBatch<2>,
                                                            autocorrelationBatch<3>,
                                                            autocorrelationBatch<4>,
                                                            autocorrelationBatch<5>,
                                                            autocorrelationBatch<6>};

void autocorrelationSums(const float* b, int n, int order, float* sums) {
  const int groups = (order + 1 + 7) / 8;
  const int batches = (groups + 5) / 6;
  int lag = 0;
  int left = groups;
  alignas(32) float lanes[48];
  for (int batch = batches; batch > 0; --batch) {
    const int take = (left + batch - 1) / batch;
    kAutocorrelationBatches[take](b, n, lag, lanes);
    const int useful = std::min(8 * take, order + 1 - lag);
    std::copy(lanes, lanes + useful, sums + lag);
    lag += 8 * take;
    left -= take;
  }
}

// The AVX sums of one signal already keep both arithmetic ports busy: a
// second signal beside them would gain nothing.
void autocorrelationSumsPair(const float* b0, const float* b1, int n, int order, float* sums0,
                             float* sums1) {
  autocorrelationSums(b0, n, order, sums0);
  autocorrelationSums(b1, n, order, sums1);
}

// The residual energy after a step, float(double(e) * (1 - double(k)^2)).
__m256 shrunkError(__m256 e, __m256 k) {
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d kLow = _mm256_cvtps_pd(_mm256_castps256_ps128(k));
  const __m256d kHigh = _mm256_cvtps_pd(_mm256_extractf128_ps(k, 1));
  const __m256d low = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(e)),
                                    _mm256_sub_pd(one, _mm256_mul_pd(kLow, kLow)));
  const __m256d high = _mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)),
                                     _mm256_sub_pd(one, _mm256_mul_pd(kHigh, kHigh)));
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high),
                              1);
}

// The recursion of G eight-lane groups side by side: every lane's steps are
// those of the plain form, and the G sums of a step are independent chains.
template <int G>
void levinsonBatch(const float* r, int order, float* a, float* error) {
  constexpr int L = kAnalysisLanes;
  const __m256 sign = _mm256_set1_ps(-0.0f);
  __m256 e[G], k[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    _mm256_storeu_ps(a + 8 * g, _mm256_set1_ps(1.0f));
    e[g] = _mm256_loadu_ps(r + 8 * g);
  }
  for (int i = 1; i <= order; ++i) {
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) k[g] = _mm256_loadu_ps(r + i * L + 8 * g);
    for (int j = 1; j < i; ++j) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const __m256 term = _mm256_mul_ps(_mm256_loadu_ps(a + j * L + 8 * g),
                                          _mm256_loadu_ps(r + (i - j) * L + 8 * g));
        k[g] = _mm256_add_ps(k[g], term);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) k[g] = _mm256_div_ps(_mm256_xor_ps(k[g], sign), e[g]);
    int j = 1;
    for (int m = i - 1; j <= m; ++j, --m) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        float* low = a + j * L + 8 * g;
        float* high = a + m * L + 8 * g;
        const __m256 lowValue = _mm256_loadu_ps(low), highValue = _mm256_loadu_ps(high);
        _mm256_storeu_ps(low, _mm256_add_ps(lowValue, _mm256_mul_ps(k[g], highValue)));
        if (j < m) _mm256_storeu_ps(high, _mm256_add_ps(highValue, _mm256_mul_ps(k[g], lowValue)));
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      _mm256_storeu_ps(a + i * L + 8 * g, k[g]);
      e[g] = shrunkError(e[g], k[g]);
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) _mm256_storeu_ps(error + 8 * g, e[g]);
}

using LevinsonBatch = void (*)(const float*, int, float*, float*);
constexpr LevinsonBatch kLevinsonBatches[] = {nullptr, levinsonBatch<1>, levinsonBatch<2>,
                                              levinsonBatch<3>, levinsonBatch<4>};

void levinsonDurbinLanes(const float* r, int order, int count, float* a, float* error) {
  for (int lane = 0; lane < count; lane += 32) {
    const int groups = std::min((count - lane + 7) / 8, 4);
    kLevinsonBatches[groups](r + lane, order, a + lane, error + lane);
  }
}

// Lags firstLag .. firstLag + 4G - 1 of predictorLagSums: the lanes share k
// up to the longest lag's last term, then each lane finishes its own terms
// in order. `a` has 4G - 1 readable values past the order (lanes past the
// order are dropped).
template <int G>
void predictorLagBatch(const float* a, int order, int firstLag, double* sums) {
  constexpr int kLanes = 4 * G;
  const int lastLag = std::min(firstLag + kLanes - 1, order);
  const int shared = order - lastLag;
  __m256d acc[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) acc[g] = _mm256_setzero_pd();
  for (int k = 1; k <= shared; ++k) {
    const __m256d ak = _mm256_set1_pd(a[k]);
    const float* lagged = a + k + firstLag;
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      const __m256d term = _mm256_mul_pd(ak, _mm256_cvtps_pd(_mm_loadu_ps(lagged + 4 * g)));
      acc[g] = _mm256_add_pd(acc[g], term);
    }
  }
  alignas(32) double lanes[kLanes];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) _mm256_store_pd(lanes + 4 * g, acc[g]);
  for (int lag = firstLag; lag <= lastLag; ++lag) {
    double sum = lanes[lag - firstLag];
    for (int k = shared + 1; k <= order - lag; ++k) sum += static_cast<double>(a[k]) * a[k + lag];
    sums[lag] = sum;
  }
}

using PredictorLagBatch = void (*)(const float*, int, int, double*);
constexpr PredictorLagBatch kPredictorLagBatches[] = {nullptr, predictorLagBatch<1>,
                                                      predictorLagBatch<2>, predictorLagBatch<3>,
                                                      predictorLagBatch<4>};

void predictorLagSums(const float* a, int order, double* sums) {
  alignas(32) float padded[101 + 16] = {};
  std::copy_n(a, order + 1, padded);
  for (int lag = 1; lag <= order; lag += 16) {
    const int groups = std::min((order - lag + 4) / 4, 4);
    kPredictorLagBatches[groups](padded, order, lag, sums);
  }
}

// Eight rows' values k .. k + 7 as eight columns (column j holds value k + j
// of every row).
void transposeEight(const float* const* row, int k, __m256* column) {
  __m256 t[8], u[8];
#pragma GCC unroll 4
  for (int r = 0; r < 8; r += 2) {
    const __m256 even = _mm256_loadu_ps(row[r] + k), odd = _mm256_loadu_ps(row[r + 1] + k);
    t[r] = _mm256_unpacklo_ps(even, odd);
    t[r + 1] = _mm256_unpackhi_ps(even, odd);
  }
#pragma GCC unroll 2
  for (int h = 0; h < 8; h += 4) {
    u[h] = _mm256_shuffle_ps(t[h], t[h + 2], 0x44);
    u[h + 1] = _mm256_shuffle_ps(t[h], t[h + 2], 0xEE);
    u[h + 2] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0x44);
    u[h + 3] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0xEE);
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    column[j] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x20);
    column[j + 4] = _mm256_permute2f128_ps(u[j], u[j + 4], 0x31);
  }
}

// Eight rows summed side by side, one lane per row: blocks of eight values
// are turned into columns and added in k order. A group short of eight rows
// repeats its last row and drops the extra sums.
void rowSums(const float* rows, int stride, int count, int n, float* sums) {
  for (int first = 0; first < count; first += 8) {
    const float* row[8];
    for (int r = 0; r < 8; ++r) {
      row[r] = rows + static_cast<ptrdiff_t>(std::min(first + r, count - 1)) * stride;
    }
    __m256 acc = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8) {
      __m256 column[8];
      transposeEight(row, k, column);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) acc = _mm256_add_ps(acc, column[j]);
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, acc);
    for (int r = 0; r < 8 && first + r < count; ++r) {
      float sum = lanes[r];
      for (int tail = k; tail < n; ++tail) sum += row[r][tail];
      sums[first + r] = sum;
    }
  }
}

// Eight values at a time compared with the floor; most of a fine
// correlation is zeros below it.
int firstAbove(const float* values, int from, int to, float floor) {
  const __m256 limit = _mm256_set1_ps(floor);
  int j = from;
  for (; j + 8 <= to; j += 8) {
    const int above =
        _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(values + j), limit, _CMP_GT_OQ));
    if (above != 0) return j + __builtin_ctz(static_cast<unsigned>(above));
  }
  while (j < to && !(values[j] > floor)) ++j;
  return j;
}

// Thirty-two outputs m0 .. m0 + 31 of decimatingDots from the phase rows.
void decimatingBatch(const float* taps, int tapCount, const float* rows, int stride, int factor,
                     int m0, float* out) {
  __m256 acc[4];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) acc[g] = _mm256_setzero_ps();
  int phase = 0;
  int step = 0;  // x[m * factor + k] is entry m + step of row phase, k = step * factor + phase
  for (int k = 0; k < tapCount; ++k) {
    const __m256 tap = _mm256_set1_ps(taps[k]);
    const float* row = rows + static_cast<ptrdiff_t>(phase) * stride + m0 + step;
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g)
      acc[g] = _mm256_add_ps(acc[g], _mm256_mul_ps(tap, _mm256_loadu_ps(row + 8 * g)));
    if (++phase == factor) {
      phase = 0;
      ++step;
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) _mm256_storeu_ps(out + 8 * g, acc[g]);
}

void decimatingDots(const float* taps, int tapCount, const float* x, int length, int factor,
                    int count, Scratch& rows, float* out) {
  if (count <= 0) return;
  const int batches = (count + 31) / 32;
  const int stride =
      std::max((length + factor - 1) / factor, 32 * batches + (tapCount - 1) / factor);
  splitPhases(x, length, factor, stride, rows);
  for (int b = 0; b < batches; ++b) {
    const int m0 = 32 * b;
    if (m0 + 32 <= count) {
      decimatingBatch(taps, tapCount, rows.data(), stride, factor, m0, out + m0);
      continue;
    }
    alignas(32) float rest[32];
    decimatingBatch(taps, tapCount, rows.data(), stride, factor, m0, rest);
    std::copy(rest, rest + (count - m0), out + m0);
  }
}

void weightedProducts(const float* in, const float* w, int n, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(w + i)));
  }
  for (; i < n; ++i) out[i] = in[i] * w[i];
}

void weightedSquares(const float* in, const float* w, int n, float* out) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 weighted = _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(w + i));
    _mm256_storeu_ps(out + i, _mm256_mul_ps(weighted, weighted));
  }
  for (; i < n; ++i) {
    const float weighted = in[i] * w[i];
    out[i] = weighted * weighted;
  }
}

// Four doubles at a time from four floats each of now, next and the weights.
__m128 weightedDifferenceQuad(__m128 now, __m128 next, __m128 weights, __m256d coefficient) {
  const __m256d difference =
      _mm256_sub_pd(_mm256_cvtps_pd(next), _mm256_mul_pd(_mm256_cvtps_pd(now), coefficient));
  return _mm256_cvtpd_ps(_mm256_mul_pd(difference, _mm256_cvtps_pd(weights)));
}

void weightedDifferences(const float* in, const float* w, int n, double c, float* out) {
  int i = 0;
  const __m256d coefficient = _mm256_set1_pd(c);
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_ps(out + i, weightedDifferenceQuad(_mm_loadu_ps(in + i), _mm_loadu_ps(in + i + 1),
                                                  _mm_loadu_ps(w + i), coefficient));
  }
  for (; i < n; ++i) {
    out[i] = static_cast<float>((static_cast<double>(in[i + 1]) - static_cast<double>(in[i]) * c) *
                                static_cast<double>(w[i]));
  }
}

void offsetValues(const float* in, int n, float offset, float* out) {
  int i = 0;
  const __m256 by = _mm256_set1_ps(offset);
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, _mm256_sub_ps(_mm256_loadu_ps(in + i), by));
  for (; i < n; ++i) out[i] = in[i] - offset;
}

}  // namespace
}  // namespace avx

const KernelTable kAvxKernels{.lagDots = avx::lagDots,
                              .sevenLagDots = avx::sevenLagDots,
                              .autocorrelationSums = avx::autocorrelationSums,
                              .autocorrelationSumsPair = avx::autocorrelationSumsPair,
                              .autocorrelationSumsLanes = nullptr,
                              .windowSumsLanes = nullptr,
                              .windowMomentsLanes = nullptr,
                              .decimatingDots = avx::decimatingDots,
                              .levinsonDurbinLanes = avx::levinsonDurbinLanes,
                              .predictorLagSums = avx::predictorLagSums,
                              .predictorLagSumsLanes = nullptr,  // the plain loops
                              .rowSums = avx::rowSums,
                              .windowedSquareSums = nullptr,
                              .firstAbove = avx::firstAbove,
                              .weightedProducts = avx::weightedProducts,
                              .weightedSquares = avx::weightedSquares,
                              .weightedDifferences = avx::weightedDifferences,
                              .offsetValues = avx::offsetValues};

}  // namespace mediacore::pitch

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
