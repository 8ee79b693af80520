#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "auralis.h"
#include "mediacore/platform/audio/backend.h"
#include "mediacore/platform/capture/capture.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "terminal.h"
#include "trainer.h"

namespace trainer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls an export that answers 1 once; false at the limit.
template <typename Poll>
bool PollUntil(Poll poll, int32_t limitMs) {
  const auto start = Clock::now();
  while (!poll()) {
    if (MsSince(start) > limitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

size_t CaptureDeviceCount() { return ListCaptureDevices().size(); }

std::string Cause(const char* fallback) {
  const std::string said = DiagnosticSince("AURALIS_LOG");
  return said.empty() ? fallback : said;
}

// The input level of a virtual microphone, read from the file it plays at
// the position it has reached; the libraries do not report a live level.
class FileLevel {
 public:
  explicit FileLevel(const fs::path& wav) {
    const std::u16string path = wav.u16string();
    if (mediacore::ReadWavFile(path.c_str(), data_) == mediacore::S_OK &&
        data_.format.bitsPerSample == 16 && data_.format.channels > 0) {
      rate_ = data_.format.samplesPerSec;
    }
    const char* speed = std::getenv("AURALIS_VIRTUAL_MIC_SPEED");
    if (speed != nullptr && std::strtod(speed, nullptr) > 0) speed_ = std::strtod(speed, nullptr);
  }
  bool Known() const { return rate_ != 0; }
  // dBFS of the 100 ms before `ms` of capture.
  double At(int64_t ms) const {
    const uint64_t frames = data_.frameCount;
    const auto end = std::min<uint64_t>(frames, uint64_t(ms * speed_) * rate_ / 1000);
    const uint64_t begin = end > rate_ / 10 ? end - rate_ / 10 : 0;
    if (end <= begin) return -90;
    double sum = 0;
    const auto* samples = reinterpret_cast<const int16_t*>(data_.samples.data());
    for (uint64_t f = begin; f < end; ++f) {
      const double s = samples[f * data_.format.channels] / 32768.0;
      sum += s * s;
    }
    return 10 * std::log10(sum / double(end - begin) + 1e-9);
  }

 private:
  mediacore::WavData data_;
  uint32_t rate_ = 0;
  double speed_ = 1.0;
};

// The input level of the real microphone: the peaks of a level monitor of
// its source, opened beside the library's recording stream as mixers do.
class MicrophoneLevel {
 public:
  explicit MicrophoneLevel(const std::string& source) {
    const mediacore::audio::Backend& backend = mediacore::audio::ActiveBackend();
    if (backend.openLevelMonitor && !source.empty())
      monitor_ = backend.openLevelMonitor(source, [this](float peak) { Note(peak); });
  }
  bool Known() const { return monitor_ != nullptr; }
  // dBFS of the loudest peak since the last call.
  double TakeDb() {
    const float peak = loudest_.exchange(0.0f);
    return peak > 0 ? 20 * std::log10(peak) : -90;
  }

 private:
  // On the backend's thread.
  void Note(float peak) {
    float seen = loudest_.load();
    while (peak > seen && !loudest_.compare_exchange_weak(seen, peak)) {
    }
  }

  std::atomic<float> loudest_{0.0f};
  // Declared last, so closed first: no peak arrives once the rest is gone.
  std::unique_ptr<mediacore::audio::CaptureStream> monitor_;
};

// The source the library records from when it takes the microphone: the
// first device of its list.
std::string MicrophoneSource() {
  const auto devices = ListCaptureDevices();
  std::u16string name;
  if (devices.empty() || devices.front()->ReadProperty(u"FriendlyName", &name) != mediacore::S_OK)
    return {};
  return Utf8(name.c_str());
}

// The level shown while recording, of whichever the attempt comes from.
class InputLevel {
 public:
  InputLevel(const std::string& source, bool microphone) {
    if (microphone)
      microphone_ = std::make_unique<MicrophoneLevel>(MicrophoneSource());
    else
      file_ = std::make_unique<FileLevel>(source);
  }
  // dBFS at `ms` of capture; nothing when it cannot be known.
  std::optional<double> Db(int64_t ms) {
    if (microphone_ && microphone_->Known()) return microphone_->TakeDb();
    if (file_ && file_->Known()) return file_->At(ms);
    return std::nullopt;
  }

 private:
  std::unique_ptr<FileLevel> file_;
  std::unique_ptr<MicrophoneLevel> microphone_;
};

std::string Meter(std::optional<double> level) {
  if (!level) return "level   --   ";
  const double db = std::max(-60.0, *level);
  const int filled = static_cast<int>((db + 60.0) / 60.0 * 20.0 + 0.5);
  char text[64];
  std::snprintf(text, sizeof text, "level %4.0f dB [%-20s]", db, std::string(filled, '#').c_str());
  return text;
}

// The meter's and the endpointer's refresh, on a terminal and in plain lines.
constexpr int64_t kShowEveryMs = 100;

// Records until the end of the utterance, a key or the limit, showing the
// level and the endpointer's state 10 times a second (one line each when
// standard output is not a terminal). The endpointer reports one change,
// the end of the utterance, which is polled every 20 ms.
void Record(const std::string& prompt, const Options& options, InputLevel& level, bool live) {
  TextBuffer text{};
  ToBuffer(prompt, text);
  KeyReader keys;
  const bool terminal = OutputIsTerminal();
  const auto start = Clock::now();
  asrRecord(text);
  int64_t shown = -kShowEveryMs;
  const char* state = "no end of the utterance; stopped at the limit";
  for (;;) {
    const int64_t ms = MsSince(start);
    if (asrGetEndpointerState() == 1) {
      state = "end of the utterance";
      break;
    }
    if (keys.Poll() != KeyReader::kNone) {
      state = "stopped by a key";
      break;
    }
    if (ms > options.maxTakeMs) break;
    if (live && ms - shown >= kShowEveryMs) {
      // On a fixed grid, so that late wake-ups do not thin the refreshes out.
      shown = ms - shown >= 2 * kShowEveryMs ? ms : shown + kShowEveryMs;
      std::printf(terminal ? "\r  %5.1f s  %s  endpointer: listening "
                           : "  %5.1f s  %s  endpointer: listening\n",
                  ms / 1000.0, Meter(level.Db(ms)).c_str());
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (live)
    std::printf("%s  %5.1f s  endpointer: %s\n", terminal ? "\r" : " ", MsSince(start) / 1000.0,
                state);
  if (asrStop() != 1)
    throw Failure(Exit::Device, "auralis: asrStop failed: " + Cause("the take was lost"));
}

// Where the attempt comes from; sets the virtual microphone's variable
// before asrInit lists the devices.
std::string ChooseSource(const std::string& prompt, const Options& options,
                         const std::string& pictureName) {
  if (options.microphone != Microphone::Virtual) {
    if (CaptureDeviceCount() > 0) return "the microphone";
    throw Failure(Exit::Device,
                  "no capture device (no sound server with a microphone reachable, none on ALSA)");
  }
  fs::path wav = options.takeWav;
  if (wav.empty()) {
    wav = options.outFolder / (pictureName.substr(0, pictureName.rfind('.')) + ".wav");
    if (!MakeLearnerTake(prompt, wav))
      throw Failure(Exit::Voice,
                    "the voice program could not speak the attempt into " + wav.string());
  }
  setenv("AURALIS_VIRTUAL_MIC", wav.c_str(), 1);
  return wav.string();
}

void StartRecognition(const Options& options) {
  TextBuffer folder{};
  ToBuffer(options.dataFolder.string(), folder);
  if (asrInit(folder) == 1) return;
  const std::string cause = Cause("no recognizer for the language");
  asrReset();
  if (CaptureDeviceCount() == 0) throw Failure(Exit::Device, "auralis: asrInit failed: " + cause);
  throw Failure(Exit::Recognizer, "auralis: asrInit failed: " + cause);
}

// Below this a sound counts as not said as the prompt wants it.
constexpr int kWeakScore = 50;

std::string Language() {
  TextBuffer code{};
  return asrGetLanguage(code) == 1 ? Utf8(code) : std::string();
}

// The sounds of a matched take, from the trainer's own scoring of the take
// the library kept, when that scoring gives the library's score; else none,
// with the reason on standard error.
void AddSounds(TakeResult& take, const std::string& prompt, const std::optional<TakeAudio>& audio,
               const Options& options, SoundScorer& scorer) {
  std::string missing;
  std::optional<ScoredTake> scored;
  if (!audio) {
    missing = "the library's copy of the take could not be read";
  } else if (!scorer.Open(options.dataFolder, Language())) {
    missing = "no recognizer for the language in " + options.dataFolder.string();
  } else if (!(scored = scorer.Score(prompt, *audio))) {
    missing = "the prompt could not be aligned with the take";
  } else if (scored->score != take.score) {
    missing = "the trainer scored the take " + std::to_string(scored->score) + ", the library " +
              std::to_string(take.score) + ": not the same take or not the same scoring";
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "trainer: no per-sound detail: %s\n", missing.c_str());
    return;
  }
  take.sounds = std::move(scored->sounds);
  if (const SoundDetail* weakest = WeakestSound(take.sounds)) {
    take.weakestSound = weakest->phone;
    if (weakest->score < kWeakScore && weakest->heardAs != weakest->phone)
      take.weakestSound += " as " + weakest->heardAs;
  }
}

void PrintSounds(const TakeResult& take) {
  if (take.sounds.empty()) return;
  std::printf("  sounds:");
  for (const SoundDetail& sound : take.sounds) {
    std::printf(" %s %d", sound.phone.c_str(), sound.score);
    // The rival phone says something only where the prompt's phone lost.
    if (sound.score < kWeakScore && sound.heardAs != sound.phone)
      std::printf(" (heard as %s)", sound.heardAs.c_str());
  }
  std::printf("\n  weakest sound: %s\n", take.weakestSound.c_str());
}

}  // namespace

// The virtual devices as the recognition library configures them, from its
// documented variables, so that the list is the one it binds by index.
std::vector<std::shared_ptr<mediacore::DeviceMoniker>> ListCaptureDevices() {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  mediacore::VirtualMicSettings virtualMics;
  virtualMics.wavPath = variable("AURALIS_VIRTUAL_MIC");
  virtualMics.configPath = variable("AURALIS_VIRTUAL_MICS");
  const std::string speed = variable("AURALIS_VIRTUAL_MIC_SPEED");
  if (!speed.empty()) virtualMics.speed = std::strtod(speed.c_str(), nullptr);
  std::vector<std::shared_ptr<mediacore::DeviceMoniker>> devices;
  mediacore::EnumerateAudioInputDevices(&devices, virtualMics);
  return devices;
}

Microphone ResolveMicrophone(Microphone wanted) {
  if (wanted != Microphone::Auto) return wanted;
  return CaptureDeviceCount() > 0 ? Microphone::Real : Microphone::Virtual;
}

TakeResult TakeAttempt(const std::string& prompt, const Options& options,
                       const std::string& pictureName, bool live, SoundScorer& scorer) {
  TakeResult take;
  take.source = ChooseSource(prompt, options, pictureName);
  StartRecognition(options);
  InputLevel level(take.source, options.microphone != Microphone::Virtual);
  if (live) std::printf("take \"%s\" from %s\n", prompt.c_str(), take.source.c_str());
  asrSetDifficulty(options.difficulty);
  try {
    Record(prompt, options, level, live);
  } catch (...) {
    asrReset();
    throw;
  }
  take.windowMs = asrGetMediaDuration();
  TextBuffer text{};
  int16_t score = 0;
  int32_t match = 0;
  const bool transcription = IsTranscription(prompt);
  if (!transcription)
    take.haveResult = PollUntil([&] { return asrGetResult(text, &score, &match) == 1; }, 15000);
  take.text = Utf8(text);
  take.score = score;
  take.matched = match != 0;
  TextBuffer image{};
  const bool haveImage = asrGetWaveformImageFileName(image) == 1;
  if (haveImage) take.picture = KeepPicture(image, options.outFolder, pictureName);
  // Read before playback starts, scored while it plays; the library deletes
  // its working files at reset.
  std::optional<TakeAudio> audio;
  const bool detail = take.haveResult && take.matched;
  if (detail && haveImage) audio = ReadLibraryTake(fs::path(Utf8(image)).parent_path());
  asrPlay();
  if (detail) AddSounds(take, prompt, audio, options, scorer);
  if (live) {
    std::printf("  speech window %d ms\n", take.windowMs);
    if (take.haveResult)
      std::printf("  recognised \"%s\", match %s, score %d\n", take.text.c_str(),
                  take.matched ? "yes" : "no", take.score);
    PrintSounds(take);
    if (transcription) std::printf("  not recognised: a transcription is spoken, not recognised\n");
    if (!take.picture.empty()) std::printf("  picture: %s\n", take.picture.c_str());
  }
  WaitWhileRunning(asrGetMediaState, take.windowMs + 3000);
  asrReset();
  if (!take.haveResult && !transcription)
    throw Failure(Exit::Recognizer, "auralis: no recognition result within 15 s: " +
                                        Cause("the recognizer did not answer"));
  return take;
}

}  // namespace trainer
