// The vectorised inner products must give the very bits of the plain in-order
// sums, on the signals the tracker sees: any difference would move a
// correlation peak or an LPC error and so change the track.
#include "mediacore/pitch/kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mediacore/pitch/tracker.h"
#include "signals.h"

namespace mediacore::pitch {
namespace {

struct Source {
  const char* name;
  std::vector<float> samples;
};

std::vector<float> toFloat(const std::vector<int16_t>& pcm) {
  return std::vector<float>(pcm.begin(), pcm.end());
}

// Real takes, and the same takes with their mean removed and Hanning
// weighted as the correlation and LPC passes prepare them.
std::vector<Source> sources() {
  pitch_test::Voice glide;
  glide.startHz = 90.0;
  glide.endHz = 380.0;
  glide.seconds = 0.5;
  glide.snrDb = 20.0;
  std::vector<Source> all = {
      {"speech-like", toFloat(pitch_test::speechLike(0.5, 16000))},
      {"noisy glide", toFloat(pitch_test::voicedTake(glide, 16000))},
      {"white noise", toFloat(pitch_test::whiteNoise(0.5, 16000, 3000.0, 5))},
      {"speech-like 44.1 kHz", toFloat(pitch_test::speechLike(0.5, 44100))},
  };
  HanningCache cache;
  const size_t originals = all.size();
  for (size_t s = 0; s < originals; ++s) {
    const std::vector<float>& x = all[s].samples;
    std::vector<float> weighted(x.size() - 1);
    applyHanning(cache, x.data(), weighted.data(), static_cast<int>(weighted.size()), 0.4);
    all.push_back({"weighted", weighted});
  }
  return all;
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Every instruction set the processor offers, each in turn.
class Kernels : public testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { useKernelSet(GetParam()); }
  void TearDown() override { useKernelSet(bestKernelSet()); }
};

TEST_P(Kernels, LagDotsMatchTheInOrderSums) {
  for (const Source& source : sources()) {
    const float* x = source.samples.data();
    // Every remainder of the four- and eight-lane groups, reference sizes of
    // the coarse and fine passes at the supported rates.
    for (int size : {1, 16, 61, 120, 331}) {
      for (int count : {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17, 31, 32, 33, 37, 255}) {
        for (int at : {0, 777, 3001}) {
          const float* d = x + at;
          const float* lagged = d + 13;
          std::vector<float> out(static_cast<size_t>(count), -1.0f);
          lagDots(d, size, lagged, count, out.data());
          for (int j = 0; j < count; ++j) {
            const float expected = dotInOrder(d, lagged + j, size);
            ASSERT_TRUE(sameBits(out[static_cast<size_t>(j)], expected))
                << source.name << " size " << size << " count " << count << " lag " << j;
          }
        }
      }
    }
  }
}

TEST_P(Kernels, SevenLagDotsAndTheLaggedEnergyMatchTheInOrderSums) {
  for (const Source& source : sources()) {
    for (int size : {1, 120, 331}) {
      for (int at = 0; at + size + 300 < static_cast<int>(source.samples.size()); at += 613) {
        const float* d = source.samples.data() + at;
        const float* lagged = d + 97;
        float out[7];
        float energy = -1.0f;
        sevenLagDots(d, size, lagged, out, energy);
        for (int j = 0; j < 7; ++j) {
          ASSERT_TRUE(sameBits(out[j], dotInOrder(d, lagged + j, size)))
              << source.name << " at " << at << " lag " << j;
        }
        ASSERT_TRUE(sameBits(energy, dotInOrder(lagged, lagged, size))) << source.name;
      }
    }
  }
}

// Windows are summed several at a time, in pairs or one per lane: every
// count up to a frame's worth of neighbourhoods, each window at its own place.
TEST_P(Kernels, SevenLagDotsOfManyWindowsMatchTheInOrderSums) {
  for (const Source& source : sources()) {
    for (int size : {1, 120, 331}) {
      for (int windows = 1; windows <= 20; ++windows) {
        // The last window ends where its buffer does, so that a read past
        // its seven lags' reach is caught under the address sanitizer.
        auto offset = [](int w) { return 13 + 37 * w + (w * w) % 11; };
        const auto from = source.samples.begin() + 61 * windows;
        const std::vector<float> room(from, from + offset(windows - 1) + size + 7);
        const float* d = room.data();
        std::vector<const float*> lagged;
        for (int w = 0; w < windows; ++w) lagged.push_back(d + offset(w));
        std::vector<float> out(7 * static_cast<size_t>(windows), -1.0f);
        std::vector<float> energy(static_cast<size_t>(windows), -1.0f);
        sevenLagDots(d, size, lagged.data(), windows, out.data(), energy.data());
        for (int w = 0; w < windows; ++w) {
          const float* at = lagged[static_cast<size_t>(w)];
          for (int j = 0; j < 7; ++j) {
            ASSERT_TRUE(sameBits(out[static_cast<size_t>(7 * w + j)], dotInOrder(d, at + j, size)))
                << source.name << " size " << size << " window " << w << " of " << windows
                << " lag " << j;
          }
          ASSERT_TRUE(sameBits(energy[static_cast<size_t>(w)], dotInOrder(at, at, size)))
              << source.name << " size " << size << " window " << w << " of " << windows;
        }
      }
    }
  }
}

TEST_P(Kernels, AutocorrelationSumsMatchTheInOrderSums) {
  for (const Source& source : sources()) {
    // LPC orders of 8 to 48 kHz and the cap, over an analysis window (one
    // short of it, as the analysis passes), and lengths shorter than the order.
    for (int order : {0, 3, 10, 18, 24, 50, 100}) {
      for (int n : {479, 1322, 7, 60}) {
        std::vector<float> sums(static_cast<size_t>(order) + 1, -1.0f);
        const float* b = source.samples.data() + 1000;
        autocorrelationSums(b, n, order, sums.data());
        // And side by side with another signal of the same length.
        const float* other = source.samples.data() + 1333;
        std::vector<float> pair(sums.size(), -1.0f), otherPair(sums.size(), -1.0f);
        autocorrelationSumsPair(b, other, n, order, pair.data(), otherPair.data());
        for (int i = 0; i <= order; ++i) {
          const float expected = dotInOrder(b, b + i, std::max(n - i, 0));
          const auto at = static_cast<size_t>(i);
          ASSERT_TRUE(sameBits(sums[at], expected))
              << source.name << " order " << order << " n " << n << " lag " << i;
          ASSERT_TRUE(sameBits(pair[at], expected)) << source.name << " pair, lag " << i;
          ASSERT_TRUE(sameBits(otherPair[at], dotInOrder(other, other + i, std::max(n - i, 0))))
              << source.name << " pair's second, lag " << i;
        }
      }
    }
  }
}

// Signals at their own offsets, so that no two share an alignment; every
// count of lanes, and lengths that end inside a tile of sixteen.
TEST_P(Kernels, AutocorrelationSumsInLanesMatchTheInOrderSums) {
  for (const Source& source : sources()) {
    for (int order : {0, 7, 10, 18, 24, 34, 46, 100}) {
      for (int n : {1322, 479, 33, 7}) {
        for (int count = 1; count <= kAutocorrelationLanes; ++count) {
          std::vector<const float*> signals;
          std::vector<std::vector<float>> sums;
          for (int f = 0; f < count; ++f) {
            signals.push_back(source.samples.data() + 441 * f + f % 3);
            sums.emplace_back(static_cast<size_t>(order) + 1, -1.0f);
          }
          std::vector<float*> out;
          for (auto& s : sums) out.push_back(s.data());
          Scratch scratch;
          if (!autocorrelationSumsLanes(signals.data(), count, n, order, out.data(), scratch)) {
            GTEST_SKIP() << "this kernel set has no form in lanes";
          }
          for (int f = 0; f < count; ++f) {
            const float* b = signals[static_cast<size_t>(f)];
            for (int i = 0; i <= order; ++i) {
              ASSERT_TRUE(sameBits(sums[static_cast<size_t>(f)][static_cast<size_t>(i)],
                                   dotInOrder(b, b + i, std::max(n - i, 0))))
                  << source.name << " order " << order << " n " << n << " signal " << f << " of "
                  << count << ", lag " << i;
            }
          }
        }
      }
    }
  }
}

TEST_P(Kernels, ElementWiseStepsMatchThePlainLoops) {
  HanningCache cache;
  for (const Source& source : sources()) {
    const float* x = source.samples.data() + 500;
    for (int n : {1, 3, 4, 7, 119, 479, 480, 1322}) {
      const float* w = hanningTable(cache, n);
      std::vector<float> products(static_cast<size_t>(n)), differences(static_cast<size_t>(n)),
          offsets(static_cast<size_t>(n)), squares(static_cast<size_t>(n));
      weightedProducts(x, w, n, products.data());
      weightedSquares(x, w, n, squares.data());
      weightedDifferences(x, w, n, 0.4, differences.data());
      offsetValues(x, n, 17.37f, offsets.data());
      for (int i = 0; i < n; ++i) {
        const auto k = static_cast<size_t>(i);
        ASSERT_TRUE(sameBits(products[k], x[i] * w[i])) << source.name << " n " << n << " " << i;
        const float weighted = x[i] * w[i];
        ASSERT_TRUE(sameBits(squares[k], weighted * weighted)) << source.name << " n " << n;
        const auto difference =
            static_cast<float>((static_cast<double>(x[i + 1]) - static_cast<double>(x[i]) * 0.4) *
                               static_cast<double>(w[i]));
        ASSERT_TRUE(sameBits(differences[k], difference)) << source.name << " n " << n << " " << i;
        ASSERT_TRUE(sameBits(offsets[k], x[i] - 17.37f)) << source.name << " n " << n << " " << i;
      }
    }
  }
}

TEST_P(Kernels, RowSumsMatchTheInOrderSums) {
  for (const Source& source : sources()) {
    // Rows overlapping in the source, as the frames' windows do; groups of
    // eight rows and the rest, lengths around the eight-value blocks.
    for (int count : {1, 5, 8, 9, 18}) {
      for (int n : {1, 7, 8, 9, 479, 1323}) {
        const int stride = 331;
        std::vector<float> sums(static_cast<size_t>(count), -1.0f);
        rowSums(source.samples.data(), stride, count, n, sums.data());
        for (int r = 0; r < count; ++r) {
          const float* row = source.samples.data() + r * stride;
          float expected = 0.0f;
          for (int k = 0; k < n; ++k) expected += row[k];
          ASSERT_TRUE(sameBits(sums[static_cast<size_t>(r)], expected))
              << source.name << " count " << count << " n " << n << " row " << r;
        }
      }
    }
  }
}

TEST_P(Kernels, FirstAboveFindsTheFirstValueOverTheFloor) {
  // A zero correlation with one value above the floor at every position of
  // the eight-value blocks and the tail, one equal to the floor before it
  // (not above), and a NaN (above nothing).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int length : {1, 7, 8, 9, 31, 267}) {
    for (int at = 0; at < length; ++at) {
      for (int from : {0, 1, 5}) {
        if (from > length) continue;
        std::vector<float> v(static_cast<size_t>(length), 0.0f);
        v[static_cast<size_t>(at)] = 0.5f;
        if (at > 0) v[static_cast<size_t>(at - 1)] = 0.25f;
        if (at > 1) v[static_cast<size_t>(at - 2)] = nan;
        const int expected = at >= from ? at : length;
        EXPECT_EQ(firstAbove(v.data(), from, length, 0.25f), expected)
            << "length " << length << " at " << at << " from " << from;
      }
    }
  }
  // Below a negative floor every zero is above it; an empty range has none.
  const std::vector<float> zeros(20, 0.0f);
  EXPECT_EQ(firstAbove(zeros.data(), 3, 20, -0.1f), 3);
  EXPECT_EQ(firstAbove(zeros.data(), 12, 12, -0.1f), 12);
  EXPECT_EQ(firstAbove(zeros.data(), 0, 20, 0.0f), 20);
}

// The windowed RMS sums of a run of frames in one pass, where a kernel set
// has that form: every frame count of a run, window lengths of 8 to 48 kHz
// and every remainder of sixteen.
TEST_P(Kernels, WindowedSquareSumsMatchTheInOrderSums) {
  HanningCache cache;
  for (const Source& source : sources()) {
    for (int n : {1, 15, 16, 17, 240, 480, 1323}) {
      const float* w = hanningTable(cache, n);
      for (int count = 1; count <= kAnalysisLanes; ++count) {
        std::vector<const float*> data;
        for (int f = 0; f < count; ++f) data.push_back(source.samples.data() + 37 * f + f % 5);
        std::vector<float> sums(static_cast<size_t>(count), -1.0f);
        if (!windowedSquareSums(data.data(), count, w, n, sums.data())) {
          GTEST_SKIP() << "this kernel set has no one-pass form";
        }
        for (int f = 0; f < count; ++f) {
          float expected = 0.0f;
          for (int k = 0; k < n; ++k) {
            const float weighted = data[static_cast<size_t>(f)][k] * w[k];
            expected += weighted * weighted;
          }
          ASSERT_TRUE(sameBits(sums[static_cast<size_t>(f)], expected))
              << source.name << " n " << n << " frame " << f << " of " << count;
        }
      }
    }
  }
}

TEST_P(Kernels, DecimatingDotsMatchTheInOrderSums) {
  for (const Source& source : sources()) {
    const float* x = source.samples.data() + 200;
    // Factors and tap counts of 8 to 48 kHz; every remainder of the output
    // batches.
    for (int factor : {2, 4, 5, 8, 22}) {
      for (int taps : {41, 81, 221}) {
        for (int count : {1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 70, 127, 128, 130, 200, 389}) {
          const int length = (count - 1) * factor + taps + factor;
          // The longest cases only fit the 44.1-kHz takes.
          if (200 + static_cast<size_t>(length) > source.samples.size()) continue;
          Scratch rows;
          std::vector<float> out(static_cast<size_t>(count), -1.0f);
          decimatingDots(x + 3000, taps, x, length, factor, count, rows, out.data());
          for (int m = 0; m < count; ++m) {
            const float expected = dotInOrder(x + 3000, x + m * factor, taps);
            ASSERT_TRUE(sameBits(out[static_cast<size_t>(m)], expected))
                << source.name << " factor " << factor << " taps " << taps << " output " << m;
          }
        }
      }
    }
  }
}

// Same bits, or both not a number (a degenerate recursion divides by a zero
// error; which NaN comes out is not part of the contract).
bool sameValue(float a, float b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

// Stabilised autocorrelations of real windows, a silent window and one whose
// recursion breaks down (every lag equal to the energy).
std::vector<std::vector<float>> autocorrelations(int order) {
  std::vector<std::vector<float>> all;
  StabilityState s;
  for (const Source& source : sources()) {
    for (int at = 0; at + 1400 < static_cast<int>(source.samples.size()); at += 1733) {
      LpcResult result;
      lpcAnalysis(s, order, 30.0, 1322, source.samples.data() + at, result);
      all.emplace_back(result.autocorrelation.begin(), result.autocorrelation.begin() + order + 1);
    }
  }
  std::vector<float> silent(static_cast<size_t>(order) + 1, 0.0f);
  silent[0] = 1.0f;
  all.push_back(silent);
  all.emplace_back(static_cast<size_t>(order) + 1, 1.0f);
  return all;
}

TEST_P(Kernels, LevinsonLanesMatchTheRecursionOfEachAnalysis) {
  for (int order : {1, 2, 10, 18, 46, 100}) {
    const std::vector<std::vector<float>> inputs = autocorrelations(order);
    // Part of a vector group, whole groups, and the remainders past them.
    for (int count : {1, 3, 4, 8, 13, 16, 17, 25, kAnalysisLanes}) {
      const size_t rows = static_cast<size_t>(order) + 1;
      std::vector<float> r(rows * kAnalysisLanes), a(rows * kAnalysisLanes, -1.0f);
      for (int f = 0; f < kAnalysisLanes; ++f) {
        const std::vector<float>& in = inputs[static_cast<size_t>(f) % inputs.size()];
        for (size_t i = 0; i < rows; ++i) r[i * kAnalysisLanes + static_cast<size_t>(f)] = in[i];
      }
      float error[kAnalysisLanes];
      levinsonDurbinLanes(r.data(), order, count, a.data(), error);
      for (int f = 0; f < count; ++f) {
        const std::vector<float>& in = inputs[static_cast<size_t>(f) % inputs.size()];
        float alone[101];
        float aloneError = 0.0f;
        levinsonDurbin(in.data(), order, alone, aloneError);
        ASSERT_TRUE(sameValue(error[f], aloneError)) << "order " << order << " lane " << f;
        for (size_t i = 0; i < rows; ++i) {
          ASSERT_TRUE(sameValue(a[i * kAnalysisLanes + static_cast<size_t>(f)], alone[i]))
              << "order " << order << " count " << count << " lane " << f << " coefficient " << i;
        }
      }
    }
  }
}

TEST_P(Kernels, PredictorLagSumsMatchTheInOrderSums) {
  std::vector<float> predictor(101);
  for (int order : {1, 2, 3, 5, 17, 18, 46, 99, 100}) {
    for (const std::vector<float>& r : autocorrelations(order)) {
      float error = 0.0f;
      levinsonDurbin(r.data(), order, predictor.data(), error);
      std::vector<double> sums(static_cast<size_t>(order) + 1, -1.0);
      predictorLagSums(predictor.data(), order, sums.data());
      for (int i = 1; i <= order; ++i) {
        double expected = 0.0;
        for (int k = 1; k <= order - i; ++k) {
          expected += static_cast<double>(predictor[static_cast<size_t>(k)]) *
                      predictor[static_cast<size_t>(k + i)];
        }
        const double got = sums[static_cast<size_t>(i)];
        ASSERT_TRUE(std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(expected) ||
                    (std::isnan(got) && std::isnan(expected)))
            << "order " << order << " lag " << i;
      }
    }
  }
}

std::string setName(const testing::TestParamInfo<KernelSet>& info) {
  constexpr const char* kNames[] = {"Plain", "Sse2", "Avx", "Avx512"};
  return kNames[static_cast<int>(info.param)];
}

// The predictors of real and degenerate windows side by side, every count of
// lanes: each lane's sums are those of its predictor alone.
TEST_P(Kernels, PredictorLagSumsInLanesMatchThoseOfEachPredictor) {
  constexpr int L = kAnalysisLanes;
  for (int order : {1, 10, 18, 46, 100}) {
    std::vector<std::vector<float>> predictors;
    for (const std::vector<float>& r : autocorrelations(order)) {
      std::vector<float> a(101);
      float error = 0.0f;
      levinsonDurbin(r.data(), order, a.data(), error);
      predictors.push_back(a);
    }
    std::vector<float> table(static_cast<size_t>(order + 1) * L);
    for (int f = 0; f < L; ++f) {
      const std::vector<float>& a = predictors[static_cast<size_t>(f) % predictors.size()];
      for (int k = 0; k <= order; ++k)
        table[static_cast<size_t>(k * L + f)] = a[static_cast<size_t>(k)];
    }
    for (int count : {1, 7, 8, 9, 18, 32}) {
      std::vector<double> sums(table.size(), -1.0);
      predictorLagSumsLanes(table.data(), order, count, sums.data());
      for (int f = 0; f < count; ++f) {
        std::vector<double> expected(static_cast<size_t>(order) + 1);
        predictorLagSums(predictors[static_cast<size_t>(f) % predictors.size()].data(), order,
                         expected.data());
        for (int i = 1; i <= order; ++i) {
          const double got = sums[static_cast<size_t>(i * L + f)];
          const double want = expected[static_cast<size_t>(i)];
          ASSERT_TRUE(std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want) ||
                      (std::isnan(got) && std::isnan(want)))
              << "order " << order << " count " << count << " lane " << f << " lag " << i;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, Kernels, testing::ValuesIn(availableKernelSets()), setName);

}  // namespace
}  // namespace mediacore::pitch
