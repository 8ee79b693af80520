// The kernels of kernels.h once per instruction set; kernels.cpp picks one
// set at run time. Each set keeps every sum in index order, so all sets give
// the same bits.
#pragma once

#include <vector>

#include "mediacore/pitch/kernels.h"

namespace mediacore::pitch {

struct KernelTable {
  void (*lagDots)(const float* d, int size, const float* lagged, int count, float* out);
  void (*sevenLagDots)(const float* d, int size, const float* const* lagged, int windows,
                       float* out, float* energy);
  void (*autocorrelationSums)(const float* b, int n, int order, float* sums);
  void (*autocorrelationSumsPair)(const float* b0, const float* b1, int n, int order, float* sums0,
                                  float* sums1);
  void (*autocorrelationSumsLanes)(const float* const* b, int count, int n, int order,
                                   float* const* sums, Scratch& scratch);
  void (*windowSumsLanes)(const float* const* data, int count, int length, const float* rmsWeights,
                          const float* lpcWeights, double coefficient, int order, float* squares,
                          float* const* sums, Scratch& scratch);
  void (*windowMomentsLanes)(const float* data, int step, int size, int count, float* means,
                             float* energies);
  void (*decimatingDots)(const float* taps, int tapCount, const float* x, int length, int factor,
                         int count, Scratch& rows, float* out);
  void (*levinsonDurbinLanes)(const float* r, int order, int count, float* a, float* error);
  void (*predictorLagSums)(const float* a, int order, double* sums);
  void (*predictorLagSumsLanes)(const float* a, int order, int count, double* sums);
  void (*rowSums)(const float* rows, int stride, int count, int n, float* sums);
  void (*windowedSquareSums)(const float* const* data, int count, const float* w, int n,
                             float* sums);
  int (*firstAbove)(const float* values, int from, int to, float floor);
  void (*weightedProducts)(const float* in, const float* w, int n, float* out);
  void (*weightedSquares)(const float* in, const float* w, int n, float* out);
  void (*weightedDifferences)(const float* in, const float* w, int n, double c, float* out);
  void (*offsetValues)(const float* in, int n, float offset, float* out);
};

extern const KernelTable kPlainKernels;
#if defined(__SSE2__)
extern const KernelTable kSse2Kernels;
#endif
#if defined(__x86_64__)
extern const KernelTable kAvxKernels;
// Null entries: the AVX kernel.
extern const KernelTable kAvx512Kernels;
#endif

// The decimation phases of x (`factor` rows of `stride` values, zeros past
// `length`), so that neighbouring outputs read neighbouring values.
void splitPhases(const float* x, int length, int factor, int stride, Scratch& rows);

}  // namespace mediacore::pitch
