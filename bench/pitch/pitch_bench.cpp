// trackPitch cost per second of speech-like audio; the real-time factor
// counter is seconds of audio tracked per second of CPU.
#include <benchmark/benchmark.h>

#include <vector>

#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/pitch.h"
#include "plot_settings.h"
#include "signals.h"

namespace {

void trackSpeech(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const double seconds = static_cast<double>(state.range(1));
  const auto set = state.range(2) < 0 ? mediacore::pitch::bestKernelSet()
                                      : static_cast<mediacore::pitch::KernelSet>(state.range(2));
  mediacore::pitch::useKernelSet(set);
  if (mediacore::pitch::bestKernelSet() < set) {
    state.SkipWithError("the processor lacks this kernel set");
    return;
  }
  const std::vector<int16_t> samples = pitch_test::speechLike(seconds, rate);
  mediacore::PitchRequest request = pitch_test::plotRequest(samples, rate);
  for (auto _ : state) {
    if (mediacore::trackPitch(request) != 1) {
      state.SkipWithError("trackPitch failed");
      break;
    }
    benchmark::DoNotOptimize(request.f0Hz);
    mediacore::releasePitchOutputs(request);
  }
  state.counters["realtime_x"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["ms_per_audio_s"] = benchmark::Counter(
      seconds * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  mediacore::pitch::useKernelSet(mediacore::pitch::bestKernelSet());
}

// The last argument is the kernel set: -1 the one the tracker picks, 0 plain,
// 1 SSE2, 2 AVX, 3 AVX-512.
BENCHMARK(trackSpeech)
    ->ArgNames({"rate", "seconds", "kernels"})
    ->ArgsProduct({{16000, 44100}, {1, 10, 60}, {-1}})
    ->ArgsProduct({{16000, 44100}, {10}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
