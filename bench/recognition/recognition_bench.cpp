// Recognition time of a 3-s take, as a multiple of real time ("xRT"):
// the grammar alone (difficulty 0), the grammar with dictation competing
// (difficulty 1), both against a prompt the take does not fit (at 1,
// dictation then decodes the take for the competing text), and the whole
// road through a recognition context, from enabling it to the notification
// on the host's thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "mediacore/platform/text.h"
#include "recognition_env.h"
#include "speech/engine.h"
#include "speech/recognizer.h"
#include "speech/resample.h"
#include "speech/tokens.h"
#include "takes.h"

namespace {

using namespace speech;
using namespace speech_test;

constexpr double kTakeSeconds = 3.0;
constexpr char kPrompt[] = "where is the station please";
// A prompt the take does not fit: its grammar search ends nowhere, and the
// take is aligned to it with wide beams.
constexpr char kOtherPrompt[] = "thank you very much";
// A one-word prompt the take does not fit (at difficulty 1 its competing
// text is the neighbour of the word that fits best, not dictation's).
constexpr char kOtherWord[] = "umbrella";

// The prompt spoken at a normal rate, with silence and 20 dB of noise to 3 s.
std::vector<int16_t> ThreeSecondTake() {
  TempFolder folder;
  Take take = SpeakTake({kPrompt, "en-us", 165}, folder);
  std::vector<int16_t> samples = Resample(take.samples, take.rate, 16000);
  samples.resize(static_cast<size_t>(kTakeSeconds * 16000), 0);
  AddNoise(samples, 20);
  return samples;
}

void SetRealTimeMultiple(benchmark::State& state) {
  state.counters["xRT"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTakeSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EngineDecode(benchmark::State& state) {
  bool dictation = state.range(0) != 0;
  Engine engine(InstalledEngineConfig());
  if (mediacore::FAILED(engine.LoadGrammarDecoders()) ||
      (dictation && mediacore::FAILED(engine.LoadDictation()))) {
    state.SkipWithError("no recognizer");
    return;
  }
  GrammarRules rules;
  ParseGrammarXml(kPromptGrammarXml, rules);
  DecodeRequest request;
  request.samples = ThreeSecondTake();
  request.useGrammar = true;
  request.useDictation = dictation;
  request.dictationGrammarId = 1;
  request.maxAlternates = 100;
  const char* prompts[] = {kPrompt, kOtherPrompt, kOtherWord};
  const char* prompt = prompts[state.range(1)];
  BuildWordGraph(rules, {1}, {mediacore::FromUtf8(prompt)}, request.grammar);
  // The dictation decoder is built and the prompt's words added before the
  // clock starts, as they are by the time a host's take ends.
  if (dictation && !engine.PrepareDictation()) {
    state.SkipWithError("no dictation");
    return;
  }
  benchmark::DoNotOptimize(engine.Decode(request));
  for (auto _ : state) {
    DecodeOutcome outcome = engine.Decode(request);
    benchmark::DoNotOptimize(outcome);
  }
  SetRealTimeMultiple(state);
}
// CPU time is the whole process's (every pass's thread): on one core, what
// the wall clock would show.
BENCHMARK(BM_EngineDecode)
    ->ArgNames({"dictation", "other_prompt"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 2})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void OnNotify(void* flag) { *static_cast<bool*>(flag) = true; }

// Enabling the context to its notification: what the host waits for.
void BM_ContextRecognition(benchmark::State& state) {
  bool dictation = state.range(0) != 0;
  TempFolder folder;
  std::string grammarPath = folder.Write("grammar.xml", kPromptGrammarXml);
  std::shared_ptr<Recognizer> recognizer;
  std::shared_ptr<RecoContext> context;
  std::shared_ptr<RecoGrammar> command, free;
  bool notified = false;
  InstalledEngineConfig();
  if (mediacore::FAILED(Recognizer::Create(recognizer)) ||
      mediacore::FAILED(recognizer->SetRecognizer(nullptr)) ||
      mediacore::FAILED(recognizer->CreateRecoContext(context)) ||
      mediacore::FAILED(context->CreateGrammar(0, command)) ||
      mediacore::FAILED(
          command->LoadCmdFromFile(mediacore::FromUtf8(grammarPath).c_str(), LoadOption::Static)) ||
      mediacore::FAILED(context->CreateGrammar(1, free)) ||
      mediacore::FAILED(free->LoadDictation(nullptr, LoadOption::Static))) {
    state.SkipWithError("no recognizer");
    return;
  }
  context->SetContextState(GrammarState::Disabled);
  context->SetNotifyCallbackFunction(&OnNotify, &notified);
  context->SetInterest(EventBit(kEventRecognition) | EventBit(kEventFalseRecognition),
                       EventBit(kEventRecognition) | EventBit(kEventFalseRecognition));
  context->SetMaxAlternates(100);
  std::u16string data = mediacore::FromUtf8(kPrompt) + u'\0' + u'\0';
  command->SetWordSequenceData(data.c_str(), static_cast<uint32_t>(data.size()));
  command->SetRuleIdState(1, RuleState::Active);
  free->SetDictationState(dictation ? RuleState::Active : RuleState::Inactive);
  std::vector<int16_t> samples = ThreeSecondTake();
  WaveFormat format{1, 1, 16000, 32000, 2, 16, 0};
  for (auto _ : state) {
    auto stream = std::make_shared<Stream>();
    stream->SetBaseStream(std::make_shared<MemoryStream>(samples.data(), samples.size() * 2),
                          format);
    recognizer->SetInput(stream, false);
    notified = false;
    context->SetContextState(GrammarState::Enabled);
    while (!notified) {
      RunPendingNotifications();
      if (!notified) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    context->SetContextState(GrammarState::Disabled);
    for (SpEvent event; context->GetEvents(event) == mediacore::S_OK;) {
    }
  }
  SetRealTimeMultiple(state);
}
BENCHMARK(BM_ContextRecognition)
    ->ArgName("dictation")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
