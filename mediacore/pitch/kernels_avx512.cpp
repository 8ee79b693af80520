// The kernels that gain from 512-bit vectors, for processors with AVX-512;
// the others come from the AVX set. As there, only this file is compiled for
// the wider set, never for a fused multiply-add (the library is built with
// contraction off: AVX-512 has fused forms of its own).
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "mediacore/pitch/kernel_sets.h"
#include "mediacore/pitch/kernels.h"

#if defined(__x86_64__)

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

namespace mediacore::pitch {
namespace avx512 {
namespace {

// The lanes of the first `count` lanes.
__mmask16 firstLanes(int count) {
  return static_cast<__mmask16>(count >= 16 ? 0xFFFF : (1u << std::max(count, 0)) - 1);
}

// 16 * G lags at once, one lane per lag.
template <int G>
void lagDotsBatch(const float* d, int size, const float* lagged, float* out) {
  __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  for (int k = 0; k < size; ++k) {
    const __m512 dk = _mm512_set1_ps(d[k]);
    acc0 = _mm512_add_ps(acc0, _mm512_mul_ps(dk, _mm512_loadu_ps(lagged + k)));
    if constexpr (G >= 2)
      acc1 = _mm512_add_ps(acc1, _mm512_mul_ps(dk, _mm512_loadu_ps(lagged + k + 16)));
    if constexpr (G >= 3)
      acc2 = _mm512_add_ps(acc2, _mm512_mul_ps(dk, _mm512_loadu_ps(lagged + k + 32)));
    if constexpr (G >= 4)
      acc3 = _mm512_add_ps(acc3, _mm512_mul_ps(dk, _mm512_loadu_ps(lagged + k + 48)));
  }
  _mm512_storeu_ps(out, acc0);
  if constexpr (G >= 2) _mm512_storeu_ps(out + 16, acc1);
  if constexpr (G >= 3) _mm512_storeu_ps(out + 32, acc2);
  if constexpr (G >= 4) _mm512_storeu_ps(out + 48, acc3);
}

// Whole batches of 64 lags here, the rest by the AVX kernel (whose reach the
// caller provides for).
void lagDots(const float* d, int size, const float* lagged, int count, float* out) {
  int j = 0;
  for (; j + 64 <= count; j += 64) lagDotsBatch<4>(d, size, lagged + j, out + j);
  for (; j + 32 <= count; j += 32) lagDotsBatch<2>(d, size, lagged + j, out + j);
  if (j < count) kAvxKernels.lagDots(d, size, lagged + j, count - j, out + j);
}

// One term of each of G sums of 16 lags, under a mask per group when `masked`.
template <int G, bool masked>
inline void addTerms(__m512* acc, float bk, const float* lagged, int left) {
  const __m512 b = _mm512_set1_ps(bk);
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    if constexpr (masked) {
      const __mmask16 m = firstLanes(left - 16 * g);
      acc[g] = _mm512_mask_add_ps(acc[g], m, acc[g],
                                  _mm512_mul_ps(b, _mm512_maskz_loadu_ps(m, lagged + 16 * g)));
    } else {
      acc[g] = _mm512_add_ps(acc[g], _mm512_mul_ps(b, _mm512_loadu_ps(lagged + 16 * g)));
    }
  }
}

constexpr __mmask8 kAllEight = 0xFF;

// Eight values from each of two places, in the low and the high half.
// (The zeroing and masked forms: the plain ones start from an undefined
// vector, which some compilers warn about.)
inline __m512 windowPair(const float* low, const float* high) {
  const __m512d lowHalf = _mm512_castps_pd(_mm512_castps256_ps512(_mm256_loadu_ps(low)));
  return _mm512_castpd_ps(
      _mm512_maskz_insertf64x4(kAllEight, lowHalf, _mm256_castps_pd(_mm256_loadu_ps(high)), 1));
}

template <int half>
__m256 halfOf(__m512 v) {
  return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAllEight, _mm512_castps_pd(v), half));
}
__m256 lowHalf(__m512 v) { return halfOf<0>(v); }
__m256 highHalf(__m512 v) { return halfOf<1>(v); }

// Lanes 0 .. 6 stored from registers: through a buffer on the stack, the
// compiler would keep the sums there all along.
void storeSeven(__m256 v, float* out) {
  const __m128 high = _mm256_extractf128_ps(v, 1);
  _mm_storeu_ps(out, _mm256_castps256_ps128(v));
  _mm_storel_pi(reinterpret_cast<__m64*>(out + 4), high);
  _mm_store_ss(out + 6, _mm_movehl_ps(high, high));
}

// Seven lags of two windows in a vector, lanes 0 .. 6 and 8 .. 14 (lanes 7
// and 15 are not used), and their lagged energies in lanes 0 and 8 of
// another: P pairs of windows side by side, 2 P chains of sums.
template <int P>
void sevenLagPairs(const float* d, int size, const float* const* lagged, float* out,
                   float* energy) {
  __m512 lags[P], squares[P];
#pragma GCC unroll 4
  for (int p = 0; p < P; ++p) lags[p] = squares[p] = _mm512_setzero_ps();
  for (int k = 0; k < size; ++k) {
    const __m512 dk = _mm512_set1_ps(d[k]);
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) {
      const __m512 near = windowPair(lagged[2 * p] + k, lagged[2 * p + 1] + k);
      lags[p] = _mm512_add_ps(lags[p], _mm512_mul_ps(dk, near));
      squares[p] = _mm512_add_ps(squares[p], _mm512_mul_ps(near, near));
    }
  }
#pragma GCC unroll 4
  for (int p = 0; p < P; ++p) {
    storeSeven(lowHalf(lags[p]), out + 14 * p);
    storeSeven(highHalf(lags[p]), out + 14 * p + 7);
    energy[2 * p] = _mm256_cvtss_f32(lowHalf(squares[p]));
    energy[2 * p + 1] = _mm256_cvtss_f32(highHalf(squares[p]));
  }
}

// Pairs of windows in groups of two to four pairs; an odd window among
// several is paired with a copy of itself whose sums are dropped (it costs
// less than a window of its own after the pairs), a window alone goes to the
// AVX kernel.
template <int P>
void sevenLagPairsOf(const float* d, int size, const float* const* lagged, int windows, float* out,
                     float* energy) {
  if (windows == 2 * P) {
    sevenLagPairs<P>(d, size, lagged, out, energy);
    return;
  }
  const float* padded[2 * P];
  std::copy_n(lagged, 2 * P - 1, padded);
  padded[2 * P - 1] = padded[2 * P - 2];
  float paddedOut[7 * 2 * P], paddedEnergy[2 * P];
  sevenLagPairs<P>(d, size, padded, paddedOut, paddedEnergy);
  std::copy_n(paddedOut, 7 * (2 * P - 1), out);
  std::copy_n(paddedEnergy, 2 * P - 1, energy);
}

void sevenLagDotsInPairs(const float* d, int size, const float* const* lagged, int windows,
                         float* out, float* energy) {
  int w = 0;
  for (; w + 8 <= windows; w += 8) sevenLagPairs<4>(d, size, lagged + w, out + 7 * w, energy + w);
  const int left = windows - w;
  lagged += w;
  out += 7 * w;
  energy += w;
  if (left == 1) {
    kAvxKernels.sevenLagDots(d, size, lagged, 1, out, energy);
  } else if (left == 2) {
    sevenLagPairs<1>(d, size, lagged, out, energy);
  } else if (left > 2 && left <= 4) {
    sevenLagPairsOf<2>(d, size, lagged, left, out, energy);
  } else if (left > 4 && left <= 6) {
    sevenLagPairsOf<3>(d, size, lagged, left, out, energy);
  } else if (left == 7) {
    sevenLagPairsOf<4>(d, size, lagged, left, out, energy);
  }
}

// The value in lane `lane` of `v`, in every lane (the zeroing form with every
// lane set: the plain one starts from an undefined vector, which some
// compilers warn about).
inline __m512 spread(__m512i lane, __m512 v) {
  return _mm512_maskz_permutexvar_ps(static_cast<__mmask16>(0xFFFF), lane, v);
}

// One term of each of G sums of 16 lags, b[k] given in every lane.
template <int G>
inline void addTermsOf(__m512* acc, __m512 bk, const float* lagged) {
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    acc[g] = _mm512_add_ps(acc[g], _mm512_mul_ps(bk, _mm512_loadu_ps(lagged + 16 * g)));
  }
}

// The shared terms of autocorrelationBatch sixteen k at a time, each b[k]
// spread over the lanes from a register holding b[k0 .. k0 + 15] (a
// broadcast from memory costs about as much as a load here, and the loop is
// bound by its loads). Returns the first k not done.
template <int G, int S>
int sharedTermsInChunks(__m512 (*acc)[G], const float* b0, const float* b1, int firstLag,
                        int shared) {
  int k0 = 0;
  for (; k0 + 16 <= shared; k0 += 16) {
    const __m512 chunk0 = _mm512_loadu_ps(b0 + k0);
    const __m512 chunk1 = _mm512_loadu_ps(b1 + k0);
    __m512i lane = _mm512_setzero_si512();
    for (int k = k0; k < k0 + 16; ++k) {
      addTermsOf<G>(acc[0], spread(lane, chunk0), b0 + firstLag + k);
      if constexpr (S == 2) {
        addTermsOf<G>(acc[1], spread(lane, chunk1), b1 + firstLag + k);
      }
      lane = _mm512_add_epi32(lane, _mm512_set1_epi32(1));
    }
  }
  return k0;
}

// Lags firstLag .. firstLag + 16 G - 1 of the autocorrelation of S signals
// (one or two, side by side). Each lane adds its terms in index order: all
// lanes together while every lane has terms left, then, lane by lane as each
// runs out, under a mask that leaves the finished lanes' sums untouched (and
// reads nothing past the data).
template <int G, int S>
void autocorrelationBatch(const float* const* b, int n, int firstLag, float* const* sums) {
  constexpr int kLanes = 16 * G;
  const int shared = std::max(n - (firstLag + kLanes - 1), 0);
  __m512 acc[S][G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    acc[0][g] = _mm512_setzero_ps();
    if constexpr (S == 2) acc[1][g] = _mm512_setzero_ps();
  }
  const float* b0 = b[0];
  const float* b1 = b[S - 1];
  int k = sharedTermsInChunks<G, S>(acc, b0, b1, firstLag, shared);
  for (; k < shared; ++k) {
    addTerms<G, false>(acc[0], b0[k], b0 + firstLag + k, 0);
    if constexpr (S == 2) addTerms<G, false>(acc[1], b1[k], b1 + firstLag + k, 0);
  }
  // Lane i of group g (lag firstLag + 16 g + i) has a term at k while
  // k + firstLag + 16 g + i < n.
  for (const int end = n - firstLag; k < end; ++k) {
    addTerms<G, true>(acc[0], b0[k], b0 + firstLag + k, end - k);
    if constexpr (S == 2) addTerms<G, true>(acc[1], b1[k], b1 + firstLag + k, end - k);
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    _mm512_storeu_ps(sums[0] + 16 * g, acc[0][g]);
    if constexpr (S == 2) _mm512_storeu_ps(sums[1] + 16 * g, acc[1][g]);
  }
}

template <int S>
using AutocorrelationBatch = void (*)(const float* const*, int, int, float* const*);
template <int S>
constexpr AutocorrelationBatch<S> kAutocorrelationBatches[] = {
    nullptr, autocorrelationBatch<1, S>, autocorrelationBatch<2, S>, autocorrelationBatch<3, S>,
    autocorrelationBatch<4, S>};

// Sums of S signals, in batches of up to four 16-lane groups each.
template <int S>
void autocorrelationSumsOf(const float* const* b, int n, int order, float* const* sums) {
  const int groups = (order + 1 + 15) / 16;
  const int batches = (groups + 3) / 4;
  int lag = 0;
  int left = groups;
  alignas(64) float lanes[S][64];
  float* const laneSums[2] = {lanes[0], lanes[S - 1]};
  for (int batch = batches; batch > 0; --batch) {
    const int take = (left + batch - 1) / batch;
    kAutocorrelationBatches<S>[take](b, n, lag, laneSums);
    const int useful = std::min(16 * take, order + 1 - lag);
    for (int signal = 0; signal < S; ++signal)
      std::copy(lanes[signal], lanes[signal] + useful, sums[signal] + lag);
    lag += 16 * take;
    left -= take;
  }
}

void autocorrelationSums(const float* b, int n, int order, float* sums) {
  autocorrelationSumsOf<1>(&b, n, order, &sums);
}

void autocorrelationSumsPair(const float* b0, const float* b1, int n, int order, float* sums0,
                             float* sums1) {
  const float* b[2] = {b0, b1};
  float* sums[2] = {sums0, sums1};
  autocorrelationSumsOf<2>(b, n, order, sums);
}

// The masked forms with every lane set: the plain conversions start from an
// undefined vector, which some compilers warn about.
constexpr __mmask8 kAll = 0xFF;

__m512d widened(const float* from) { return _mm512_maskz_cvtps_pd(kAll, _mm256_loadu_ps(from)); }

void weightedDifferences(const float* in, const float* w, int n, double c, float* out) {
  int i = 0;
  const __m512d coefficient = _mm512_set1_pd(c);
  for (; i + 8 <= n; i += 8) {
    const __m512d difference =
        _mm512_sub_pd(widened(in + i + 1), _mm512_mul_pd(widened(in + i), coefficient));
    _mm256_storeu_ps(out + i,
                     _mm512_maskz_cvtpd_ps(kAll, _mm512_mul_pd(difference, widened(w + i))));
  }
  kAvxKernels.weightedDifferences(in + i, w + i, n - i, c, out + i);
}

// The first `count` of eight lanes.
__mmask8 firstOfEight(int count) {
  return static_cast<__mmask8>(count >= 8 ? 0xFF : (1u << std::max(count, 0)) - 1);
}

// Lags firstLag .. firstLag + 8G - 1 of predictorLagSums. Lag i has a term
// at k while k <= order - i: each k adds to the lanes that still have one,
// under a mask. `a` has 8G - 1 readable values past the order.
template <int G>
void predictorLagBatch(const float* a, int order, int firstLag, double* sums) {
  __m512d acc[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) acc[g] = _mm512_setzero_pd();
  for (int k = 1; k <= order - firstLag; ++k) {
    const __m512d ak = _mm512_set1_pd(a[k]);
    const int left = order - k - firstLag + 1;  // lanes from the first with a term at k
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      const __m512d term = _mm512_mul_pd(ak, widened(a + k + firstLag + 8 * g));
      acc[g] = _mm512_mask_add_pd(acc[g], firstOfEight(left - 8 * g), acc[g], term);
    }
  }
  alignas(64) double lanes[8 * G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) _mm512_store_pd(lanes + 8 * g, acc[g]);
  std::copy_n(lanes, std::min(8 * G, order + 1 - firstLag), sums + firstLag);
}

using PredictorLagBatch = void (*)(const float*, int, int, double*);
constexpr PredictorLagBatch kPredictorLagBatches[] = {nullptr, predictorLagBatch<1>,
                                                      predictorLagBatch<2>, predictorLagBatch<3>,
                                                      predictorLagBatch<4>};

void predictorLagSums(const float* a, int order, double* sums) {
  alignas(64) float padded[101 + 32] = {};
  std::copy_n(a, order + 1, padded);
  for (int lag = 1; lag <= order; lag += 32) {
    const int groups = std::min((order - lag + 8) / 8, 4);
    kPredictorLagBatches[groups](padded, order, lag, sums);
  }
}

// Lags firstLag .. firstLag + L - 1 of predictorLagSumsLanes for eight
// analyses, one per lane of `rows` (the predictor rows widened): one chain of
// sums per lag, each lag stopping at its own last term.
template <int L>
void predictorLagLanesBlock(const __m512d* rows, int order, int firstLag, __m512d* out) {
  __m512d acc[L];
#pragma GCC unroll 16
  for (int g = 0; g < L; ++g) acc[g] = _mm512_setzero_pd();
  int k = 1;
  for (const int everyLag = order - (firstLag + L - 1); k <= everyLag; ++k) {
    const __m512d* at = rows + k;
    // Hidden from the optimiser, which would otherwise carry the rows over
    // to the next k in registers and spill the sums instead.
    asm("" : "+r"(at));
#pragma GCC unroll 16
    for (int g = 0; g < L; ++g)
      acc[g] = _mm512_add_pd(acc[g], _mm512_mul_pd(at[0], at[firstLag + g]));
  }
  // The rest lag by lag, each its own run of k (no branch per term).
#pragma GCC unroll 16
  for (int g = 0; g < L; ++g) {
    for (int j = k; j <= order - firstLag - g; ++j) {
      acc[g] = _mm512_add_pd(acc[g], _mm512_mul_pd(rows[j], rows[j + firstLag + g]));
    }
  }
#pragma GCC unroll 16
  for (int g = 0; g < L; ++g) out[g] = acc[g];
}

// Eight analyses at a time, their predictor rows widened once; lags in blocks
// of sixteen chains.
void predictorLagSumsLanes(const float* a, int order, int count, double* sums) {
  constexpr int kLanes = kAnalysisLanes;
  __m512d rows[101 + 16];
  __m512d block[16];
  for (int f0 = 0; f0 < count; f0 += 8) {
    for (int k = 0; k <= order; ++k) rows[k] = widened(a + k * kLanes + f0);
    for (int lag = 1; lag <= order; lag += 16) {
      const int wanted = std::min(16, order + 1 - lag);
      if (wanted > 8) {
        predictorLagLanesBlock<16>(rows, order, lag, block);
      } else {
        predictorLagLanesBlock<8>(rows, order, lag, block);
      }
      alignas(64) double lanes[8];
      for (int g = 0; g < wanted; ++g) {
        _mm512_store_pd(lanes, block[g]);
        std::copy_n(lanes, std::min(8, count - f0), sums + (lag + g) * kLanes + f0);
      }
    }
  }
}

// The residual energy after a step, float(double(e) * (1 - double(k)^2)),
// four lanes at a time through memory: the 512-bit conversions start from an
// undefined vector, which some compilers warn about.
__m512 shrunkError(__m512 e, __m512 k) {
  alignas(64) float errors[16], reflections[16];
  _mm512_store_ps(errors, e);
  _mm512_store_ps(reflections, k);
  const __m256d one = _mm256_set1_pd(1.0);
#pragma GCC unroll 4
  for (int q = 0; q < 16; q += 4) {
    const __m256d kd = _mm256_cvtps_pd(_mm_load_ps(reflections + q));
    const __m256d factor = _mm256_sub_pd(one, _mm256_mul_pd(kd, kd));
    _mm_store_ps(errors + q,
                 _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm_load_ps(errors + q)), factor)));
  }
  return _mm512_load_ps(errors);
}

// The recursion of G sixteen-lane groups side by side: every lane's steps are
// those of the plain form, and the G sums of a step are independent chains.
template <int G>
void levinsonBatch(const float* r, int order, float* a, float* error) {
  constexpr int L = kAnalysisLanes;
  const __m512 sign = _mm512_set1_ps(-0.0f);
  __m512 e[G], k[G];
#pragma GCC unroll 2
  for (int g = 0; g < G; ++g) {
    _mm512_storeu_ps(a + 16 * g, _mm512_set1_ps(1.0f));
    e[g] = _mm512_loadu_ps(r + 16 * g);
  }
  for (int i = 1; i <= order; ++i) {
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) k[g] = _mm512_loadu_ps(r + i * L + 16 * g);
    for (int j = 1; j < i; ++j) {
#pragma GCC unroll 2
      for (int g = 0; g < G; ++g) {
        const __m512 term = _mm512_mul_ps(_mm512_loadu_ps(a + j * L + 16 * g),
                                          _mm512_loadu_ps(r + (i - j) * L + 16 * g));
        k[g] = _mm512_add_ps(k[g], term);
      }
    }
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) {
      const __m512 negated = _mm512_castsi512_ps(
          _mm512_xor_si512(_mm512_castps_si512(k[g]), _mm512_castps_si512(sign)));
      k[g] = _mm512_div_ps(negated, e[g]);
    }
    int j = 1;
    for (int m = i - 1; j <= m; ++j, --m) {
#pragma GCC unroll 2
      for (int g = 0; g < G; ++g) {
        float* low = a + j * L + 16 * g;
        float* high = a + m * L + 16 * g;
        const __m512 lowValue = _mm512_loadu_ps(low), highValue = _mm512_loadu_ps(high);
        _mm512_storeu_ps(low, _mm512_add_ps(lowValue, _mm512_mul_ps(k[g], highValue)));
        if (j < m) _mm512_storeu_ps(high, _mm512_add_ps(highValue, _mm512_mul_ps(k[g], lowValue)));
      }
    }
#pragma GCC unroll 2
    for (int g = 0; g < G; ++g) {
      _mm512_storeu_ps(a + i * L + 16 * g, k[g]);
      e[g] = shrunkError(e[g], k[g]);
    }
  }
#pragma GCC unroll 2
  for (int g = 0; g < G; ++g) _mm512_storeu_ps(error + 16 * g, e[g]);
}

void levinsonDurbinLanes(const float* r, int order, int count, float* a, float* error) {
  if (count > 16) {
    levinsonBatch<2>(r, order, a, error);
  } else if (count > 8) {
    levinsonBatch<1>(r, order, a, error);
  } else {
    kAvxKernels.levinsonDurbinLanes(r, order, count, a, error);
  }
}

// Outputs m0 .. m0 + 16 G - 1 of decimatingDots from the phase rows: G
// chains of sums, one per sixteen outputs. Eight chains keep the adder busy
// where four wait on each addition.
template <int G>
void decimatingBatch(const float* taps, int tapCount, const float* rows, int stride, int factor,
                     int m0, float* out) {
  __m512 acc[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) acc[g] = _mm512_setzero_ps();
  int phase = 0;
  int step = 0;  // x[m * factor + k] is entry m + step of row phase, k = step * factor + phase
  for (int k = 0; k < tapCount; ++k) {
    const __m512 tap = _mm512_set1_ps(taps[k]);
    const float* row = rows + static_cast<ptrdiff_t>(phase) * stride + m0 + step;
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm512_add_ps(acc[g], _mm512_mul_ps(tap, _mm512_loadu_ps(row + 16 * g)));
    }
    if (++phase == factor) {
      phase = 0;
      ++step;
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) _mm512_storeu_ps(out + 16 * g, acc[g]);
}

// Every lane, for the zeroing forms (the plain ones start from an undefined
// vector, which some compilers warn about).
constexpr __mmask16 kAll16 = 0xFFFF;

// r[i] lane j becomes r[j] lane i.
// Inlined so that a tile stays in registers rather than going through memory.
[[gnu::always_inline]] inline void transposeSixteen(__m512* r) {
  __m512 t[16], u[16];
#pragma GCC unroll 8
  for (int i = 0; i < 16; i += 2) {
    t[i] = _mm512_maskz_unpacklo_ps(kAll16, r[i], r[i + 1]);
    t[i + 1] = _mm512_maskz_unpackhi_ps(kAll16, r[i], r[i + 1]);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 16; i += 4) {
    u[i] = _mm512_maskz_shuffle_ps(kAll16, t[i], t[i + 2], 0x44);
    u[i + 1] = _mm512_maskz_shuffle_ps(kAll16, t[i], t[i + 2], 0xEE);
    u[i + 2] = _mm512_maskz_shuffle_ps(kAll16, t[i + 1], t[i + 3], 0x44);
    u[i + 3] = _mm512_maskz_shuffle_ps(kAll16, t[i + 1], t[i + 3], 0xEE);
  }
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    t[i] = _mm512_maskz_shuffle_f32x4(kAll16, u[i], u[i + 4], 0x88);
    t[i + 4] = _mm512_maskz_shuffle_f32x4(kAll16, u[i], u[i + 4], 0xDD);
    t[i + 8] = _mm512_maskz_shuffle_f32x4(kAll16, u[i + 8], u[i + 12], 0x88);
    t[i + 12] = _mm512_maskz_shuffle_f32x4(kAll16, u[i + 8], u[i + 12], 0xDD);
  }
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    r[i] = _mm512_maskz_shuffle_f32x4(kAll16, t[i], t[i + 8], 0x88);
    r[i + 8] = _mm512_maskz_shuffle_f32x4(kAll16, t[i], t[i + 8], 0xDD);
  }
}

// Seven lags and the lagged energy of up to sixteen windows of one
// reference, one window per lane: column m of the windows (every window's
// value at m) is their lagged value at lag j of step k = m - j, so each
// column, transposed once, serves all eight sums of seven steps, and every
// lane of every product is used. Sums run in k order from zero, as the
// in-order loop forms them. Lanes past `count` repeat the first window,
// their sums dropped.
class SevenLagColumns {
 public:
  static constexpr int kChunk = 64;

  SevenLagColumns(const float* const* lagged, int count, int size) : reach_(size + 7) {
    for (int f = 0; f < 16; ++f) rows_[f] = lagged[f < count ? f : 0];
    load(0);
  }
  // Columns first() .. first() + kChunk - 1 are held.
  int first() const { return first_; }
  __m512 column(int m) const { return _mm512_load_ps(columns_ + 16 * (m - first_)); }
  // Holds the next kChunk columns, zeros from the windows' reach on.
  void load(int m0) {
    first_ = m0;
    for (int t = 0; t < kChunk; t += 16) {
      __m512 tile[16];
      const __mmask16 inside = firstLanes(reach_ - (m0 + t));
#pragma GCC unroll 16
      for (int f = 0; f < 16; ++f) tile[f] = _mm512_maskz_loadu_ps(inside, rows_[f] + m0 + t);
      transposeSixteen(tile);
#pragma GCC unroll 16
      for (int c = 0; c < 16; ++c) _mm512_store_ps(columns_ + 16 * (t + c), tile[c]);
    }
  }

 private:
  int reach_;
  int first_ = 0;
  const float* rows_[16];
  alignas(64) float columns_[16 * kChunk];
};

// The seven columns a step reads ride along in registers, one loaded per step.
void sevenLagLanes(const float* d, int size, const float* const* lagged, int count, float* out,
                   float* energy) {
  SevenLagColumns columns(lagged, count, size);
  __m512 lags[7], near[7];
#pragma GCC unroll 7
  for (int j = 0; j < 7; ++j) lags[j] = _mm512_setzero_ps();
#pragma GCC unroll 6
  for (int j = 0; j < 6; ++j) near[j] = columns.column(j);
  __m512 squares = _mm512_setzero_ps();
  for (int k = 0; k < size; ++k) {
    if (k + 6 == columns.first() + SevenLagColumns::kChunk) columns.load(k + 6);
    near[6] = columns.column(k + 6);
    const __m512 dk = _mm512_set1_ps(d[k]);
#pragma GCC unroll 7
    for (int j = 0; j < 7; ++j) lags[j] = _mm512_add_ps(lags[j], _mm512_mul_ps(dk, near[j]));
    squares = _mm512_add_ps(squares, _mm512_mul_ps(near[0], near[0]));
#pragma GCC unroll 6
    for (int j = 0; j < 6; ++j) near[j] = near[j + 1];
  }
  alignas(64) float sums[8][16];
#pragma GCC unroll 7
  for (int j = 0; j < 7; ++j) _mm512_store_ps(sums[j], lags[j]);
  _mm512_store_ps(sums[7], squares);
  for (int f = 0; f < count; ++f) {
    for (int j = 0; j < 7; ++j) out[7 * f + j] = sums[j][f];
    energy[f] = sums[7][f];
  }
}

// In lanes, a window costs one sixteenth of each of eight vectors; in pairs,
// half of two (its seven lags, then its energy, in eight lanes of each). With
// the transposition, the lanes pay once they are about three-quarters full.
constexpr int kFewestLaneWindows = 12;

void sevenLagDots(const float* d, int size, const float* const* lagged, int windows, float* out,
                  float* energy) {
  int w = 0;
  for (; windows - w >= kFewestLaneWindows; w += 16) {
    sevenLagLanes(d, size, lagged + w, std::min(16, windows - w), out + 7 * w, energy + w);
  }
  if (w < windows) {
    sevenLagDotsInPairs(d, size, lagged + w, windows - w, out + 7 * w, energy + w);
  }
}

// splitPhases by 16 x 16 tiles transposed in registers: sixteen entries of
// sixteen rows at a time, read as sixteen runs of x (zeros past `length`).
// Each value is loaded once, where a gather loads each from its own place.
void splitPhasesTransposed(const float* x, int length, int factor, int stride, Scratch& rows) {
  const size_t room = static_cast<size_t>(factor) * static_cast<size_t>(stride);
  if (rows.size() < room) rows.resize(room);
  for (int j0 = 0; j0 < stride; j0 += 16) {
    const __mmask16 entries = firstLanes(stride - j0);
    for (int p0 = 0; p0 < factor; p0 += 16) {
      __m512 tile[16];
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        const int64_t from = static_cast<int64_t>(j0 + i) * factor + p0;
        const int inside =
            j0 + i < stride ? static_cast<int>(std::min<int64_t>(factor - p0, length - from)) : 0;
        tile[i] =
            inside > 0 ? _mm512_maskz_loadu_ps(firstLanes(inside), x + from) : _mm512_setzero_ps();
      }
      transposeSixteen(tile);
      for (int c = 0; c < 16 && p0 + c < factor; ++c) {
        float* row = rows.data() + static_cast<ptrdiff_t>(p0 + c) * stride + j0;
        _mm512_mask_storeu_ps(row, entries, tile[c]);
      }
    }
  }
}

// Sixteen rows of a tile from the windows of frames f0 .. f0 + 15 at k0
// (zeros for frames past `count`), transposed: tile[c] holds every frame's
// value at k0 + c.
void loadFrameTile(const float* const* data, int f0, int count, int k0, __m512* tile) {
#pragma GCC unroll 16
  for (int i = 0; i < 16; ++i) {
    tile[i] = f0 + i < count ? _mm512_loadu_ps(data[f0 + i] + k0) : _mm512_setzero_ps();
  }
  transposeSixteen(tile);
}

// One term of k = k0 .. k0 + 15 of every frame's sum, in k order.
inline __m512 addSquareTerms(__m512 acc, const __m512* tile, __m512 weights) {
#pragma GCC unroll 16
  for (int c = 0; c < 16; ++c) {
    const __m512 weighted = _mm512_mul_ps(tile[c], spread(_mm512_set1_epi32(c), weights));
    acc = _mm512_add_ps(acc, _mm512_mul_ps(weighted, weighted));
  }
  return acc;
}

// Thirty-two frames (two chains, one per sixteen) by 16 x 16 tiles: each
// frame's sum in a lane, without the squares stored and read back.
void windowedSquareSums(const float* const* data, int count, const float* w, int n, float* sums) {
  for (int f0 = 0; f0 < count; f0 += 32) {
    const bool second = f0 + 16 < count;
    __m512 low = _mm512_setzero_ps(), high = low;
    int k0 = 0;
    for (; k0 + 16 <= n; k0 += 16) {
      const __m512 weights = _mm512_loadu_ps(w + k0);
      __m512 tile[16];
      loadFrameTile(data, f0, count, k0, tile);
      low = addSquareTerms(low, tile, weights);
      if (second) {
        loadFrameTile(data, f0 + 16, count, k0, tile);
        high = addSquareTerms(high, tile, weights);
      }
    }
    alignas(64) float lanes[32];
    _mm512_store_ps(lanes, low);
    _mm512_store_ps(lanes + 16, high);
    for (int f = f0; f < std::min(f0 + 32, count); ++f) {
      float sum = lanes[f - f0];
      for (int k = k0; k < n; ++k) {
        const float weighted = data[f][k] * w[k];
        sum += weighted * weighted;
      }
      sums[f] = sum;
    }
  }
}

// The signals interleaved, value k of signal f at [16 k + f] (the lanes past
// `count` hold values of no use), from 16 x 16 tiles transposed in
// registers. Returns the table's start, on a 64-byte boundary within
// `scratch`.
float* interleavedSignals(const float* const* b, int count, int n, Scratch& scratch) {
  const size_t room = 16 * static_cast<size_t>(n) + 16;
  if (scratch.size() < room) scratch.resize(room);
  const auto address = reinterpret_cast<uintptr_t>(scratch.data());
  float* table = scratch.data() + ((64 - address % 64) % 64) / sizeof(float);
  // Whole tiles by plain loads, a lane past `count` given a copy of the first
  // window: the masked form with a condition per window costs about twice
  // as much.
  const float* rows[16];
  for (int f = 0; f < 16; ++f) rows[f] = b[f < count ? f : 0];
  int k0 = 0;
  for (; k0 + 16 <= n; k0 += 16) {
    __m512 tile[16];
#pragma GCC unroll 16
    for (int f = 0; f < 16; ++f) tile[f] = _mm512_loadu_ps(rows[f] + k0);
    transposeSixteen(tile);
#pragma GCC unroll 16
    for (int c = 0; c < 16; ++c) _mm512_store_ps(table + 16 * (k0 + c), tile[c]);
  }
  for (; k0 < n; k0 += 16) {
    const __mmask16 inside = firstLanes(n - k0);
    __m512 tile[16];
#pragma GCC unroll 16
    for (int f = 0; f < 16; ++f) {
      tile[f] = f < count ? _mm512_maskz_loadu_ps(inside, b[f] + k0) : _mm512_setzero_ps();
    }
    transposeSixteen(tile);
    for (int c = 0; c < 16 && k0 + c < n; ++c) _mm512_store_ps(table + 16 * (k0 + c), tile[c]);
  }
  return table;
}

// Lags firstLag .. firstLag + L - 1 of every interleaved signal: one chain of
// sums per lag, its terms in index order, each lagged value one aligned
// load. Past the point where the last lag runs out of terms, each lag stops
// at its own end.
template <int L>
void interleavedLagBlock(const float* table, int n, int firstLag, float (*lanes)[16]) {
  __m512 acc[L];
#pragma GCC unroll 24
  for (int g = 0; g < L; ++g) acc[g] = _mm512_setzero_ps();
  const int everyLag = n - (firstLag + L - 1);  // k below it: every lag has a term
  int k = 0;
  for (; k < everyLag; ++k) {
    const __m512 bk = _mm512_load_ps(table + 16 * k);
    const float* lagged = table + 16 * (k + firstLag);
    // Hidden from the optimiser, which would otherwise carry the lagged
    // values over to the next k in registers and spill the sums instead.
    asm("" : "+r"(lagged));
#pragma GCC unroll 24
    for (int g = 0; g < L; ++g) {
      acc[g] = _mm512_add_ps(acc[g], _mm512_mul_ps(bk, _mm512_load_ps(lagged + 16 * g)));
    }
  }
  for (; k < n - firstLag; ++k) {
    const int left = n - firstLag - k;  // the lags with a term at k
    const __m512 bk = _mm512_load_ps(table + 16 * k);
    const float* lagged = table + 16 * (k + firstLag);
#pragma GCC unroll 24
    for (int g = 0; g < L; ++g) {
      if (g < left) {
        acc[g] = _mm512_add_ps(acc[g], _mm512_mul_ps(bk, _mm512_load_ps(lagged + 16 * g)));
      }
    }
  }
#pragma GCC unroll 24
  for (int g = 0; g < L; ++g) _mm512_storeu_ps(lanes[g], acc[g]);
}

// Lags in blocks of 24 (24 chains and the loaded values fit the registers),
// the last block of the fewest multiple of 8 that covers the rest.
void interleavedAutocorrelation(const float* table, int count, int n, int order,
                                float* const* sums) {
  alignas(64) float lanes[24][16];
  for (int lag = 0; lag <= order; lag += 24) {
    const int wanted = std::min(24, order + 1 - lag);
    if (wanted > 16) {
      interleavedLagBlock<24>(table, n, lag, lanes);
    } else if (wanted > 8) {
      interleavedLagBlock<16>(table, n, lag, lanes);
    } else {
      interleavedLagBlock<8>(table, n, lag, lanes);
    }
    for (int f = 0; f < count; ++f) {
      for (int g = 0; g < wanted; ++g) sums[f][lag + g] = lanes[g][f];
    }
  }
}

void autocorrelationSumsLanes(const float* const* b, int count, int n, int order,
                              float* const* sums, Scratch& scratch) {
  interleavedAutocorrelation(interleavedSignals(b, count, n, scratch), count, n, order, sums);
}

// The sixteen values of a vector widened, in two halves.
inline void widenedHalves(__m512 v, __m512d& low, __m512d& high) {
  low = _mm512_maskz_cvtps_pd(kAll, lowHalf(v));
  high = _mm512_maskz_cvtps_pd(kAll, highHalf(v));
}

// The windows interleaved once; each value's weighted square joins its lane's
// sum, and the weighted difference it starts takes its place in the table
// (as weightedDifferences forms it), for the autocorrelation that follows.
void windowSumsLanes(const float* const* data, int count, int length, const float* rmsWeights,
                     const float* lpcWeights, double coefficient, int order, float* squares,
                     float* const* sums, Scratch& scratch) {
  float* table = interleavedSignals(data, count, length, scratch);
  const __m512d c = _mm512_set1_pd(coefficient);
  __m512 squareSum = _mm512_setzero_ps();
  __m512 now = _mm512_load_ps(table);
  // Each value widened once: as `next` at one k, it is `now` at the next.
  __m512d nowLow, nowHigh;
  widenedHalves(now, nowLow, nowHigh);
  for (int k = 0; k + 1 < length; ++k) {
    const __m512 next = _mm512_load_ps(table + 16 * (k + 1));
    const __m512 weighted = _mm512_mul_ps(now, _mm512_set1_ps(rmsWeights[k]));
    squareSum = _mm512_add_ps(squareSum, _mm512_mul_ps(weighted, weighted));
    __m512d nextLow, nextHigh;
    widenedHalves(next, nextLow, nextHigh);
    const __m512d w = _mm512_set1_pd(static_cast<double>(lpcWeights[k]));
    const __m512d low = _mm512_mul_pd(_mm512_sub_pd(nextLow, _mm512_mul_pd(nowLow, c)), w);
    const __m512d high = _mm512_mul_pd(_mm512_sub_pd(nextHigh, _mm512_mul_pd(nowHigh, c)), w);
    _mm256_store_ps(table + 16 * k, _mm512_maskz_cvtpd_ps(kAll, low));
    _mm256_store_ps(table + 16 * k + 8, _mm512_maskz_cvtpd_ps(kAll, high));
    now = next;
    nowLow = nextLow;
    nowHigh = nextHigh;
  }
  if (length > 0) {
    const __m512 weighted = _mm512_mul_ps(now, _mm512_set1_ps(rmsWeights[length - 1]));
    squareSum = _mm512_add_ps(squareSum, _mm512_mul_ps(weighted, weighted));
  }
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, squareSum);
  std::copy_n(lanes, count, squares);
  interleavedAutocorrelation(table, count, length - 1, order, sums);
}

// Sixteen values of each window from k0 on (zeros past `size` and for the
// windows past `count`), transposed: tile[c] holds every window's value at
// k0 + c.
void loadWindowTile(const float* data, int step, int size, int count, int k0, __m512* tile) {
  const __mmask16 inside = firstLanes(size - k0);
#pragma GCC unroll 16
  for (int f = 0; f < 16; ++f) {
    tile[f] = f < count
                  ? _mm512_maskz_loadu_ps(inside, data + static_cast<ptrdiff_t>(f) * step + k0)
                  : _mm512_setzero_ps();
  }
  transposeSixteen(tile);
}

// The windows in lanes, transposed tile by tile in each of the two passes
// (the mean, then the energy about it): one chain of sums per lane.
void windowMomentsLanes(const float* data, int step, int size, int count, float* means,
                        float* energies) {
  __m512 sums = _mm512_setzero_ps();
  for (int k0 = 0; k0 < size; k0 += 16) {
    __m512 tile[16];
    loadWindowTile(data, step, size, count, k0, tile);
    for (int c = 0; c < 16 && k0 + c < size; ++c) sums = _mm512_add_ps(sums, tile[c]);
  }
  const __m512 mean = _mm512_div_ps(sums, _mm512_set1_ps(static_cast<float>(size)));
  __m512 energy = _mm512_setzero_ps();
  for (int k0 = 0; k0 < size; k0 += 16) {
    __m512 tile[16];
    loadWindowTile(data, step, size, count, k0, tile);
    for (int c = 0; c < 16 && k0 + c < size; ++c) {
      const __m512 d = _mm512_sub_ps(tile[c], mean);
      energy = _mm512_add_ps(energy, _mm512_mul_ps(d, d));
    }
  }
  alignas(64) float lanes[16];
  _mm512_store_ps(lanes, mean);
  std::copy_n(lanes, count, means);
  _mm512_store_ps(lanes, energy);
  std::copy_n(lanes, count, energies);
}

void decimatingDots(const float* taps, int tapCount, const float* x, int length, int factor,
                    int count, Scratch& rows, float* out) {
  if (count <= 0) return;
  const int batches = (count + 63) / 64;
  const int stride =
      std::max((length + factor - 1) / factor, 64 * batches + (tapCount - 1) / factor);
  splitPhasesTransposed(x, length, factor, stride, rows);
  // Whole batches of 128 outputs, then of 64, the last one partial.
  int m0 = 0;
  for (; m0 + 128 <= count; m0 += 128) {
    decimatingBatch<8>(taps, tapCount, rows.data(), stride, factor, m0, out + m0);
  }
  for (; m0 < count; m0 += 64) {
    if (m0 + 64 <= count) {
      decimatingBatch<4>(taps, tapCount, rows.data(), stride, factor, m0, out + m0);
      continue;
    }
    alignas(64) float rest[64];
    decimatingBatch<4>(taps, tapCount, rows.data(), stride, factor, m0, rest);
    std::copy(rest, rest + (count - m0), out + m0);
  }
}

}  // namespace
}  // namespace avx512

// Entries left null are taken from the AVX set.
const KernelTable kAvx512Kernels{.lagDots = avx512::lagDots,
                                 .sevenLagDots = avx512::sevenLagDots,
                                 .autocorrelationSums = avx512::autocorrelationSums,
                                 .autocorrelationSumsPair = avx512::autocorrelationSumsPair,
                                 .autocorrelationSumsLanes = avx512::autocorrelationSumsLanes,
                                 .windowSumsLanes = avx512::windowSumsLanes,
                                 .windowMomentsLanes = avx512::windowMomentsLanes,
                                 .decimatingDots = avx512::decimatingDots,
                                 .levinsonDurbinLanes = avx512::levinsonDurbinLanes,
                                 .predictorLagSums = avx512::predictorLagSums,
                                 .predictorLagSumsLanes = avx512::predictorLagSumsLanes,
                                 .rowSums = nullptr,
                                 .windowedSquareSums = avx512::windowedSquareSums,
                                 .firstAbove = nullptr,
                                 .weightedProducts = nullptr,
                                 .weightedSquares = nullptr,
                                 .weightedDifferences = avx512::weightedDifferences,
                                 .offsetValues = nullptr};

}  // namespace mediacore::pitch

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif
