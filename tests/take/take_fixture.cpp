#include "take_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "auralis.h"
#include "auralis/api/state.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/process.h"
#include "mediacore/platform/wav.h"

namespace take_test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kSpeechRms = 300.0;  // well above the silence the take is padded with

std::vector<int16_t> Mono16(const mediacore::WavData& wav) {
  std::vector<int16_t> samples(wav.frameCount);
  const size_t step = wav.format.blockAlign;
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint8_t* p = wav.samples.data() + i * step;
    samples[i] = static_cast<int16_t>(p[0] | (p[1] << 8));
  }
  return samples;
}

double FrameRms(const std::vector<int16_t>& samples, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

}  // namespace

bool RunProgram(const std::vector<std::string>& args, std::string* output) {
  std::string text;
  mediacore::ProgramRun run;
  run.output = &text;
  if (!mediacore::RunProgram(args, run)) return false;
  if (output) *output = text;
  return true;
}

SpokenTake SpeakIntoTake(const std::string& word, int wordsPerMinute, int32_t leadMs,
                         const std::string& wavPath) {
  SpokenTake take;
  const std::string spoken = wavPath + ".spoken.wav";
  mediacore::WavData wav;
  if (!RunProgram(
          {"espeak-ng", "-v", "en-us", "-s", std::to_string(wordsPerMinute), "-w", spoken, word}) ||
      mediacore::ReadWavFile(mediacore::FromUtf8(spoken).c_str(), wav) != mediacore::S_OK ||
      wav.format.bitsPerSample != 16 || wav.format.channels != 1) {
    return take;
  }
  std::vector<int16_t> voice = Mono16(wav);
  const uint32_t rate = wav.format.samplesPerSec;
  const size_t frame = rate / 50;
  // The program leaves a little silence before the word: cut it, so that the
  // word starts right after the lead.
  size_t first = 0;
  while (first + frame <= voice.size() && FrameRms(voice, first, frame) < kSpeechRms)
    first += frame;
  std::vector<int16_t> samples(static_cast<size_t>(leadMs) * rate / 1000, 0);
  samples.insert(samples.end(), voice.begin() + static_cast<ptrdiff_t>(first), voice.end());
  int32_t firstLoud = -1;
  int32_t lastLoud = -1;
  for (size_t at = 0; at + frame <= samples.size(); at += frame) {
    if (FrameRms(samples, at, frame) < kSpeechRms) continue;
    const auto ms = static_cast<int32_t>(at * 1000 / rate);
    if (firstLoud < 0) firstLoud = ms;
    lastLoud = ms + 20;
  }
  if (mediacore::WriteWavFile(mediacore::FromUtf8(wavPath).c_str(), wav.format,
                              reinterpret_cast<const uint8_t*>(samples.data()),
                              samples.size() * 2) != mediacore::S_OK) {
    return take;
  }
  take.wavPath = wavPath;
  take.speechStartMs = firstLoud;
  take.speechEndMs = lastLoud;
  return take;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

bool IsWaveformPng(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  uint8_t head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto be32 = [&](int at) {
    return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 |
           head[at + 3];
  };
  return std::equal(kSignature, kSignature + 8, head) && be32(16) == 605 && be32(20) == 136;
}

Heard WaitForResult() {
  Heard heard;
  char16_t text[260] = {};
  heard.arrived =
      WaitFor([&] { return asrGetResult(text, &heard.score, &heard.matched) == 1; }, 10000);
  heard.text = mediacore::ToUtf8(text);
  return heard;
}

bool PlayToTheEnd() {
  if (asrPlay() != 1) return false;
  const int32_t limitMs = asrGetMediaDuration() + 3000;
  return WaitFor([] { return asrGetMediaState() == mediacore::Stopped; }, limitMs);
}

int32_t NextCaptureEvent() {
  int32_t code = 0;
  intptr_t param1 = 0;
  intptr_t param2 = 0;
  auto& events = auralis::captureSession.mediaEvent;
  if (!events || events->GetEvent(&code, &param1, &param2, 3000) != mediacore::S_OK) return 0;
  events->FreeEventParams(code, param1, param2);
  return code;
}

void TakeTest::SetUp() {
  char pattern[] = "/tmp/auralis-take-test.XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  // Working files live under XDG_RUNTIME_DIR; keep the sound server where it was.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && !std::getenv("PULSE_RUNTIME_PATH")) {
    setenv("PULSE_RUNTIME_PATH", (std::string(runtime) + "/pulse").c_str(), 1);
  }
  std::filesystem::create_directories(root_ / "run");
  setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  // The recorded files carry the messages locale's language, which also
  // decides the recognition language.
  setenv("LC_MESSAGES", "en_US.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LANGUAGE");
  // The build tree's recognizer; the temporary profiles in a store of this test.
  setenv("AURALIS_RECOGNIZERS", ENGINE_SOURCE_DIR "/data/recognizers", 1);
  std::filesystem::create_directories(root_ / "xdg");
  setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
}

void TakeTest::TearDown() {
  asrReset();
  auralis::audioSettings = auralis::AudioSettings{};
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

void TakeTest::UseDevices(const std::string& config) {
  const std::filesystem::path path = root_ / "mics.conf";
  std::ofstream(path) << config;
  setenv("AURALIS_VIRTUAL_MICS", path.c_str(), 1);
  setenv("AURALIS_VIRTUAL_MIC_SPEED", std::to_string(kSpeed).c_str(), 1);
  unsetenv("AURALIS_VIRTUAL_MIC");
  setenv("PULSE_SERVER", "unix:/nonexistent/take-test-socket", 1);
  setenv("ALSA_CONFIG_PATH", "/dev/null", 1);  // nor an ALSA device of the machine's
}

// A folder of this process, outside every test's own, removed at exit.
struct ProcessFolder {
  ProcessFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/auralis-word.XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ProcessFolder() {
    std::error_code error;
    if (!path.empty()) std::filesystem::remove_all(path, error);
  }
  std::filesystem::path path;
};

const SpokenTake& TakeTest::Word() {
  static ProcessFolder folder;
  // About 1.2 s of speech from 0.6 s, made once for every test of the process.
  static const SpokenTake word =
      SpeakIntoTake("watermelon", 95, 600, (folder.path / "word.wav").string());
  return word;
}

bool TakeTest::Init() { return asrInit(ENGINE_SOURCE_DIR u"/data/") == 1; }

TakeTest::TakeRun TakeTest::RecordTake(int32_t takeMs, const char16_t* prompt, double speed) {
  TakeRun run;
  EXPECT_EQ(asrRecord(prompt), 1);
  // The take starts when asrRecord releases the stream, at its end.
  const auto start = Clock::now();
  auto takeTimeMs = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() * speed;
  };
  while (takeTimeMs() < takeMs) {
    if (run.endpointedAtMs < 0 && asrGetEndpointerState() == 1) {
      run.endpointedAtMs = takeTimeMs();
      run.windowEndAtEndpoint = auralis::playWindow.windowEndMs;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.stoppedAtMs = takeTimeMs();
  run.stopResult = asrStop();
  return run;
}

std::filesystem::path TakeTest::WorkingFile(const char* name) const {
  // The process's own folder inside the private one, as asrInit formed it.
  return std::filesystem::path(mediacore::ToUtf8(auralis::captureSession.fileName)).parent_path() /
         name;
}

bool TakeTest::ImageIsReady() const {
  char16_t image[260] = {};
  const std::filesystem::path expected = WorkingFile("asr_waveform.png");
  return asrGetWaveformImageFileName(image) == 1 &&
         std::filesystem::path(mediacore::ToUtf8(image)) == expected && IsWaveformPng(expected);
}

}  // namespace take_test
