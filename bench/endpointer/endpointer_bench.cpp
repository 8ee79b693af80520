// feedEndpointer on one 20-ms buffer at 16 kHz, alternating speech-like tone
// bursts and quiet so the state machine and both threshold branches run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "auralis/api/state.h"
#include "auralis/endpointer/utterance_detector.h"

namespace {

void BM_FeedEndpointerPerBuffer(benchmark::State& state) {
  auralis::CreateUtteranceDetector(16000);
  auralis::RearmForTake();
  mediacore::MediaSession session;
  session.state = mediacore::Running;
  session.bufferMs = 20;
  session.sampleRate = 16000;
  // 3 s of take: 1 s quiet, 1 s tone, 1 s quiet, cycled buffer by buffer.
  std::vector<int16_t> take(48000);
  for (size_t i = 0; i < take.size(); ++i) {
    const bool loud = i >= 16000 && i < 32000;
    take[i] = static_cast<int16_t>((loud ? 8000.0 : 20.0) * std::sin(0.0785 * i));
  }
  // The channel buffer is pointed at each 320-sample piece in turn (no copy).
  size_t at = 0;
  for (auto _ : state) {
    session.channelBuffers[0] = take.data() + at;
    at = (at + 320) % take.size();
    if (at == 0) auralis::RearmForTake();
    auralis::feedEndpointer(session);
    benchmark::DoNotOptimize(auralis::playWindow.windowEndMs.load());
  }
  auralis::DestroyUtteranceDetector();
}
BENCHMARK(BM_FeedEndpointerPerBuffer);

}  // namespace
