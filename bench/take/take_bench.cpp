// asrStop at the end of a 3-s take, without the asynchronous recognition: the
// capture graph stopped, the take copied, probed, decoded and loaded for
// playback, the window widened, the picture (pitch track, drawing, PNG) made,
// playback positioned and the capture graph built again for the next take.
// The take comes from a virtual microphone paced far faster than real time;
// only asrStop is timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>
#include <vector>

#include "auralis.h"
#include "auralis/api/capture_setup.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "auralis/endpointer/utterance_detector.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/wav.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSpeed = 100.0;  // a 3-s take arrives in 30 ms
constexpr uint32_t kRate = 16000;

// A voiced word from 0.6 to 1.8 s: harmonics of a gliding F0 under a
// syllable envelope, so that the endpointer, the pitch tracker and the
// picture all do real work.
std::vector<int16_t> WordTake() {
  std::vector<int16_t> samples(kRate * 3);
  double phase = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    phase += 2 * std::numbers::pi * (120 + 40 * t / 3.0) / kRate;
    const double envelope = t > 0.6 && t < 1.8 ? std::sin(std::numbers::pi * (t - 0.6) / 1.2) : 0;
    double voiced = 0;
    for (int k = 1; k <= 10; ++k) voiced += std::sin(k * phase) / k;
    samples[i] = static_cast<int16_t>(9000 * envelope * voiced);
  }
  return samples;
}

// Working files and the device list of this run, under a private folder.
struct Rig {
  std::filesystem::path root;

  Rig() {
    char pattern[] = "/tmp/auralis-take-bench.XXXXXX";
    root = mkdtemp(pattern);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && !std::getenv("PULSE_RUNTIME_PATH")) {
      setenv("PULSE_RUNTIME_PATH", (std::string(runtime) + "/pulse").c_str(), 1);
    }
    std::filesystem::create_directories(root / "run");
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    const std::vector<int16_t> take = WordTake();
    const std::filesystem::path wav = root / "word.wav";
    mediacore::WriteWavFile(mediacore::FromUtf8(wav.string()).c_str(),
                            mediacore::MakePcmWaveFormat(kRate, 1, 16),
                            reinterpret_cast<const uint8_t*>(take.data()), take.size() * 2);
    std::ofstream(root / "mics.conf")
        << "name=bench wav=" << wav.string() << " speed=" << kSpeed << "\n";
    setenv("AURALIS_VIRTUAL_MICS", (root / "mics.conf").c_str(), 1);
    unsetenv("AURALIS_VIRTUAL_MIC");
  }
  ~Rig() {
    asrReset();
    std::error_code error;
    std::filesystem::remove_all(root, error);
  }

  // What asrInit does after the recognizer steps.
  bool Init() {
    using namespace auralis;
    char16_t temp[mediacore::kMaxPath];
    if (!mediacore::GetTempDirectory(temp)) return false;
    mediacore::JoinText(captureSession.fileName, temp, u"asr_record.asf");
    mediacore::JoinText(playbackSession.fileName, temp, u"asr_playback.asf");
    mediacore::JoinText(playWindow.imageFileName, temp, u"asr_waveform.png");
    captureSession.sampleCallback = feedEndpointer;
    return EnumerateCaptureDevices(captureSession) && PrepareCapture();
  }
};

void BM_StopThreeSecondTake(benchmark::State& state) {
  Rig rig;
  if (!rig.Init()) {
    state.SkipWithError("no capture graph");
    return;
  }
  for (auto _ : state) {
    asrRecord(u"word");
    std::this_thread::sleep_for(std::chrono::duration<double>(3.0 / kSpeed));  // 3 s of take
    const auto start = Clock::now();
    const int32_t stopped = asrStop();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (stopped != 1 || auralis::playWindow.imageReady != 1 ||
        auralis::captureSession.state != mediacore::Loaded) {
      state.SkipWithError("the take did not end as it should");
      break;
    }
  }
  state.counters["takeMs"] = auralis::playbackSession.durationMs;
  state.counters["windowMs"] = asrGetMediaDuration();
}
BENCHMARK(BM_StopThreeSecondTake)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
