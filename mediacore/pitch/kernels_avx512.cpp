// The kernels that gain from 512-bit vectors, for processors with AVX-512;
// the others come from the AVX set. As there, only this file is compiled for
// the wider set, never for a fused multiply-add (the library is built with
// contraction off: AVX-512 has fused forms of its own).
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "mediacore/pitch/kernel_sets.h"

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx512f")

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

// Lags firstLag .. firstLag + 16 G - 1 of the autocorrelation. Each lane adds
// its terms in index order: all lanes together while every lane has terms
// left, then, lane by lane as each runs out, under a mask that leaves the
// finished lanes' sums untouched (and reads nothing past the data).
template <int G>
void autocorrelationBatch(const float* b, int n, int firstLag, float* sums) {
  constexpr int kLanes = 16 * G;
  const int shared = std::max(n - (firstLag + kLanes - 1), 0);
  __m512 acc0 = _mm512_setzero_ps(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
  const float* lagged = b + firstLag;
  int k = 0;
  for (; k < shared; ++k) {
    const __m512 bk = _mm512_set1_ps(b[k]);
    acc0 = _mm512_add_ps(acc0, _mm512_mul_ps(bk, _mm512_loadu_ps(lagged + k)));
    if constexpr (G >= 2)
      acc1 = _mm512_add_ps(acc1, _mm512_mul_ps(bk, _mm512_loadu_ps(lagged + k + 16)));
    if constexpr (G >= 3)
      acc2 = _mm512_add_ps(acc2, _mm512_mul_ps(bk, _mm512_loadu_ps(lagged + k + 32)));
    if constexpr (G >= 4)
      acc3 = _mm512_add_ps(acc3, _mm512_mul_ps(bk, _mm512_loadu_ps(lagged + k + 48)));
  }
  // Lane i of group g (lag firstLag + 16 g + i) has a term at k while
  // k + firstLag + 16 g + i < n.
  for (const int end = n - firstLag; k < end; ++k) {
    const __m512 bk = _mm512_set1_ps(b[k]);
    const int left = end - k;
    const __mmask16 m0 = firstLanes(left);
    acc0 = _mm512_mask_add_ps(acc0, m0, acc0,
                              _mm512_mul_ps(bk, _mm512_maskz_loadu_ps(m0, lagged + k)));
    if constexpr (G >= 2) {
      const __mmask16 m1 = firstLanes(left - 16);
      acc1 = _mm512_mask_add_ps(acc1, m1, acc1,
                                _mm512_mul_ps(bk, _mm512_maskz_loadu_ps(m1, lagged + k + 16)));
    }
    if constexpr (G >= 3) {
      const __mmask16 m2 = firstLanes(left - 32);
      acc2 = _mm512_mask_add_ps(acc2, m2, acc2,
                                _mm512_mul_ps(bk, _mm512_maskz_loadu_ps(m2, lagged + k + 32)));
    }
    if constexpr (G >= 4) {
      const __mmask16 m3 = firstLanes(left - 48);
      acc3 = _mm512_mask_add_ps(acc3, m3, acc3,
                                _mm512_mul_ps(bk, _mm512_maskz_loadu_ps(m3, lagged + k + 48)));
    }
  }
  _mm512_storeu_ps(sums, acc0);
  if constexpr (G >= 2) _mm512_storeu_ps(sums + 16, acc1);
  if constexpr (G >= 3) _mm512_storeu_ps(sums + 32, acc2);
  if constexpr (G >= 4) _mm512_storeu_ps(sums + 48, acc3);
}

using AutocorrelationBatch = void (*)(const float*, int, int, float*);
constexpr AutocorrelationBatch kAutocorrelationBatches[] = {
    nullptr, autocorrelationBatch<1>, autocorrelationBatch<2>, autocorrelationBatch<3>,
    autocorrelationBatch<4>};

void autocorrelationSums(const float* b, int n, int order, float* sums) {
  const int groups = (order + 1 + 15) / 16;
  const int batches = (groups + 3) / 4;
  int lag = 0;
  int left = groups;
  alignas(64) float lanes[64];
  for (int batch = batches; batch > 0; --batch) {
    const int take = (left + batch - 1) / batch;
    kAutocorrelationBatches[take](b, n, lag, lanes);
    const int useful = std::min(16 * take, order + 1 - lag);
    std::copy(lanes, lanes + useful, sums + lag);
    lag += 16 * take;
    left -= take;
  }
}

}  // namespace
}  // namespace avx512

// Entries left null are taken from the AVX set.
const KernelTable kAvx512Kernels{
    avx512::lagDots, nullptr, avx512::autocorrelationSums, nullptr, nullptr, nullptr, nullptr};

}  // namespace mediacore::pitch

#pragma GCC pop_options

#endif
