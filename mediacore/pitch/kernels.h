// Inner products and element-wise steps of the tracker's hot loops. Every sum
// is formed in single precision strictly in index order, exactly as a plain
// loop would; the speed comes only from running independent sums (and
// independent elements) side by side, so the results are bit-identical to
// the scalar forms.
#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace mediacore::pitch {

// An allocator whose growth leaves new values uninitialised: large scratch
// that is always written before it is read then costs no zeroing per call.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Grow-only scratch of the kernels: `resize` leaves the new room as it finds it.
using Scratch = std::vector<float, UninitialisedAllocator<float>>;

// The scalar form every kernel reproduces: sum over k < size of a[k] * b[k],
// in single precision and index order.
float dotInOrder(const float* a, const float* b, int size);

// out[j] = sum over k < size of d[k] * lagged[j + k], for j < count.
// Reads lagged[0 .. roundUp(count, 4) + size - 2]: the caller provides that
// much readable memory.
void lagDots(const float* d, int size, const float* lagged, int count, float* out);

// As lagDots for seven lags, and energy = sum over k < size of lagged[k]^2.
// Reads lagged[0 .. size + 6].
void sevenLagDots(const float* d, int size, const float* lagged, float* out, float& energy);
// The same for `windows` lagged windows at once (several run side by side):
// out[7 w + j] and energy[w] for window w.
void sevenLagDots(const float* d, int size, const float* const* lagged, int windows, float* out,
                  float* energy);

// sums[i] = sum over k < n - i of b[k] * b[k + i], for i = 0 .. order.
void autocorrelationSums(const float* b, int n, int order, float* sums);
// The same for two signals of one length at once (side by side where the
// vector unit has room for both).
void autocorrelationSumsPair(const float* b0, const float* b1, int n, int order, float* sums0,
                             float* sums1);
// The same for `count` signals of one length at once (count <=
// kAutocorrelationLanes), one signal in each lane of the vectors, so that the
// lagged values are whole aligned vectors. `scratch` is grow-only room for
// the signals interleaved. Returns false, doing nothing, where the kernel set
// has no such form.
constexpr int kAutocorrelationLanes = 16;
bool autocorrelationSumsLanes(const float* const* b, int count, int n, int order,
                              float* const* sums, Scratch& scratch);

// Both sums of a window's analysis for `count` windows of `length` values
// (count <= kAutocorrelationLanes), one window per lane: squares[f] as
// windowedSquareSums with rmsWeights (length of them), and sums[f] the
// autocorrelationSums to `order` of the window's weighted differences
// (weightedDifferences with lpcWeights and `coefficient`, length - 1 of
// them). Each window is read once for both. Returns false, doing nothing,
// where the kernel set has no such form.
bool windowSumsLanes(const float* const* data, int count, int length, const float* rmsWeights,
                     const float* lpcWeights, double coefficient, int order, float* squares,
                     float* const* sums, Scratch& scratch);

// For `count` windows of `size` values starting `step` apart (count <=
// kAutocorrelationLanes), one per lane: means[f] = (sum over k of x[k]) /
// size and energies[f] = sum over k of (x[k] - means[f])^2, each sum in
// single precision and k order. Returns false, doing nothing, where the
// kernel set has no such form.
bool windowMomentsLanes(const float* data, int step, int size, int count, float* means,
                        float* energies);

// Analyses run side by side in lanes: a lane table holds value i of the
// analysis in lane f at [i * kAnalysisLanes + f].
constexpr int kAnalysisLanes = 32;

// The Levinson-Durbin recursion (as levinsonDurbin) of the analyses in the
// first `count` lanes (count <= kAnalysisLanes): autocorrelations r and
// predictors a are lane tables of order + 1 rows, error[f] the residual
// energy of lane f. Lanes up to the vector width past `count` are computed
// as well: the caller fills them with a harmless autocorrelation.
void levinsonDurbinLanes(const float* r, int order, int count, float* a, float* error);

// sums[i] = sum over k = 1 .. order - i of double(a[k]) * double(a[k + i]),
// in double precision and k order, for i = 1 .. order (sums[order] = 0).
void predictorLagSums(const float* a, int order, double* sums);
// predictorLagSums of the predictors in the first `count` lanes of the lane
// table `a` (order + 1 rows): sums is a lane table too, row i the sums at lag
// i (rows 1 .. order; row order is zero).
void predictorLagSumsLanes(const float* a, int order, int count, double* sums);

// sums[r] = sum over k < n of rows[r * stride + k], in single precision and
// k order, for r < count.
void rowSums(const float* rows, int stride, int count, int n, float* sums);

// sums[f] = sum over k < n of (data[f][k] * w[k])^2, each product rounded to
// single precision and the sum in k order, for f < count (count <=
// kAnalysisLanes), in one pass. Returns false, doing nothing, where the
// kernel set has no such form: weightedSquares and rowSums give the same.
bool windowedSquareSums(const float* const* data, int count, const float* w, int n, float* sums);

// The first j in [from, to) with values[j] > floor, or `to` when there is
// none (a NaN is above nothing).
int firstAbove(const float* values, int from, int to, float floor);

// out[m] = sum over k < tapCount of taps[k] * x[m * factor + k], for m < count:
// a filter evaluated at every factor-th position, each sum in tap order. x
// holds `length` values, at least (count - 1) * factor + tapCount. `rows` is
// grow-only scratch for x split into its factor phases, so that neighbouring
// outputs read neighbouring values.
void decimatingDots(const float* taps, int tapCount, const float* x, int length, int factor,
                    int count, Scratch& rows, float* out);

// The instruction sets the kernels come in. The best one the processor offers
// is used; every set gives the same bits.
enum class KernelSet { Plain, Sse2, Avx, Avx512 };
std::vector<KernelSet> availableKernelSets();
KernelSet bestKernelSet();
// Makes `set` the one in use (tests compare the sets); a set the processor
// lacks is ignored.
void useKernelSet(KernelSet set);

// Element-wise steps, vectorised with the same operations in the same
// precision as the plain loops:
// out[i] = in[i] * w[i] (single precision), for i < n.
void weightedProducts(const float* in, const float* w, int n, float* out);
// out[i] = (in[i] * w[i])^2 (single precision, the product rounded first),
// for i < n.
void weightedSquares(const float* in, const float* w, int n, float* out);
// out[i] = float((double(in[i + 1]) - double(in[i]) * c) * double(w[i])), for
// i < n; reads in[0 .. n].
void weightedDifferences(const float* in, const float* w, int n, double c, float* out);
// out[i] = in[i] - offset (single precision), for i < n.
void offsetValues(const float* in, int n, float offset, float* out);

}  // namespace mediacore::pitch
