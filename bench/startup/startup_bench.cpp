// What a host feels of the recognizer's size and start: asrInit (recognizer,
// grammars, capture graph) on the host's thread, without and with the
// dictation model made ready; the resident memory before asrInit, after it
// and after asrReset (counters, in MB); and the wait from asrStop to the
// result of a 3-s take at difficulties 0 and 1, and the resident memory after
// asrReset that follows those takes.
//
// Run on one core, e.g. `taskset -c 2 build/bench/startup/bench_startup`.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "auralis.h"
#include "auralis/recognizer/recognizer.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "speech/resample.h"
#include "takes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSpeed = 100.0;  // a 3-s take arrives in 30 ms
constexpr uint32_t kRate = 16000;
constexpr char kPrompt[] = "where is the station please";
constexpr char16_t kDataFolder[] = u"" ENGINE_BUILD_DIR "/data/";

double ResidentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Resident memory of the process before any asrInit.
const double kResidentAtStart = ResidentMb();

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The prompt spoken at a normal rate, padded with silence to 3 s, as a WAV
// file for a virtual microphone; working files under a private folder.
struct Rig {
  speech_test::TempFolder folder;

  Rig() {
    const std::filesystem::path root = folder.Path();
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && !std::getenv("PULSE_RUNTIME_PATH")) {
      setenv("PULSE_RUNTIME_PATH", (std::string(runtime) + "/pulse").c_str(), 1);
    }
    std::filesystem::create_directories(root / "run");
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    setenv("AURALIS_RECOGNIZERS", ENGINE_SOURCE_DIR "/data/recognizers", 1);
    speech_test::Take take = speech_test::SpeakTake({kPrompt, "en-us", 165}, folder);
    std::vector<int16_t> samples = speech::Resample(take.samples, take.rate, kRate);
    samples.resize(3 * kRate, 0);
    const std::filesystem::path wav = root / "prompt.wav";
    mediacore::WriteWavFile(mediacore::FromUtf8(wav.string()).c_str(),
                            mediacore::MakePcmWaveFormat(kRate, 1, 16),
                            reinterpret_cast<const uint8_t*>(samples.data()), samples.size() * 2);
    std::ofstream(root / "mics.conf")
        << "name=bench wav=" << wav.string() << " speed=" << kSpeed << "\n";
    setenv("AURALIS_VIRTUAL_MICS", (root / "mics.conf").c_str(), 1);
    unsetenv("AURALIS_VIRTUAL_MIC");
  }
  ~Rig() { asrReset(); }
};

// asrInit; with dictation, then difficulty 1, which builds its model.
void BM_AsrInit(benchmark::State& state) {
  const bool dictation = state.range(0) != 0;
  Rig rig;
  double initMb = 0, resetMb = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (asrInit(kDataFolder) != 1) {
      state.SkipWithError("asrInit failed");
      break;
    }
    if (dictation) asrSetDifficulty(1);
    state.SetIterationTime(Seconds(start));
    auto& grammar = auralis::recognizerBinding.dictationGrammar;
    if (dictation && (!grammar || mediacore::FAILED(grammar->PrepareDictation()))) {
      state.SkipWithError("no dictation model");  // built above, or not at all
      break;
    }
    initMb = ResidentMb();
    asrReset();
    resetMb = ResidentMb();
  }
  state.counters["rss_start_MB"] = kResidentAtStart;
  state.counters["rss_init_MB"] = initMb;
  state.counters["rss_reset_MB"] = resetMb;
}
BENCHMARK(BM_AsrInit)
    ->ArgName("dictation")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// From asrStop to the result of the 3-s take (asrStop's own work included).
void BM_RecognitionResult(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(0));
  Rig rig;
  if (asrInit(kDataFolder) != 1) {
    state.SkipWithError("asrInit failed");
    return;
  }
  asrSetDifficulty(level);
  const std::u16string prompt = mediacore::FromUtf8(kPrompt);
  int32_t matches = 0;
  int16_t lastScore = 0;
  for (auto _ : state) {
    asrRecord(prompt.c_str());
    std::this_thread::sleep_for(std::chrono::duration<double>(3.2 / kSpeed));
    const auto start = Clock::now();
    if (asrStop() != 1) {
      state.SkipWithError("asrStop failed");
      break;
    }
    char16_t text[260];
    int16_t score = 0;
    int32_t match = 0;
    while (asrGetResult(text, &score, &match) != 1) {
      if (Seconds(start) > 30) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(Seconds(start));
    matches += match;
    lastScore = score;
  }
  state.counters["matched"] =
      static_cast<double>(matches) /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["score"] = lastScore;
  // What the takes' decoding left behind once the recognizer is reset.
  asrReset();
  state.counters["rss_start_MB"] = kResidentAtStart;
  state.counters["rss_reset_MB"] = ResidentMb();
}
BENCHMARK(BM_RecognitionResult)
    ->ArgName("difficulty")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
