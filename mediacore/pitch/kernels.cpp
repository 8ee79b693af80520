/*
 * Computes the dot products, lag sums, Levinson-Durbin recursions and elementwise weightings of
 * the pitch code, once as plain loops and once with SSE2. The public functions at the end hold no
 * arithmetic: each asks kernels() for the active KernelTable and calls through its pointers. That
 * table is a process-wide atomic pointer, filled with the best supported set on the first call
 * unless useKernelSet() has already chosen one. The SSE2 sums put different lags, outputs or
 * signals in the lanes of a vector, not different terms of one sum, so each float sum still adds
 * its terms in the plain loop's order. Some kernels are optional: their public functions return
 * false when the active table has no entry, and the caller must then get the result another way.
 */
#include "mediacore/pitch/kernels.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "mediacore/pitch/kernel_sets.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mediacore::pitch {

// Adds strictly from left to right in float. This order is the reference for the other sets:
// splitting the loop into partial sums would round differently and break the bit equality between
// them. A size of zero or less gives 0.
float dotInOrder(const float* a, const float* b, int size) {
  float sum = 0.0f;
  for (int k = 0; k < size; ++k) sum += a[k] * b[k];
  return sum;
}

// Entry j of row p is x[j * factor + p]. With length 8, factor 3 and stride 4 the rows are x0 x3
// x6 0, then x1 x4 x7 0, then x2 x5 0 0.
void splitPhases(const float* x, int length, int factor, int stride, Scratch& rows) {
  const size_t room = static_cast<size_t>(factor) * static_cast<size_t>(stride);
  // The buffer only grows, so it can be reused between calls. Old contents do no harm because the
  // two loops below write all factor * stride entries.
  if (rows.size() < room) rows.resize(room);
  // x is read in order and each row written in order: the rows are
  // `factor` streams, x one.
  float* out = rows.data();
  // The division drops an incomplete last group, so from[p] stays inside x for every p. In the
  // example above whole is 2, and x6 and x7 are left to the second loop, which tests each index.
  const int whole = std::min(length / factor, stride);  // entries of every row from x
  for (int j = 0; j < whole; ++j) {
    const float* from = x + static_cast<ptrdiff_t>(j) * factor;
    for (int p = 0; p < factor; ++p) out[static_cast<ptrdiff_t>(p) * stride + j] = from[p];
  }
  for (int p = 0; p < factor; ++p) {
    float* row = out + static_cast<ptrdiff_t>(p) * stride;
    for (int j = whole; j < stride; ++j) {
      // Computed in 64 bits because a stride padded well past the end of x could push j * factor
      // beyond the range of int.
      const int64_t at = static_cast<int64_t>(j) * factor + p;
      row[j] = at < length ? x[at] : 0.0f;
    }
  }
}

// ---- The plain loops ----

namespace plain {
namespace {

// Reads lagged up to index size + count - 2.
void lagDots(const float* d, int size, const float* lagged, int count, float* out) {
  for (int j = 0; j < count; ++j) out[j] = dotInOrder(d, lagged + j, size);
}

// The results are packed seven to a window, so window w starts at out[7 * w]. The energy is that
// of the first lag's segment only, not one per lag.
void sevenLagDots(const float* d, int size, const float* const* lagged, int windows, float* out,
                  float* energy) {
  for (int w = 0; w < windows; ++w) {
    for (int j = 0; j < 7; ++j) out[7 * w + j] = dotInOrder(d, lagged[w] + j, size);
    energy[w] = dotInOrder(lagged[w], lagged[w], size);
  }
}

void autocorrelationSums(const float* b, int n, int order, float* sums) {
  // Lag i has n - i products. The clamp gives lags at or past n an empty sum of 0, so order may
  // exceed n.
  for (int i = 0; i <= order; ++i) sums[i] = dotInOrder(b, b + i, std::max(n - i, 0));
}

void autocorrelationSumsPair(const float* b0, const float* b1, int n, int order, float* sums0,
                             float* sums1) {
  autocorrelationSums(b0, n, order, sums0);
  autocorrelationSums(b1, n, order, sums1);
}

// Reads x in place, so the length and the scratch rows that the SSE2 form needs go unused here.
void decimatingDots(const float* taps, int tapCount, const float* x, int, int factor, int count,
                    Scratch&, float* out) {
  for (int m = 0; m < count; ++m)
    out[m] = dotInOrder(taps, x + static_cast<ptrdiff_t>(m) * factor, tapCount);
}

// Coefficient j of lane f lies at a[j * L + f], and r has the same layout. Each step i extends the
// predictor of order i - 1 by one coefficient k and updates the earlier ones. With r = 1, 0.5,
// 0.25 the first step gives k = -0.5 and e = 0.75; the second finds acc = 0.25 - 0.5 * 0.5 = 0, so
// the predictor stays at 1, -0.5. r[f] must not be zero, since the first step divides by it.
void levinsonDurbinLanes(const float* r, int order, int count, float* a, float* error) {
  constexpr int L = kAnalysisLanes;
  for (int f = 0; f < count; ++f) {
    a[f] = 1.0f;
    float e = r[f];
    for (int i = 1; i <= order; ++i) {
      float acc = r[i * L + f];
      for (int j = 1; j < i; ++j) acc += a[j * L + f] * r[(i - j) * L + f];
      const float k = -acc / e;
      // a[j] and a[i - j] from their values before the step.
      int j = 1;
      for (int m = i - 1; j < m; ++j, --m) {
        const float low = a[j * L + f], high = a[m * L + f];
        a[j * L + f] = low + k * high;
        a[m * L + f] = high + k * low;
      }
      // For even i the middle coefficient is its own partner and is not reached by the pair loop:
      // i = 4 pairs 1 with 3 and leaves j = 2 here. For odd i the indices have crossed and nothing
      // is left.
      if (j == i - j) a[j * L + f] = a[j * L + f] + k * a[j * L + f];
      a[i * L + f] = k;
      // The product is formed in double and rounded to float once. shrunkError() in the SSE2 set
      // repeats exactly these conversions, so a change here must be made there too.
      e = static_cast<float>(static_cast<double>(e) *
                             (1.0 - static_cast<double>(k) * static_cast<double>(k)));
    }
    error[f] = e;
  }
}

// Leaves out every product with a[0] and does not write sums[0]. For order 3 it yields sums[1] =
// a1 * a2 + a2 * a3, sums[2] = a1 * a3 and sums[3] = 0.
void predictorLagSums(const float* a, int order, double* sums) {
  for (int i = 1; i <= order; ++i) {
    double sum = 0.0;
    for (int k = 1; k <= order - i; ++k) sum += static_cast<double>(a[k]) * a[k + i];
    sums[i] = sum;
  }
}

// The sums of predictorLagSums() for each lane, with kAnalysisLanes values from one coefficient or
// lag to the next. Row 0 of sums is left untouched.
void predictorLagSumsLanes(const float* a, int order, int count, double* sums) {
  constexpr int L = kAnalysisLanes;
  for (int f = 0; f < count; ++f) {
    for (int i = 1; i <= order; ++i) {
      double sum = 0.0;
      for (int k = 1; k <= order - i; ++k)
        sum += static_cast<double>(a[k * L + f]) * a[(k + i) * L + f];
      sums[i * L + f] = sum;
    }
  }
}

// The stride is the distance between row starts in floats; only the first n values of each row
// enter its sum.
void rowSums(const float* rows, int stride, int count, int n, float* sums) {
  for (int r = 0; r < count; ++r) {
    const float* row = rows + static_cast<ptrdiff_t>(r) * stride;
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += row[k];
    sums[r] = sum;
  }
}

// Returns `to` when no value in the range exceeds the floor, so callers must check for that before
// using the index. The negated comparison also steps over NaN values, which a test for values[j]
// <= floor would stop at.
int firstAbove(const float* values, int from, int to, float floor) {
  int j = from;
  while (j < to && !(values[j] > floor)) ++j;
  return j;
}

void weightedProducts(const float* in, const float* w, int n, float* out) {
  for (int i = 0; i < n; ++i) out[i] = in[i] * w[i];
}

void weightedSquares(const float* in, const float* w, int n, float* out) {
  for (int i = 0; i < n; ++i) {
    const float weighted = in[i] * w[i];
    out[i] = weighted * weighted;
  }
}

// Needs n + 1 input values, because the last output reads in[n]. The whole expression is evaluated
// in double and rounded once at the end.
void weightedDifferences(const float* in, const float* w, int n, double c, float* out) {
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<float>((static_cast<double>(in[i + 1]) - static_cast<double>(in[i]) * c) *
                                static_cast<double>(w[i]));
  }
}

void offsetValues(const float* in, int n, float offset, float* out) {
  for (int i = 0; i < n; ++i) out[i] = in[i] - offset;
}

}  // namespace
}  // namespace plain

// The null entries are those whose public functions test for null; every other entry is called
// unchecked and must be set. predictorLagSumsLanes must be set here in particular, since this
// table is the fallback for sets without it.
const KernelTable kPlainKernels{.lagDots = plain::lagDots,
                                .sevenLagDots = plain::sevenLagDots,
                                .autocorrelationSums = plain::autocorrelationSums,
                                .autocorrelationSumsPair = plain::autocorrelationSumsPair,
                                .autocorrelationSumsLanes = nullptr,
                                .windowSumsLanes = nullptr,
                                .windowMomentsLanes = nullptr,
                                .decimatingDots = plain::decimatingDots,
                                .levinsonDurbinLanes = plain::levinsonDurbinLanes,
                                .predictorLagSums = plain::predictorLagSums,
                                .predictorLagSumsLanes = plain::predictorLagSumsLanes,
                                .rowSums = plain::rowSums,
                                .windowedSquareSums = nullptr,  // weightedSquares, then rowSums
                                .firstAbove = plain::firstAbove,
                                .weightedProducts = plain::weightedProducts,
                                .weightedSquares = plain::weightedSquares,
                                .weightedDifferences = plain::weightedDifferences,
                                .offsetValues = plain::offsetValues};

// ---- SSE2 ----

#if defined(__SSE2__)
namespace sse2 {
namespace {

// The loops over the lanes of a batch are unrolled so that the accumulators
// stay in registers.

// 4 * G lags at once, one SSE lane per lag.
template <int G>
void lagDotsBatch(const float* d, int size, const float* lagged, float* out) {
  // Each d[k] is multiplied with 4 * G neighbouring lagged values at once, so lane i of group g
  // gathers the sum of lag 4 * g + i in the order of k. The last load reaches lagged[size + 4 * G
  // - 2].
  __m128 acc[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) acc[g] = _mm_setzero_ps();
  for (int k = 0; k < size; ++k) {
    const __m128 dk = _mm_set1_ps(d[k]);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(dk, _mm_loadu_ps(lagged + k + 4 * g)));
    }
  }
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) _mm_storeu_ps(out + 4 * g, acc[g]);
}

// Lags firstLag .. firstLag + 4G - 1 of the autocorrelation: the lanes share
// the index range up to the longest lag's end, then each lane finishes its
// own remaining terms in order.
template <int G>
void autocorrelationBatch(const float* b, int n, int firstLag, float* sums) {
  constexpr int kLanes = 4 * G;
  // The number of terms that the longest lag of the batch has. With n = 10, firstLag = 0 and four
  // lanes it is 7: the last shared load reads b[6] to b[9], and lag 0 still lacks the terms k = 7,
  // 8 and 9. A larger bound would read past the end of b.
  const int shared = std::max(n - (firstLag + kLanes - 1), 0);
  __m128 acc[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) acc[g] = _mm_setzero_ps();
  for (int k = 0; k < shared; ++k) {
    const __m128 bk = _mm_set1_ps(b[k]);
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(bk, _mm_loadu_ps(b + k + firstLag + 4 * g)));
    }
  }
  alignas(16) float lanes[kLanes];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) _mm_store_ps(lanes + 4 * g, acc[g]);
  // Each lane continues from its own partial sum instead of adding a separately summed tail, which
  // keeps the order of dotInOrder(). Lags at or past n skip the loop and stay 0.
  for (int lane = 0; lane < kLanes; ++lane) {
    const int lag = firstLag + lane;
    float sum = lanes[lane];
    for (int k = shared; k < n - lag; ++k) sum += b[k] * b[k + lag];
    sums[lane] = sum;
  }
}

// Seven lags and the lagged energy of W windows, all sums side by side.
template <int W>
void sevenLagBatch(const float* d, int size, const float* const* lagged, float* out,
                   float* energy) {
  __m128 low[W], high[W], squares[W];
#pragma GCC unroll 8
  for (int w = 0; w < W; ++w) low[w] = high[w] = squares[w] = _mm_setzero_ps();
  for (int k = 0; k < size; ++k) {
    const __m128 dk = _mm_set1_ps(d[k]);
#pragma GCC unroll 8
    for (int w = 0; w < W; ++w) {
      const __m128 near = _mm_loadu_ps(lagged[w] + k);
      low[w] = _mm_add_ps(low[w], _mm_mul_ps(dk, near));
      // This load also covers an eighth lag that is not wanted, so lagged[w] must be readable up
      // to index size + 6, one further than the plain loop reads.
      high[w] = _mm_add_ps(high[w], _mm_mul_ps(dk, _mm_loadu_ps(lagged[w] + k + 4)));
      // Only the lowest lane counts: it holds lagged[w][k], so the energy is a scalar sum in index
      // order, as in the plain form.
      squares[w] = _mm_add_ss(squares[w], _mm_mul_ss(near, near));
    }
  }
#pragma GCC unroll 8
  for (int w = 0; w < W; ++w) {
    alignas(16) float lanes[8];
    _mm_store_ps(lanes, low[w]);
    _mm_store_ps(lanes + 4, high[w]);
    // Copies seven of the eight lanes. Storing the vectors straight into out would overwrite the
    // first value of the next window, or run past the end after the last one.
    std::copy(lanes, lanes + 7, out + 7 * w);
    energy[w] = _mm_cvtss_f32(squares[w]);
  }
}

// Sixteen outputs m0 .. m0 + 15 of decimatingDots from the phase rows.
void decimatingBatch(const float* taps, int tapCount, const float* rows, int stride, int factor,
                     int m0, float* out) {
  __m128 acc[4];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) acc[g] = _mm_setzero_ps();
  int phase = 0;
  int step = 0;  // x[m * factor + k] is entry m + step of row phase, k = step * factor + phase
  for (int k = 0; k < tapCount; ++k) {
    const __m128 tap = _mm_set1_ps(taps[k]);
    // With factor 3, tap k = 4 has phase 1 and step 1, so output m reads entry m + 1 of row 1,
    // which is x[3 * (m + 1) + 1] = x[3 * m + 4]. Sixteen neighbouring outputs therefore read
    // sixteen adjacent floats.
    const float* row = rows + static_cast<ptrdiff_t>(phase) * stride + m0 + step;
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g)
      acc[g] = _mm_add_ps(acc[g], _mm_mul_ps(tap, _mm_loadu_ps(row + 4 * g)));
    if (++phase == factor) {
      phase = 0;
      ++step;
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) _mm_storeu_ps(out + 4 * g, acc[g]);
}

// The residual energy after a step, float(double(e) * (1 - double(k)^2)).
__m128 shrunkError(__m128 e, __m128 k) {
  const __m128d one = _mm_set1_pd(1.0);
  // The conversion to double takes only the two low floats, so movehl first brings the upper two
  // down. The two halves are joined again on return.
  const __m128d kLow = _mm_cvtps_pd(k), kHigh = _mm_cvtps_pd(_mm_movehl_ps(k, k));
  const __m128d low = _mm_mul_pd(_mm_cvtps_pd(e), _mm_sub_pd(one, _mm_mul_pd(kLow, kLow)));
  const __m128d high =
      _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(e, e)), _mm_sub_pd(one, _mm_mul_pd(kHigh, kHigh)));
  return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

// The recursion of G four-lane groups side by side: every lane's steps are
// those of the plain form, and the G sums of a step are independent chains.
template <int G>
void levinsonBatch(const float* r, int order, float* a, float* error) {
  constexpr int L = kAnalysisLanes;
  // Flipping the sign bit matches the unary minus of the plain form for zeros as well; subtracting
  // from 0 would turn a positive zero into a positive instead of a negative one.
  const __m128 sign = _mm_set1_ps(-0.0f);
  __m128 e[G], k[G];
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) {
    _mm_storeu_ps(a + 4 * g, _mm_set1_ps(1.0f));
    e[g] = _mm_loadu_ps(r + 4 * g);
  }
  for (int i = 1; i <= order; ++i) {
#pragma GCC unroll 4
    // k[g] serves as the accumulator first and becomes the step's coefficient after the division
    // below.
    for (int g = 0; g < G; ++g) k[g] = _mm_loadu_ps(r + i * L + 4 * g);
    for (int j = 1; j < i; ++j) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        const __m128 term =
            _mm_mul_ps(_mm_loadu_ps(a + j * L + 4 * g), _mm_loadu_ps(r + (i - j) * L + 4 * g));
        k[g] = _mm_add_ps(k[g], term);
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) k[g] = _mm_div_ps(_mm_xor_ps(k[g], sign), e[g]);
    int j = 1;
    // Unlike the plain loop this one includes j == m, so the middle coefficient needs no separate
    // step.
    for (int m = i - 1; j <= m; ++j, --m) {
#pragma GCC unroll 4
      for (int g = 0; g < G; ++g) {
        float* low = a + j * L + 4 * g;
        float* high = a + m * L + 4 * g;
        // Both values are loaded before either store, since each update needs its partner's value
        // from before the step.
        const __m128 lowValue = _mm_loadu_ps(low), highValue = _mm_loadu_ps(high);
        _mm_storeu_ps(low, _mm_add_ps(lowValue, _mm_mul_ps(k[g], highValue)));
        // At j == m both pointers name the same coefficient, and the store above already holds
        // value + k * value.
        if (j < m) _mm_storeu_ps(high, _mm_add_ps(highValue, _mm_mul_ps(k[g], lowValue)));
      }
    }
#pragma GCC unroll 4
    for (int g = 0; g < G; ++g) {
      _mm_storeu_ps(a + i * L + 4 * g, k[g]);
      e[g] = shrunkError(e[g], k[g]);
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < G; ++g) _mm_storeu_ps(error + 4 * g, e[g]);
}

using LevinsonBatch = void (*)(const float*, int, float*, float*);
// Indexed directly by the number of four-lane groups. Entry 0 is never called, because the loop
// below only runs with at least one lane left.
constexpr LevinsonBatch kLevinsonBatches[] = {nullptr, levinsonBatch<1>, levinsonBatch<2>,
                                              levinsonBatch<3>, levinsonBatch<4>};

void levinsonDurbinLanes(const float* r, int order, int count, float* a, float* error) {
  for (int lane = 0; lane < count; lane += 16) {
    // Rounds up to whole groups and takes at most sixteen lanes per batch. With count = 5 two
    // groups run, so lanes 5 to 7 are read from r and written to a and error as well: the arrays
    // need room for count rounded up to a multiple of four. Lanes never mix, so the padding does
    // not affect the wanted results.
    const int groups = std::min((count - lane + 3) / 4, 4);
    kLevinsonBatches[groups](r + lane, order, a + lane, error + lane);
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

void lagDots(const float* d, int size, const float* lagged, int count, float* out) {
  int j = 0;
  for (; j + 16 <= count; j += 16) lagDotsBatch<4>(d, size, lagged + j, out + j);
  if (j < count) {
    // The last batch is rounded up to whole groups and goes through a local buffer, so out
    // receives exactly count values. With count = 18, two lags remain, one group computes four and
    // two are copied. The extra lags are still read, so lagged must be readable up to three floats
    // further than the plain loop needs.
    alignas(16) float rest[16];
    kLagDotsBatches[(count - j + 3) / 4](d, size, lagged + j, rest);
    std::copy(rest, rest + (count - j), out + j);
  }
}

void sevenLagDots(const float* d, int size, const float* const* lagged, int windows, float* out,
                  float* energy) {
  // Splits the windows into batches of four, then at most one of two and one of one; seven windows
  // run as 4 + 2 + 1.
  int w = 0;
  for (; w + 4 <= windows; w += 4) sevenLagBatch<4>(d, size, lagged + w, out + 7 * w, energy + w);
  if (w + 2 <= windows) {
    sevenLagBatch<2>(d, size, lagged + w, out + 7 * w, energy + w);
    w += 2;
  }
  if (w < windows) sevenLagBatch<1>(d, size, lagged + w, out + 7 * w, energy + w);
}

void autocorrelationSums(const float* b, int n, int order, float* sums) {
  // Spreads the lags evenly over as few batches of up to six groups as possible. Order 24 has 25
  // lags, hence 7 groups and 2 batches, which take 4 and 3 groups rather than 6 and 1.
  const int groups = (order + 1 + 3) / 4;
  const int batches = (groups + 5) / 6;
  int lag = 0;
  int left = groups;
  // Room for the largest batch, six groups of four lanes.
  alignas(16) float lanes[24];
  for (int batch = batches; batch > 0; --batch) {
    const int take = (left + batch - 1) / batch;
    kAutocorrelationBatches[take](b, n, lag, lanes);
    // Cuts off the lags beyond order that fill up the last group. For order 24 the second batch
    // starts at lag 16 and delivers 9 of its 12 lanes.
    const int useful = std::min(4 * take, order + 1 - lag);
    std::copy(lanes, lanes + useful, sums + lag);
    lag += 4 * take;
    left -= take;
  }
}

// Sixteen SSE registers hold no more than one signal's sums.
void autocorrelationSumsPair(const float* b0, const float* b1, int n, int order, float* sums0,
                             float* sums1) {
  autocorrelationSums(b0, n, order, sums0);
  autocorrelationSums(b1, n, order, sums1);
}

void weightedProducts(const float* in, const float* w, int n, float* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_loadu_ps(in + i), _mm_loadu_ps(w + i)));
  }
  for (; i < n; ++i) out[i] = in[i] * w[i];
}

void weightedSquares(const float* in, const float* w, int n, float* out) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 weighted = _mm_mul_ps(_mm_loadu_ps(in + i), _mm_loadu_ps(w + i));
    _mm_storeu_ps(out + i, _mm_mul_ps(weighted, weighted));
  }
  // The last zero to three values take the plain loop, which performs the same float operations
  // per element.
  plain::weightedSquares(in + i, w + i, n - i, out + i);
}

void weightedDifferences(const float* in, const float* w, int n, double c, float* out) {
  int i = 0;
  const __m128d coefficient = _mm_set1_pd(c);
  // The load at i + 1 reaches in[i + 4], which is at most in[n], so this form needs no more input
  // than the plain one.
  for (; i + 4 <= n; i += 4) {
    const __m128 now = _mm_loadu_ps(in + i);
    const __m128 next = _mm_loadu_ps(in + i + 1);
    const __m128 weights = _mm_loadu_ps(w + i);
    // Two doubles at a time: the low pair of each vector, then the high pair.
    const __m128d low =
        _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(next), _mm_mul_pd(_mm_cvtps_pd(now), coefficient)),
                   _mm_cvtps_pd(weights));
    const __m128d high =
        _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(next, next)),
                              _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(now, now)), coefficient)),
                   _mm_cvtps_pd(_mm_movehl_ps(weights, weights)));
    _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
  }
  plain::weightedDifferences(in + i, w + i, n - i, c, out + i);
}

void offsetValues(const float* in, int n, float offset, float* out) {
  int i = 0;
  const __m128 by = _mm_set1_ps(offset);
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, _mm_sub_ps(_mm_loadu_ps(in + i), by));
  for (; i < n; ++i) out[i] = in[i] - offset;
}

void decimatingDots(const float* taps, int tapCount, const float* x, int length, int factor,
                    int count, Scratch& rows, float* out) {
  if (count <= 0) return;
  const int batches = (count + 15) / 16;
  // The rows must hold all of x and also cover the reads of the last full-width batch, whose
  // highest entry is 16 * batches - 1 + (tapCount - 1) / factor. With length 100, factor 4, 9 taps
  // and 20 outputs that is the larger of 25 and 32 + 2, so 34; splitPhases() fills the surplus
  // entries with zeros. A smaller stride would let reads run into the next phase's row.
  const int stride =
      std::max((length + factor - 1) / factor, 16 * batches + (tapCount - 1) / factor);
  splitPhases(x, length, factor, stride, rows);
  for (int b = 0; b < batches; ++b) {
    const int m0 = 16 * b;
    if (m0 + 16 <= count) {
      decimatingBatch(taps, tapCount, rows.data(), stride, factor, m0, out + m0);
      continue;
    }
    // A partial batch still computes sixteen outputs, so it goes through a buffer to keep from
    // writing past out[count - 1].
    alignas(16) float rest[16];
    decimatingBatch(taps, tapCount, rows.data(), stride, factor, m0, rest);
    std::copy(rest, rest + (count - m0), out + m0);
  }
}

}  // namespace
}  // namespace sse2

// Kernels without an SSE2 form point to the plain loops, so their unchecked calls still find a
// function.
const KernelTable kSse2Kernels{.lagDots = sse2::lagDots,
                               .sevenLagDots = sse2::sevenLagDots,
                               .autocorrelationSums = sse2::autocorrelationSums,
                               .autocorrelationSumsPair = sse2::autocorrelationSumsPair,
                               .autocorrelationSumsLanes = nullptr,
                               .windowSumsLanes = nullptr,
                               .windowMomentsLanes = nullptr,
                               .decimatingDots = sse2::decimatingDots,
                               .levinsonDurbinLanes = sse2::levinsonDurbinLanes,
                               .predictorLagSums = plain::predictorLagSums,
                               .predictorLagSumsLanes = plain::predictorLagSumsLanes,
                               .rowSums = plain::rowSums,
                               .windowedSquareSums = nullptr,
                               .firstAbove = plain::firstAbove,
                               .weightedProducts = sse2::weightedProducts,
                               .weightedSquares = sse2::weightedSquares,
                               .weightedDifferences = sse2::weightedDifferences,
                               .offsetValues = sse2::offsetValues};
#endif

// ---- Choice of the set ----

namespace {

// SSE2 is settled when the program is built, while the AVX sets depend on the processor and are
// asked for at run time. A set accepted here needs its own case in tableOf(), or the plain kernels
// would run under its name.
bool processorHas(KernelSet set) {
  switch (set) {
    case KernelSet::Plain:
      return true;
    case KernelSet::Sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case KernelSet::Avx:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx");
#else
      return false;
#endif
    case KernelSet::Avx512:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx512f");
#else
      return false;
#endif
  }
  return false;
}

#if defined(__x86_64__)
// The AVX-512 kernels, completed by the AVX ones.
const KernelTable& avx512Table() {
  // Built once, on first use; later calls return the same object, so activeTable can keep pointing
  // to it.
  static const KernelTable table = [] {
    KernelTable merged = kAvx512Kernels;
    // Generic because the entries have different function pointer types.
    auto take = [](auto& entry, auto fallback) {
      if (entry == nullptr) entry = fallback;
    };
    // Lists the entries that are called without a null check. The five left out keep whatever
    // kAvx512Kernels holds, and their public functions handle null themselves. A new entry that is
    // called unchecked has to be added here.
    take(merged.lagDots, kAvxKernels.lagDots);
    take(merged.sevenLagDots, kAvxKernels.sevenLagDots);
    take(merged.autocorrelationSums, kAvxKernels.autocorrelationSums);
    take(merged.autocorrelationSumsPair, kAvxKernels.autocorrelationSumsPair);
    take(merged.decimatingDots, kAvxKernels.decimatingDots);
    take(merged.levinsonDurbinLanes, kAvxKernels.levinsonDurbinLanes);
    take(merged.predictorLagSums, kAvxKernels.predictorLagSums);
    take(merged.rowSums, kAvxKernels.rowSums);
    take(merged.firstAbove, kAvxKernels.firstAbove);
    take(merged.weightedProducts, kAvxKernels.weightedProducts);
    take(merged.weightedSquares, kAvxKernels.weightedSquares);
    take(merged.weightedDifferences, kAvxKernels.weightedDifferences);
    take(merged.offsetValues, kAvxKernels.offsetValues);
    return merged;
  }();
  return table;
}
#endif

const KernelTable& tableOf(KernelSet set) {
  switch (set) {
#if defined(__x86_64__)
    case KernelSet::Avx512:
      return avx512Table();
    case KernelSet::Avx:
      return kAvxKernels;
#endif
#if defined(__SSE2__)
    case KernelSet::Sse2:
      return kSse2Kernels;
#endif
    // Covers the plain set as well as any set that this build does not contain.
    default:
      return kPlainKernels;
  }
}

// Null until the first kernel call or a successful useKernelSet().
std::atomic<const KernelTable*> activeTable{nullptr};

const KernelTable& kernels() {
  const KernelTable* table = activeTable.load(std::memory_order_relaxed);
  // Threads that find null at the same time each work out the same best table and store the same
  // pointer, so no lock is taken.
  if (table == nullptr) {
    table = &tableOf(bestKernelSet());
    activeTable.store(table, std::memory_order_relaxed);
  }
  return *table;
}

}  // namespace

std::vector<KernelSet> availableKernelSets() {
  std::vector<KernelSet> sets;
  // The order matters: bestKernelSet() takes the last entry as the best. Plain is supported
  // everywhere, so the list is never empty and back() is valid.
  for (KernelSet set : {KernelSet::Plain, KernelSet::Sse2, KernelSet::Avx, KernelSet::Avx512}) {
    if (processorHas(set)) sets.push_back(set);
  }
  return sets;
}

KernelSet bestKernelSet() { return availableKernelSets().back(); }

void useKernelSet(KernelSet set) {
  // A set the processor lacks is ignored without notice and the current choice stays. A change
  // applies to the whole process, not just to the calling thread.
  if (processorHas(set)) activeTable.store(&tableOf(set), std::memory_order_relaxed);
}

// ---- The kernels in use ----

void lagDots(const float* d, int size, const float* lagged, int count, float* out) {
  kernels().lagDots(d, size, lagged, count, out);
}

void sevenLagDots(const float* d, int size, const float* lagged, float* out, float& energy) {
  // Passes the single pointer as an array of one window.
  kernels().sevenLagDots(d, size, &lagged, 1, out, &energy);
}

void sevenLagDots(const float* d, int size, const float* const* lagged, int windows, float* out,
                  float* energy) {
  kernels().sevenLagDots(d, size, lagged, windows, out, energy);
}

void autocorrelationSums(const float* b, int n, int order, float* sums) {
  kernels().autocorrelationSums(b, n, order, sums);
}

void autocorrelationSumsPair(const float* b0, const float* b1, int n, int order, float* sums0,
                             float* sums1) {
  kernels().autocorrelationSumsPair(b0, b1, n, order, sums0, sums1);
}

bool autocorrelationSumsLanes(const float* const* b, int count, int n, int order,
                              float* const* sums, Scratch& scratch) {
  // Fetched once, so that the null check and the call use the same table even if another thread
  // switches sets in between.
  const KernelTable& table = kernels();
  // On false nothing has been written to sums, and the caller has to compute them, for instance
  // signal by signal. The plain and SSE2 sets always end up here.
  if (table.autocorrelationSumsLanes == nullptr) return false;
  table.autocorrelationSumsLanes(b, count, n, order, sums, scratch);
  return true;
}

bool windowSumsLanes(const float* const* data, int count, int length, const float* rmsWeights,
                     const float* lpcWeights, double coefficient, int order, float* squares,
                     float* const* sums, Scratch& scratch) {
  const KernelTable& table = kernels();
  // False means that neither squares nor sums were touched.
  if (table.windowSumsLanes == nullptr) return false;
  table.windowSumsLanes(data, count, length, rmsWeights, lpcWeights, coefficient, order, squares,
                        sums, scratch);
  return true;
}

bool windowMomentsLanes(const float* data, int step, int size, int count, float* means,
                        float* energies) {
  const KernelTable& table = kernels();
  // As above, false leaves means and energies unwritten.
  if (table.windowMomentsLanes == nullptr) return false;
  table.windowMomentsLanes(data, step, size, count, means, energies);
  return true;
}

// The length should reach (count - 1) * factor + tapCount: the plain loop reads x directly that
// far, while the SSE2 form takes everything past length as zero, so a shorter one would make the
// sets differ.
void decimatingDots(const float* taps, int tapCount, const float* x, int length, int factor,
                    int count, Scratch& rows, float* out) {
  kernels().decimatingDots(taps, tapCount, x, length, factor, count, rows, out);
}

void levinsonDurbinLanes(const float* r, int order, int count, float* a, float* error) {
  kernels().levinsonDurbinLanes(r, order, count, a, error);
}

void predictorLagSums(const float* a, int order, double* sums) {
  kernels().predictorLagSums(a, order, sums);
}

void predictorLagSumsLanes(const float* a, int order, int count, double* sums) {
  const KernelTable& table = kernels();
  // This kernel has no false return; a set without it uses the plain loops, so callers get their
  // sums in every case.
  const KernelTable& withLanes = table.predictorLagSumsLanes != nullptr ? table : kPlainKernels;
  withLanes.predictorLagSumsLanes(a, order, count, sums);
}

bool windowedSquareSums(const float* const* data, int count, const float* w, int n, float* sums) {
  const KernelTable& table = kernels();
  // On false the caller gets the same sums from weightedSquares() followed by rowSums().
  if (table.windowedSquareSums == nullptr) return false;
  table.windowedSquareSums(data, count, w, n, sums);
  return true;
}

void rowSums(const float* rows, int stride, int count, int n, float* sums) {
  kernels().rowSums(rows, stride, count, n, sums);
}

int firstAbove(const float* values, int from, int to, float floor) {
  return kernels().firstAbove(values, from, to, floor);
}

void weightedProducts(const float* in, const float* w, int n, float* out) {
  kernels().weightedProducts(in, w, n, out);
}

void weightedSquares(const float* in, const float* w, int n, float* out) {
  kernels().weightedSquares(in, w, n, out);
}

void weightedDifferences(const float* in, const float* w, int n, double c, float* out) {
  kernels().weightedDifferences(in, w, n, c, out);
}

void offsetValues(const float* in, int n, float offset, float* out) {
  kernels().offsetValues(in, n, offset, out);
}

}  // namespace mediacore::pitch
