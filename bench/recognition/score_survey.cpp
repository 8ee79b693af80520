// Survey of the grammar confidence: every word or phrase of a list spoken by
// several voices, slow and at a normal rate, clean and at 20 dB SNR, decoded
// against its own prompt and against the prompt of a different entry. Prints
// one line per decode and the two distributions.
//
//   score_survey [limit [accent voice]]   (limit: how many entries of the list
//   to use; an accent voice such as en-gb adds its pronunciations as variants)
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "speech/engine.h"
#include "speech/resample.h"
#include "speech/tokens.h"
#include "takes.h"

namespace {

using namespace speech;
using namespace speech_test;
using mediacore::FAILED;

const char* const kEntries[] = {
    "hello",         "water",        "computer",
    "yesterday",     "beautiful",    "orange",
    "thank you",     "good morning", "how are you",
    "see you later", "chair",        "rabbit",
    "telephone",     "summer",       "nice to meet you",
    "window",        "elephant",     "where is the station",
    "sandwich",      "umbrella",
};
const char* const kVoices[] = {"en-us", "en-gb", "en-us+f3"};
const int kRates[] = {110, 165};
const double kSnrs[] = {0, 20};

// Letters and digits only, A-Z lowered: how the prompt and a text are compared.
std::string Folded(const std::string& text) {
  std::string folded;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) folded += static_cast<char>(std::tolower(c));
  }
  return folded;
}

// Whether dictation alone hears the prompt.
bool DictationHears(Engine& engine, const std::vector<int16_t>& samples,
                    const std::string& prompt) {
  DecodeRequest request;
  request.samples = samples;
  request.useDictation = true;
  DecodeOutcome outcome = engine.Decode(request);
  return !outcome.hypotheses.empty() &&
         Folded(mediacore::ToUtf8(
             PhraseText(outcome.hypotheses.front().phrase, 0, kAllElements))) == Folded(prompt);
}

struct Outcome {
  float confidence = -1;
  double ratio = 0;
  bool falseRecognition = false;
  bool recognised = false;  // a command phrase came out first
};

Outcome Decode(Engine& engine, const std::vector<int16_t>& samples, const std::string& prompt) {
  GrammarRules rules;
  ParseGrammarXml(kPromptGrammarXml, rules);
  DecodeRequest request;
  request.samples = samples;
  request.useGrammar = true;
  BuildWordGraph(rules, {1}, {mediacore::FromUtf8(prompt)}, request.grammar);
  request.ruleId = 1;
  DecodeOutcome outcome = engine.Decode(request);
  Outcome result;
  result.falseRecognition = outcome.falseRecognition;
  for (const Hypothesis& h : outcome.hypotheses) {
    if (!h.fromRules) continue;
    result.confidence = h.phrase.rule.engineConfidence;
    result.ratio = h.logRatioPerFrame;
    result.recognised = true;
    break;
  }
  return result;
}

void Summarise(const char* name, std::vector<double> values) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  double mean = 0;
  for (double v : values) mean += v;
  mean /= values.size();
  auto at = [&](double q) { return values[static_cast<size_t>(q * (values.size() - 1))]; };
  std::printf("%-28s n=%3zu mean %7.3f  min %7.3f  p10 %7.3f  median %7.3f  p90 %7.3f  max %7.3f\n",
              name, values.size(), mean, values.front(), at(0.1), at(0.5), at(0.9), values.back());
}

}  // namespace

int main(int argc, char** argv) {
  setenv("AURALIS_RECOGNIZERS", ENGINE_SOURCE_DIR "/data/recognizers", 0);
  size_t limit = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : std::size(kEntries);
  limit = std::min(limit, std::size(kEntries));
  std::shared_ptr<TokenCategory> category;
  std::shared_ptr<ObjectToken> token;
  EngineConfig config;
  if (FAILED(TokenCategory::Open(kRecognizersCategory, false, category)) ||
      FAILED(category->GetDefaultToken(token)) || FAILED(EngineConfigFromToken(*token, config))) {
    std::fprintf(stderr, "no recognizer\n");
    return 1;
  }
  if (argc > 2) config.accentVoice = argv[2];
  Engine engine(config);
  if (FAILED(engine.LoadGrammarDecoders()) || FAILED(engine.LoadDictation())) return 1;
  TempFolder folder;
  std::vector<double> right, wrong, rightRatio, wrongRatio;
  int rightFalse = 0, wrongFalse = 0, dictated = 0;
  double audioSeconds = 0, decodeSeconds = 0;
  for (size_t i = 0; i < limit; ++i) {
    const char* other = kEntries[(i + 7) % limit == i ? (i + 1) % limit : (i + 7) % limit];
    for (const char* voice : kVoices) {
      for (int rate : kRates) {
        for (double snr : kSnrs) {
          Take take = SpeakTake({kEntries[i], voice, rate, snr}, folder);
          std::vector<int16_t> samples = Resample(take.samples, take.rate, 16000);
          auto start = std::chrono::steady_clock::now();
          Outcome own = Decode(engine, samples, kEntries[i]);
          decodeSeconds +=
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          audioSeconds += samples.size() / 16000.0;
          Outcome foreign = Decode(engine, samples, other);
          dictated += DictationHears(engine, samples, kEntries[i]);
          std::printf("%-22s %-9s %3d %2.0f | own %.3f %6.2f %s | vs %-22s %.3f %6.2f %s\n",
                      kEntries[i], voice, rate, snr, own.confidence, own.ratio,
                      own.falseRecognition ? "F" : "R", other, foreign.confidence, foreign.ratio,
                      foreign.falseRecognition ? "F" : "R");
          right.push_back(own.confidence), rightRatio.push_back(own.ratio);
          wrong.push_back(foreign.confidence), wrongRatio.push_back(foreign.ratio);
          rightFalse += own.falseRecognition, wrongFalse += foreign.falseRecognition;
        }
      }
    }
  }
  Summarise("right word: confidence", right);
  Summarise("other word: confidence", wrong);
  Summarise("right word: nats/frame", rightRatio);
  Summarise("other word: nats/frame", wrongRatio);
  std::printf("false recognitions: right %d/%zu, other %d/%zu\n", rightFalse, right.size(),
              wrongFalse, wrong.size());
  std::printf("dictation alone heard the prompt: %d/%zu\n", dictated, right.size());
  std::printf("grammar decode: %.3f x real time\n", decodeSeconds / audioSeconds);
  return 0;
}
