// Decoding a take into the channel buffers, reported as seconds of 16-kHz
// audio decoded per second of wall time; and the probe alone.
#include <benchmark/benchmark.h>

#include "bench/codec/take_file.h"
#include "mediacore/codec/media_decoder.h"
#include "mediacore/session/session_ops.h"

using namespace mediacore;

namespace {

// A session probed on a take of `ms`, with its buffers allocated.
struct ProbedTake {
  MediaSession session;
  bool ok = false;

  ProbedTake(const char16_t* name, uint32_t ms) {
    std::u16string path = bench_support::WriteTake(name, ms);
    CopyText(session.fileName, path.c_str());
    ok = !path.empty() && SUCCEEDED(ProbeMediaFile(session)) &&
         SUCCEEDED(AllocateChannelBuffers(session, session.durationMs));
  }
  ~ProbedTake() { FreeChannelBuffers(session); }
};

void BM_DecodeToBuffers(benchmark::State& state) {
  const auto ms = static_cast<uint32_t>(state.range(0));
  ProbedTake take(u"bench_decode.asf", ms);
  if (!take.ok) {
    state.SkipWithError("cannot write or probe the take");
    return;
  }
  for (auto _ : state) {
    if (FAILED(DecodeToBuffers(take.session))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(take.session.channelBuffers[0][ms]);
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(ms / 1000.0, benchmark::Counter::kIsIterationInvariantRate);
  state.SetBytesProcessed(int64_t(state.iterations()) * SampleCount(ms, 16000) * 2);
}
BENCHMARK(BM_DecodeToBuffers)->Arg(3000)->Arg(30000)->Unit(benchmark::kMicrosecond);

void BM_ProbeMediaFile(benchmark::State& state) {
  ProbedTake take(u"bench_probe.asf", 3000);
  if (!take.ok) {
    state.SkipWithError("cannot write or probe the take");
    return;
  }
  for (auto _ : state) {
    if (FAILED(ProbeMediaFile(take.session))) state.SkipWithError("probe failed");
  }
}
BENCHMARK(BM_ProbeMediaFile)->Unit(benchmark::kMicrosecond);

}  // namespace
