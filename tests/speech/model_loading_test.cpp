// When the models are read and how long they stay: the dictionary once per
// process until the store lets go, the dictation decoder only once a take may
// need it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "mediacore/platform/text.h"
#include "speech/engine.h"
#include "speech/model_store.h"
#include "speech/resample.h"
#include "takes.h"

namespace {

using namespace speech;
using namespace speech_test;

constexpr char kModelFolder[] = "/usr/share/pocketsphinx/model/en-us";

EngineConfig InstalledModel() {
  EngineConfig config;
  config.acousticModel = std::string(kModelFolder) + "/en-us";
  config.dictionary = std::string(kModelFolder) + "/cmudict-en-us.dict";
  config.languageModel = std::string(kModelFolder) + "/en-us.lm.bin";
  config.pronunciationVoice = "en-us";
  return config;
}

TEST(ModelStore, TheDictionaryIsReadOnceAndLetGoOnRelease) {
  const std::string path = InstalledModel().dictionary;
  std::shared_ptr<const PronunciationDictionary> first = SharedDictionary(path);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SharedDictionary(path), first);
  EXPECT_EQ(SharedDictionary("/nonexistent/dictionary"), nullptr);
  ReleaseSharedModels();
  EXPECT_EQ(first->Lookup("read").size(), 2u);  // a holder keeps its copy
  std::shared_ptr<const PronunciationDictionary> again = SharedDictionary(path);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, first);
}

// What the dictation decoder is given: the lines of the words the language
// model has, variants under their word, in the file's order.
TEST(ModelStore, TheDictationDictionaryHoldsOnlyTheLanguageModelsWords) {
  TempFolder folder;
  const std::string dictionary = folder.Write("words.dict",
                                              "hello HH AH L OW\n"
                                              "zzqxv Z K S\n"
                                              "hello(2) HH EH L OW\n"
                                              "world W ER L D");
  const std::string model = InstalledModel().languageModel;
  EXPECT_EQ(DictationDictionaryLines(dictionary, model),
            "hello HH AH L OW\nhello(2) HH EH L OW\nworld W ER L D\n");
  EXPECT_EQ(DictationDictionaryLines(dictionary, "/nonexistent/model.lm.bin"), "");
  EXPECT_EQ(DictationDictionaryLines("/nonexistent/words.dict", model), "");
  ReleaseSharedModels();
}

TEST(ModelStore, AMemoryFileReadsBackItsText) {
  const std::string text = "hello HH AH L OW\n";
  std::string path;
  {
    MemoryFile file(text);
    path = file.Path();
    ASSERT_FALSE(path.empty());
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  }
  EXPECT_FALSE(std::ifstream(path).is_open());  // gone with the object
  EXPECT_TRUE(MemoryFile("").Path().empty());
}

TEST(ModelStore, EnginesOfOneProcessShareTheDictionary) {
  Engine a(InstalledModel()), b(InstalledModel());
  ASSERT_EQ(a.LoadGrammarDecoders(), mediacore::S_OK);
  ASSERT_EQ(b.LoadGrammarDecoders(), mediacore::S_OK);
  // Both engines and the store: nothing was read twice.
  EXPECT_GE(SharedDictionary(InstalledModel().dictionary).use_count(), 3);
}

DecodeRequest SpokenRequest(const TempFolder& folder, bool grammar, bool dictation) {
  Take take = SpeakTake({"good morning", "en-us", 160, 0}, folder);
  DecodeRequest request;
  request.samples = Resample(take.samples, take.rate, 16000);
  request.useGrammar = grammar;
  request.useDictation = dictation;
  request.ruleId = 1;
  request.dictationGrammarId = 1;
  GrammarRules rules;
  ParseGrammarXml(kPromptGrammarXml, rules);
  BuildWordGraph(rules, {1}, {u"good morning"}, request.grammar);
  return request;
}

TEST(DictationModel, BuiltOnlyOnceATakeNeedsIt) {
  Engine engine(InstalledModel());
  ASSERT_EQ(engine.LoadGrammarDecoders(), mediacore::S_OK);
  ASSERT_EQ(engine.LoadDictation(), mediacore::S_OK);
  EXPECT_FALSE(engine.DictationLoaded());
  TempFolder folder;
  DecodeOutcome grammarOnly = engine.Decode(SpokenRequest(folder, true, false));
  ASSERT_FALSE(grammarOnly.hypotheses.empty());
  EXPECT_FALSE(engine.DictationLoaded());
  DecodeOutcome dictated = engine.Decode(SpokenRequest(folder, false, true));
  EXPECT_TRUE(engine.DictationLoaded());
  ASSERT_FALSE(dictated.hypotheses.empty());
  EXPECT_FALSE(dictated.hypotheses.front().fromRules);
  EXPECT_TRUE(engine.PrepareDictation());  // already there: nothing more to do
}

TEST(DictationModel, PreparedAheadOfTheTake) {
  Engine engine(InstalledModel());
  ASSERT_EQ(engine.LoadDictation(), mediacore::S_OK);
  EXPECT_TRUE(engine.PrepareDictation());
  EXPECT_TRUE(engine.DictationLoaded());
}

// Built on a thread of its own while the host goes on, the decoder answers
// a take exactly as one built by the take's own decode.
TEST(DictationModel, BuiltInTheBackgroundAnswersAsOneBuiltByTheTake) {
  TempFolder folder;
  DecodeRequest request = SpokenRequest(folder, false, true);
  request.maxAlternates = 10;
  auto decode = [&](bool background) {
    Engine engine(InstalledModel());
    EXPECT_EQ(engine.LoadGrammarDecoders(), mediacore::S_OK);
    EXPECT_EQ(engine.LoadDictation(), mediacore::S_OK);
    if (background) {
      engine.PrepareDictationInBackground();
      engine.PrepareDictationInBackground();  // under way or there: nothing more
    }
    DecodeOutcome outcome = engine.Decode(request);
    EXPECT_TRUE(engine.DictationLoaded());
    return outcome;
  };
  const DecodeOutcome onTheTake = decode(false), inTheBackground = decode(true);
  ASSERT_EQ(inTheBackground.hypotheses.size(), onTheTake.hypotheses.size());
  ASSERT_FALSE(onTheTake.hypotheses.empty());
  EXPECT_FALSE(onTheTake.hypotheses.front().fromRules);
  for (size_t i = 0; i < onTheTake.hypotheses.size(); ++i) {
    const Hypothesis &a = onTheTake.hypotheses[i], &b = inTheBackground.hypotheses[i];
    EXPECT_EQ(a.fromRules, b.fromRules) << i;
    EXPECT_EQ(a.score, b.score) << i;
    EXPECT_EQ(a.phrase.rule.engineConfidence, b.phrase.rule.engineConfidence) << i;
    ASSERT_EQ(a.phrase.elements.size(), b.phrase.elements.size()) << i;
    for (size_t w = 0; w < a.phrase.elements.size(); ++w) {
      EXPECT_EQ(a.phrase.elements[w].displayText, b.phrase.elements[w].displayText) << i;
      EXPECT_EQ(a.phrase.elements[w].startFrame, b.phrase.elements[w].startFrame) << i;
    }
  }
}

TEST(DictationModel, UnavailableWithoutAReadableLanguageModel) {
  for (const char* model : {"", "/nonexistent/model.lm.bin"}) {
    EngineConfig config = InstalledModel();
    config.languageModel = model;
    Engine engine(config);
    EXPECT_EQ(engine.LoadDictation(), mediacore::E_FAIL) << model;
    EXPECT_FALSE(engine.PrepareDictation()) << model;
    engine.PrepareDictationInBackground();
    EXPECT_FALSE(engine.DictationLoaded()) << model;
  }
  // A file that is no language model: available, but its decoder cannot be
  // built, and a take that asks for dictation gets no dictated hypothesis.
  TempFolder folder;
  EngineConfig config = InstalledModel();
  config.languageModel = folder.Write("broken.lm.bin", "not a language model");
  Engine engine(config);
  ASSERT_EQ(engine.LoadGrammarDecoders(), mediacore::S_OK);
  ASSERT_EQ(engine.LoadDictation(), mediacore::S_OK);
  DecodeOutcome outcome = engine.Decode(SpokenRequest(folder, true, true));
  EXPECT_FALSE(engine.DictationLoaded());
  for (const Hypothesis& hypothesis : outcome.hypotheses) EXPECT_TRUE(hypothesis.fromRules);
  EXPECT_EQ(engine.LoadDictation(), mediacore::E_FAIL);
}

}  // namespace
