// What a host feels of the recognizer's size and start: asrInit (recognizer,
// grammars, capture graph) on the host's thread, without and with the
// dictation model made ready; the resident memory before asrInit, after it
// and after asrReset (counters, in MB); and the wait from asrStop to the
// result of a 3-s take at difficulties 0 and 1 (at 1 also prompted with
// another phrase or word, so that the competing text is looked for), and the
// resident memory after asrReset that follows those takes.
//
// Then where asrInit's time and memory go, step by step, and the models
// inside the decoders loaded alone (counters STEP_ms, STEP_rss_MB,
// STEP_heap_MB).
//
// The dictation decoder alone (BM_DictationDecoder): its build, step
// counters as above.
//
// Run on one core, e.g. `taskset -c 2 build/bench/startup/bench_startup`.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "auralis.h"
#include "auralis/api/capture_setup.h"
#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "auralis/endpointer/utterance_detector.h"
#include "auralis/recognizer/recognizer.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "recognition_env.h"
#include "speech/engine.h"
#include "speech/model_store.h"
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

// The anonymous part of the resident memory (heaps, stacks; the rest is
// mapped files, mostly the libraries' code), in MB.
double ResidentAnonymousMb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1e3;
  }
  return 0;
}

// Resident memory of the process before any asrInit.
const double kResidentAtStart = ResidentMb();
const double kAnonymousAtStart = ResidentAnonymousMb();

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

// asrInit; with dictation, then difficulty 1, which starts building its
// model (timed: what the host's thread waits for; the model is awaited after).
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

// Prompts the take does not fit: a phrase (at difficulty 1 dictation then
// decodes the take for the competing text) and a word.
constexpr const char* kOtherPrompts[] = {"thank you very much", "umbrella"};

// From asrStop to the result of the 3-s take (asrStop's own work included),
// prompted with what it says or with another prompt.
void BM_RecognitionResult(benchmark::State& state) {
  const auto level = static_cast<int32_t>(state.range(0));
  const int64_t other = state.range(1);
  Rig rig;
  if (asrInit(kDataFolder) != 1) {
    state.SkipWithError("asrInit failed");
    return;
  }
  asrSetDifficulty(level);
  // A host's take lasts longer than the dictation decoder's build that the
  // difficulty started; this one's 30 ms would wait for it.
  if (auto& grammar = auralis::recognizerBinding.dictationGrammar;
      level == 1 && (!grammar || mediacore::FAILED(grammar->PrepareDictation()))) {
    state.SkipWithError("no dictation model");
    return;
  }
  const std::u16string prompt = mediacore::FromUtf8(other > 0 ? kOtherPrompts[other - 1] : kPrompt);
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
  state.counters["rss_reset_over_start_MB"] = ResidentMb() - kResidentAtStart;
  state.counters["anon_reset_over_start_MB"] = ResidentAnonymousMb() - kAnonymousAtStart;
}
BENCHMARK(BM_RecognitionResult)
    ->ArgNames({"difficulty", "other_prompt"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Bytes the allocator has handed out (heap and its own mappings), in MB.
double HeapMb() {
  struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1e6;
}

// Time, resident and heap growth of each step, in the order asrInit takes
// them (and the dictation decoder that difficulty 1 adds), as counters
// STEP_ms, STEP_rss_MB and STEP_heap_MB.
class Steps {
 public:
  explicit Steps(benchmark::State& state) : state_(state) {}

  template <typename Step>
  bool Run(const char* name, Step step) {
    const double rss = ResidentMb(), heap = HeapMb();
    const auto start = Clock::now();
    const bool done = step();
    Add(std::string(name) + "_ms", Seconds(start) * 1e3);
    Add(std::string(name) + "_rss_MB", ResidentMb() - rss);
    Add(std::string(name) + "_heap_MB", HeapMb() - heap);
    if (!done) state_.SkipWithError((std::string(name) + " failed").c_str());
    return done;
  }

 private:
  void Add(const std::string& counter, double value) {
    benchmark::Counter& sum = state_.counters[counter];
    sum.flags = benchmark::Counter::kAvgIterations;
    sum.value += value;
  }
  benchmark::State& state_;
};

bool RecognizerConfig(speech::EngineConfig& config) {
  std::shared_ptr<speech::ObjectToken> token;
  auto& recognizer = auralis::recognizerBinding.recognizer;
  return recognizer && mediacore::SUCCEEDED(recognizer->GetRecognizer(token)) && token &&
         mediacore::SUCCEEDED(speech::EngineConfigFromToken(*token, config));
}

// asrInit's steps one at a time: the recognizer and its profile, the
// dictionary, the command grammar with its grammar and phone decoders, the
// dictation grammar, the capture graph; then the dictation decoder.
void BM_AsrInitSteps(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    using namespace auralis;
    mediacore::CopyText(dataFolder, kDataFolder);
    char16_t working[mediacore::kMaxPath];
    if (!mediacore::GetWorkingFolder(working)) {
      state.SkipWithError("no working folder");
      break;
    }
    mediacore::JoinText(captureSession.fileName, working, u"asr_record.asf");
    captureSession.sampleCallback = feedEndpointer;
    Steps steps(state);
    char16_t language[mediacore::kMaxPath] = {};
    speech::EngineConfig config;
    bool ready =
        steps.Run("recognizer",
                  [&] {
                    return ChooseStartLanguage(language) &&
                           SetUpRecognizer(recognizerBinding, language);
                  }) &&
        RecognizerConfig(config) &&
        steps.Run("dictionary",
                  [&] { return speech::SharedDictionary(config.dictionary) != nullptr; }) &&
        steps.Run("grammar_decoders", [] { return LoadCommandGrammar(); }) &&
        steps.Run("dictation_grammar", [] { return LoadDictationGrammar(); }) &&
        steps.Run("capture_graph",
                  [] { return EnumerateCaptureDevices(captureSession) && PrepareCapture(); }) &&
        steps.Run("dictation_decoder", [] {
          return mediacore::SUCCEEDED(recognizerBinding.dictationGrammar->PrepareDictation());
        });
    asrReset();
    if (!ready) break;
  }
}
BENCHMARK(BM_AsrInitSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

// The models inside the decoders, each loaded alone: the acoustic model (a
// decoder without words), the acoustic model with the full dictionary and
// with the dictation decoder's (the language model's words: that step reads
// the language model too), and the dictation language model.
void BM_ModelParts(benchmark::State& state) {
  constexpr char kModel[] = "/usr/share/pocketsphinx/model/en-us/";
  const std::string hmm = std::string(kModel) + "en-us",
                    dict = std::string(kModel) + "cmudict-en-us.dict";
  const std::string lm = std::string(kModel) + "en-us.lm.bin";
  auto decoder = [](std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    cmd_ln_t* config =
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE);
    ps_decoder_t* made = config ? ps_init(config) : nullptr;
    return std::make_pair(config, made);
  };
  auto drop = [](std::pair<cmd_ln_t*, ps_decoder_t*> made) {
    if (made.second) ps_free(made.second);
    if (made.first) cmd_ln_free_r(made.first);
    malloc_trim(0);
  };
  err_set_logfp(nullptr);  // as the engine has it
  for (auto _ : state) {
    Steps steps(state);
    std::pair<cmd_ln_t*, ps_decoder_t*> acoustic, dictionary;
    ngram_model_t* ngrams = nullptr;
    logmath_t* logmath = logmath_init(1.0001, 0, 0);
    steps.Run("acoustic_model", [&] {
      acoustic = decoder({"-hmm", hmm, "-dict", "/dev/null"});
      return acoustic.second != nullptr;
    });
    drop(acoustic);
    steps.Run("acoustic_model_and_dictionary", [&] {
      dictionary = decoder({"-hmm", hmm, "-dict", dict});
      return dictionary.second != nullptr;
    });
    drop(dictionary);
    steps.Run("acoustic_model_and_dictation_dictionary", [&] {
      speech::MemoryFile words(speech::DictationDictionaryLines(dict, lm));
      dictionary = decoder({"-hmm", hmm, "-dict", words.Path()});
      return dictionary.second != nullptr;
    });
    drop(dictionary);
    steps.Run("language_model", [&] {
      ngrams = ngram_model_read(nullptr, lm.c_str(), NGRAM_AUTO, logmath);
      return ngrams != nullptr;
    });
    if (ngrams) ngram_model_free(ngrams);
    logmath_free(logmath);
    speech::ReleaseSharedModels();
  }
}
BENCHMARK(BM_ModelParts)->Unit(benchmark::kMillisecond)->Iterations(3);

// The dictation decoder built alone, as difficulty 1 has it built on a thread
// of its own (the dictionary already read, as asrInit leaves it): its time
// and the memory it holds.
void BM_DictationDecoder(benchmark::State& state) {
  const speech::EngineConfig config =
      speech_test::DefaultEngineConfig(ENGINE_SOURCE_DIR "/data/recognizers");
  if (!speech::SharedDictionary(config.dictionary)) {
    state.SkipWithError("no dictionary");
    return;
  }
  Steps steps(state);
  for (auto _ : state) {
    speech::Engine engine(config);
    if (mediacore::FAILED(engine.LoadDictation())) {
      state.SkipWithError("no dictation model");
      break;
    }
    malloc_trim(0);
    if (!steps.Run("dictation_decoder", [&] { return engine.PrepareDictation(); })) break;
  }
  speech::ReleaseSharedModels();
}
BENCHMARK(BM_DictationDecoder)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
