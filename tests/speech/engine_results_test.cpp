// What the engine answers for a fixed set of takes, compared with the answers
// kept in engine_results.golden: every hypothesis's text, word spans, score
// and confidence, to the bit. Loading, sharing and decoding may be made
// faster; the answers stay. When the scoring itself is meant to change,
// regenerate the file with ENGINE_RESULTS_UPDATE=1 and review the diff.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "recognition_env.h"
#include "speech/engine.h"
#include "speech/resample.h"
#include "speech/tokens.h"
#include "takes.h"

namespace {

using namespace speech;
using namespace speech_test;

constexpr char kGoldenPath[] = ENGINE_SOURCE_DIR "/tests/speech/engine_results.golden";

struct TakeCase {
  SpokenText spoken;
  std::string prompt;
};

// Clear and noisy takes of several voices, slow and fast, a word missing
// from the dictionary, and takes spoken against another prompt, followed by
// fitting ones (the decoders carry a little of each take into the next).
std::vector<TakeCase> Cases() {
  return {
      {{"where is the station please", "en-us", 160, 0}, "where is the station please"},
      {{"where is the station please", "en-us+f3", 190, 20}, "where is the station please"},
      {{"thank you very much", "en-gb", 140, 0}, "thank you very much"},
      {{"good morning", "en-us+m3", 175, 15}, "good morning"},
      {{"seven", "en-us", 160, 0}, "seven"},
      {{"zorbly", "en-us", 150, 0}, "zorbly"},
      {{"thank you very much", "en-us", 160, 0}, "good morning"},
      {{"seven", "en-gb+f3", 160, 20}, "where is the station please"},
      {{"good morning", "en-us", 160, 0}, "good morning"},
      {{"no", "en-us", 200, 0}, "thank you very much"},
      {{"where is the station please", "en-gb", 150, 10}, "where is the station please"},
  };
}

DecodeRequest RequestFor(const Take& take, const std::string& prompt, int difficulty) {
  DecodeRequest request;
  request.samples = Resample(take.samples, take.rate, 16000);
  request.useGrammar = difficulty == 0 || difficulty == 1;
  request.useDictation = difficulty == 1 || difficulty == 2;
  request.grammarId = 0;
  request.ruleId = 1;
  request.dictationGrammarId = 1;
  request.maxAlternates = 100;
  GrammarRules rules;
  ParseGrammarXml(kPromptGrammarXml, rules);
  BuildWordGraph(rules, {1}, {mediacore::FromUtf8(prompt)}, request.grammar);
  return request;
}

// One line per hypothesis: text, word spans, score, confidence (exact, in
// hexadecimal), and whether it came from the grammar.
std::string Describe(const DecodeOutcome& outcome) {
  std::ostringstream out;
  out << "  false=" << outcome.falseRecognition << " frames=" << outcome.frames << "\n";
  for (const Hypothesis& hypothesis : outcome.hypotheses) {
    char confidence[64];
    std::snprintf(confidence, sizeof confidence, "%a",
                  static_cast<double>(hypothesis.phrase.rule.engineConfidence));
    out << "  [" << mediacore::ToUtf8(PhraseText(hypothesis.phrase, 0, kAllElements)) << "]";
    for (const PhraseElement& element : hypothesis.phrase.elements)
      out << " " << element.startFrame << "+" << element.frameCount;
    out << " score=" << hypothesis.score << " confidence=" << confidence
        << " rules=" << hypothesis.fromRules << "\n";
  }
  return out.str();
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

TEST(EngineResults, FixedTakesAnswerAsBefore) {
  EngineConfig config = DefaultEngineConfig(ENGINE_SOURCE_DIR "/data/recognizers");
  ASSERT_FALSE(config.acousticModel.empty()) << "no recognizer on the installed model";
  Engine engine(config);
  ASSERT_EQ(engine.LoadGrammarDecoders(), mediacore::S_OK);
  ASSERT_EQ(engine.LoadDictation(), mediacore::S_OK);
  TempFolder folder;
  std::string answers;
  for (const TakeCase& c : Cases()) {
    Take take = SpeakTake(c.spoken, folder);
    ASSERT_FALSE(take.samples.empty()) << c.spoken.text;
    if (c.spoken.snrDb > 0) AddNoise(take.samples, c.spoken.snrDb);
    for (int difficulty : {0, 1, 2}) {
      answers += "\"" + c.spoken.text + "\" " + c.spoken.voice + " " +
                 std::to_string(c.spoken.wordsPerMinute) + " wpm " +
                 std::to_string(static_cast<int>(c.spoken.snrDb)) + " dB, prompt \"" + c.prompt +
                 "\", difficulty " + std::to_string(difficulty) + "\n";
      answers += Describe(engine.Decode(RequestFor(take, c.prompt, difficulty)));
    }
  }
  if (const char* update = std::getenv("ENGINE_RESULTS_UPDATE"); update && update[0] == '1') {
    std::ofstream(kGoldenPath) << answers;
    GTEST_SKIP() << "rewrote " << kGoldenPath;
  }
  EXPECT_EQ(answers, ReadFile(kGoldenPath));
}

}  // namespace
