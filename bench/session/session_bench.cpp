// The whole playback graph of a 3-s take (probe, decode, render, Loaded), as
// each take and model word pays it: with no sound server (the null renderer,
// the case with a goal well under 5 ms) and, where one answers, through
// PulseAudio.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/codec/take_file.h"
#include "mediacore/platform/graph/renderers.h"
#include "mediacore/session/playback.h"
#include "mediacore/session/session_ops.h"

using namespace mediacore;

namespace {

// Points libpulse at a socket nobody listens on for the scope.
class NoSoundServer {
 public:
  NoSoundServer() {
    if (const char* old = std::getenv("PULSE_SERVER")) saved_ = old;
    had_ = std::getenv("PULSE_SERVER") != nullptr;
    setenv("PULSE_SERVER", "unix:/nonexistent/speech-engine-bench", 1);
  }
  ~NoSoundServer() {
    if (had_) {
      setenv("PULSE_SERVER", saved_.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

void BuildEachIteration(benchmark::State& state, bool expectNullRenderer) {
  const std::u16string path = bench_support::WriteTake(u"bench_playback.asf", 3000);
  if (path.empty()) {
    state.SkipWithError("cannot write the take");
    return;
  }
  MediaSession session;
  CopyText(session.fileName, path.c_str());
  for (auto _ : state) {
    if (BuildPlaybackGraph(&session) != 1) {
      state.SkipWithError("BuildPlaybackGraph failed");
      break;
    }
    if ((session.nullRenderer != nullptr) != expectNullRenderer) {
      state.SkipWithError("rendered through the other renderer");
      break;
    }
    state.PauseTiming();
    CloseSession(session);
    state.ResumeTiming();
  }
  CloseSession(session);
}

void BM_BuildPlaybackGraph_NoSoundServer(benchmark::State& state) {
  NoSoundServer noServer;
  BuildEachIteration(state, true);
}
BENCHMARK(BM_BuildPlaybackGraph_NoSoundServer)->Unit(benchmark::kMicrosecond);

void BM_BuildPlaybackGraph_PulseAudio(benchmark::State& state) {
  std::shared_ptr<BaseFilter> probe;
  if (FAILED(CreateAudioRenderer(&probe))) {
    state.SkipWithError("no sound server (run under scripts/with-pulse)");
    return;
  }
  probe.reset();
  BuildEachIteration(state, false);
}
BENCHMARK(BM_BuildPlaybackGraph_PulseAudio)->Unit(benchmark::kMicrosecond);

}  // namespace
