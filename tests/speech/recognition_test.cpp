// Recognition of takes spoken at test time: grammar, dictation, false
// recognitions, alternates, display text, the confidence, input formats and
// the context's life cycle.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "mediacore/platform/text.h"
#include "recognition_env.h"
#include "speech/engine.h"
#include "speech/resample.h"

namespace {

using namespace speech;
using namespace speech_test;
using mediacore::FromUtf8;
using mediacore::S_OK;
using mediacore::ToUtf8;

class RecognitionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = RecognitionRig::Get();
    ASSERT_NE(rig, nullptr) << "no recognizer on the installed model";
  }
  Take Speak(const SpokenText& request) {
    Take take = SpeakTake(request, rig->Folder());
    EXPECT_FALSE(take.samples.empty()) << request.text;
    return take;
  }
  static Phrase PhraseOf(const Recognition& recognition) {
    Phrase phrase;
    if (recognition.result) recognition.result->GetPhrase(phrase);
    return phrase;
  }
  RecognitionRig* rig = nullptr;
};

// The prompt spoken clearly is recognised as itself with a high confidence;
// another word spoken against the same prompt is still reported with the
// prompt's words, and scores far lower.
TEST_F(RecognitionTest, PromptScoresHighAndADifferentWordLow) {
  struct Case {
    SpokenText spoken;
    const char* otherPrompt;
  };
  const Case cases[] = {
      {{"hello", "en-us", 165}, "water"},
      {{"yesterday", "en-gb", 110}, "beautiful"},
      {{"orange", "en-us+f3", 165, 20}, "telephone"},
      {{"good morning", "en-us", 140}, "see you later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken.text + " / " + c.spoken.voice);
    Take take = Speak(c.spoken);
    Recognition right = rig->Recognize(take, FromUtf8(c.spoken.text), Grammars::Prompt);
    EXPECT_EQ(right.resultEvent, kEventRecognition);
    EXPECT_EQ(ToUtf8(BestText(right)), c.spoken.text);
    EXPECT_GT(BestConfidence(right), 0.6f);

    Recognition wrong = rig->Recognize(take, FromUtf8(c.otherPrompt), Grammars::Prompt);
    EXPECT_NE(wrong.resultEvent, 0);
    EXPECT_EQ(ToUtf8(BestText(wrong)), c.otherPrompt);
    EXPECT_GE(BestConfidence(wrong), 0.0f);
    EXPECT_LT(BestConfidence(wrong), 0.2f);
    EXPECT_GT(BestConfidence(right) - BestConfidence(wrong), 0.5f);
  }
}

// A take of one word of a pair, judged against the other word, scores below
// one half and below the right word: the one sound that differs is heard.
TEST_F(RecognitionTest, MinimalPairsAreToldApart) {
  const char* const pairs[][2] = {
      {"seat", "sit"}, {"light", "right"}, {"fly", "fry"}, {"very", "berry"}, {"wine", "vine"}};
  for (const char* voice : {"en-us", "en-gb-x-rp"}) {
    for (const auto& pair : pairs) {
      SCOPED_TRACE(std::string(pair[0]) + " / " + pair[1] + " / " + voice);
      Take take = Speak({pair[0], voice, 160});
      float right = BestConfidence(rig->Recognize(take, FromUtf8(pair[0]), Grammars::Prompt));
      float wrong = BestConfidence(rig->Recognize(take, FromUtf8(pair[1]), Grammars::Prompt));
      EXPECT_GT(right, wrong);
      EXPECT_LT(wrong, 0.5f);
    }
  }
}

// Each phone of the prompt comes with its stretch of the take, inside its
// word's, and the competing phone heard there; the sound that was not said
// is the weakest.
TEST_F(RecognitionTest, ThePhrasesPhonesCarryTheirOwnScores) {
  Take take = Speak({"light", "en-us", 160});
  Phrase right = PhraseOf(rig->Recognize(take, u"light", Grammars::Prompt));
  Phrase wrong = PhraseOf(rig->Recognize(take, u"right", Grammars::Prompt));
  ASSERT_EQ(right.elements.size(), 1u);
  std::vector<std::string> symbols;
  for (const PhoneScore& phone : right.phones) {
    symbols.push_back(phone.phone);
    EXPECT_EQ(phone.word, 0u);
    EXPECT_GE(phone.startFrame, right.elements[0].startFrame);
    EXPECT_LE(phone.startFrame + phone.frameCount,
              right.elements[0].startFrame + right.elements[0].frameCount);
    EXPECT_FALSE(phone.heardAs.empty());
    EXPECT_GE(phone.score, 0.0f);
    EXPECT_LE(phone.score, 1.0f);
  }
  EXPECT_EQ(symbols, (std::vector<std::string>{"L", "AY", "T"}));
  ASSERT_EQ(wrong.phones.size(), 3u);
  auto weakest =
      std::min_element(wrong.phones.begin(), wrong.phones.end(),
                       [](const PhoneScore& a, const PhoneScore& b) { return a.score < b.score; });
  EXPECT_EQ(weakest->phone, "R");
  EXPECT_LT(weakest->score, 0.5f);
}

// The score depends on the take alone: the same samples give the same
// phrase and phones on a fresh engine as after other takes.
TEST_F(RecognitionTest, TheSameTakeScoresAlikeWhateverWasDecodedBefore) {
  Take take = Speak({"telephone", "en-gb", 150});
  Recognition late;
  for (const char* other : {"umbrella", "good morning"}) {
    rig->Recognize(Speak({other, "en-us+f3"}), FromUtf8(other), Grammars::PromptAndDictation);
  }
  late = rig->Recognize(take, u"telephone", Grammars::Prompt);

  EngineConfig config;
  std::shared_ptr<ObjectToken> token;
  ASSERT_EQ(rig->Engine().GetRecognizer(token), S_OK);
  ASSERT_EQ(EngineConfigFromToken(*token, config), S_OK);
  speech::Engine fresh(config);
  ASSERT_EQ(fresh.LoadGrammarDecoders(), S_OK);
  GrammarRules rules;
  ASSERT_EQ(ParseGrammarXml(kPromptGrammarXml, rules), S_OK);
  DecodeRequest request;
  request.samples = Resample(take.samples, take.rate, 16000);
  request.useGrammar = true;
  ASSERT_EQ(BuildWordGraph(rules, {1}, {u"telephone"}, request.grammar), S_OK);
  DecodeOutcome first = fresh.Decode(request);
  ASSERT_FALSE(first.hypotheses.empty());
  const Phrase& alone = first.hypotheses.front().phrase;
  Phrase after = PhraseOf(late);
  EXPECT_EQ(after.rule.engineConfidence, alone.rule.engineConfidence);
  ASSERT_EQ(after.phones.size(), alone.phones.size());
  for (size_t i = 0; i < alone.phones.size(); ++i) {
    EXPECT_EQ(after.phones[i].startFrame, alone.phones[i].startFrame);
    EXPECT_EQ(after.phones[i].logRatio, alone.phones[i].logRatio);
  }
}

std::vector<int16_t> WithSilence(std::vector<int16_t> samples, double before, double after) {
  samples.insert(samples.begin(), static_cast<size_t>(before * 16000), 0);
  samples.insert(samples.end(), static_cast<size_t>(after * 16000), 0);
  return samples;
}

int Score(const Recognition& recognition) {
  return static_cast<int>(BestConfidence(recognition) * 100.0f);
}

// The take under white noise from one fixed sequence, `snrDb` below the
// power of its speech, going on through any silence around it as a room's
// would: the speech keeps the same noise however much silence comes before
// it (`before`, in samples).
std::vector<int16_t> InNoise(std::vector<int16_t> samples, double snrDb, size_t before,
                             double speechPower) {
  if (snrDb == 0) return samples;
  constexpr size_t kMostBefore = 32000;
  std::mt19937 random(11);
  std::normal_distribution<double> white(0.0, std::sqrt(speechPower / std::pow(10.0, snrDb / 10)));
  std::vector<double> noise(kMostBefore + samples.size());
  for (double& n : noise) n = white(random);
  for (size_t i = 0; i < samples.size(); ++i) {
    double value = std::round(samples[i] + noise[kMostBefore - before + i]);
    samples[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
  return samples;
}

double SpeechPower(const std::vector<int16_t>& samples) {
  double power = 0;
  size_t active = 0;
  for (int16_t s : samples) {
    if (std::abs(s) > 64) power += double(s) * s, ++active;
  }
  return power / static_cast<double>(std::max<size_t>(active, 1));
}

// More silence before or after the same speech (in noise too), or the same
// speech 12 dB quieter or louder, scores within 3 of it.
TEST_F(RecognitionTest, SilenceAroundTheSpeechAndItsLevelLeaveTheScore) {
  struct Spoken {
    SpokenText text;
    double snrDb;
  };
  for (const Spoken& spoken :
       {Spoken{{"water", "en-us", 160}, 0}, Spoken{{"thank you", "en-gb"}, 0},
        Spoken{{"thank you", "en-gb"}, 20}, Spoken{{"good morning", "en-us+f3"}, 15}}) {
    SCOPED_TRACE(testing::Message() << spoken.text.text << " " << spoken.snrDb << " dB SNR");
    Take take = Speak(spoken.text);
    std::vector<int16_t> samples = Resample(take.samples, take.rate, 16000);
    samples = AtLevel(samples, -12);  // room to be 12 dB louder without clipping
    const double power = SpeechPower(samples);
    auto recognize = [&](const std::vector<int16_t>& changed) {
      return Score(rig->Recognize(changed, 16000, FromUtf8(spoken.text.text), Grammars::Prompt));
    };
    int base = recognize(InNoise(samples, spoken.snrDb, 0, power));
    EXPECT_GT(base, 50);
    struct Case {
      double before, after, db;
    };
    for (const Case& c : {Case{0.1, 0, 0}, Case{1.0, 0, 0}, Case{0, 1.0, 0}, Case{0.5, 0.5, 0},
                          Case{0, 0, -12}, Case{0, 0, 12}}) {
      std::vector<int16_t> longer = InNoise(WithSilence(samples, c.before, c.after), spoken.snrDb,
                                            static_cast<size_t>(c.before * 16000), power);
      EXPECT_NEAR(recognize(AtLevel(longer, c.db)), base, 3)
          << c.before << " s before, " << c.after << " s after, " << c.db << " dB";
    }
  }
}

// Takes whose score once moved by 14 to 45 points at another level. In the
// first two the aligner's best path alone moved it: its edges between the
// phones went a few frames one way at one level and the other way at the
// next, and each phone was measured over exactly its stretch of the path. In
// the others the noise floor under a clean take did: drawn at random into
// the samples, the quiet before a weak onset fitted a fricative or a stop's
// closure at one level and silence at the next. Each brought to a peak of
// 8000 first, then 12 dB quieter and louder, as the score survey has it.
TEST_F(RecognitionTest, TakesWhoseBestPathMovedWithTheLevelScoreAlikeAtEveryLevel) {
  for (const SpokenText& spoken :
       {SpokenText{"die", "en-029+f2", 160}, SpokenText{"death", "en-029+f2", 115},
        SpokenText{"path", "en-gb"}, SpokenText{"pool", "en-us+f5"}}) {
    SCOPED_TRACE(spoken.text + " / " + spoken.voice);
    Take take = Speak(spoken);
    std::vector<int16_t> samples = AtPeak(Resample(take.samples, take.rate, 16000), 8000);
    auto recognize = [&](const std::vector<int16_t>& changed) {
      return Score(rig->Recognize(changed, 16000, FromUtf8(spoken.text), Grammars::Prompt));
    };
    int base = recognize(samples);
    for (double db : {-12.0, 12.0})
      EXPECT_NEAR(recognize(AtLevel(samples, db)), base, 3) << db << " dB";
  }
}

// Silence, a steady tone and noise alone (white, or pink, whose level swells
// and dips more) hold nothing of the prompt: a false recognition with no
// words, whether dictation competes or not.
TEST_F(RecognitionTest, NothingSaidIsAFalseRecognitionWithoutWords) {
  std::vector<int16_t> silence(32000, 0), tone(32000), noise(32000), pink(16000);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(0.17 * static_cast<double>(i)));
  std::mt19937 random(3);
  std::normal_distribution<double> white(0.0, 2000.0);
  for (int16_t& s : noise) s = static_cast<int16_t>(std::clamp(white(random), -32768.0, 32767.0));
  std::vector<double> shaped = PinkNoise(pink.size(), 5);
  for (size_t i = 0; i < pink.size(); ++i) pink[i] = static_cast<int16_t>(2000 * shaped[i]);
  for (const auto* take : {&silence, &tone, &noise, &pink}) {
    for (Grammars grammars : {Grammars::Prompt, Grammars::PromptAndDictation}) {
      Recognition recognition = rig->Recognize(*take, 16000, u"hello", grammars);
      EXPECT_EQ(recognition.resultEvent, kEventFalseRecognition);
      EXPECT_EQ(BestText(recognition), u"");
      EXPECT_EQ(BestConfidence(recognition), 0.0f);
    }
  }
}

// A word of one long vowel, said steadily, is speech: its energy varies from
// frame to frame less than noise's does, but rises and falls as a whole.
TEST_F(RecognitionTest, AWordOfOneSteadyVowelIsHeard) {
  for (const SpokenText& said : {SpokenText{"owe", "en-us"}, SpokenText{"are", "en-gb"}}) {
    SCOPED_TRACE(said.text + " / " + said.voice);
    Recognition recognition = rig->Recognize(Speak(said), FromUtf8(said.text), Grammars::Prompt);
    EXPECT_EQ(recognition.resultEvent, kEventRecognition);
    EXPECT_EQ(ToUtf8(BestText(recognition)), said.text);
    EXPECT_GT(BestConfidence(recognition), 0.8f);
  }
}

TEST_F(RecognitionTest, EventsArriveInOrderWithTheResultAsObjectPayload) {
  Recognition recognition = rig->Recognize(Speak({"hello"}), u"hello", Grammars::Prompt);
  EXPECT_EQ(recognition.eventIds,
            (std::vector<int>{kEventPhraseStart, kEventRecognition, kEventEndStream}));
  EXPECT_EQ(recognition.payloadTypes,
            (std::vector<int>{kPayloadNone, kPayloadObject, kPayloadNone}));
  EXPECT_EQ(rig->Notifications(), 1);
  // Delivered by RunPendingNotifications on this (the host's) thread.
  EXPECT_EQ(rig->NotifyThread(), std::this_thread::get_id());

  Phrase phrase = PhraseOf(recognition);
  EXPECT_EQ(phrase.grammarId, 0u);
  EXPECT_EQ(phrase.rule.id, 1u);
  EXPECT_EQ(phrase.rule.name, u"prompt");
  EXPECT_EQ(phrase.rule.firstElement, 0u);
  EXPECT_EQ(phrase.rule.countOfElements, 1u);
  ASSERT_EQ(phrase.elements.size(), 1u);
  EXPECT_GT(phrase.elements[0].frameCount, 10u);  // the word's own frames, not the padding
  EXPECT_GT(phrase.elements[0].startFrame, 5u);
}

TEST_F(RecognitionTest, TextKeepsThePromptsWrittenFormAndElementSpans) {
  Recognition recognition =
      rig->Recognize(Speak({"good morning"}), u"Good Morning!", Grammars::Prompt);
  EXPECT_EQ(recognition.resultEvent, kEventRecognition);
  EXPECT_EQ(BestText(recognition), u"Good Morning!");
  std::u16string text;
  ASSERT_TRUE(recognition.result);
  EXPECT_EQ(recognition.result->GetText(1, 1, true, text), S_OK);
  EXPECT_EQ(text, u"Morning!");
  EXPECT_EQ(recognition.result->GetText(2, 1, true, text), mediacore::S_FALSE);
  EXPECT_EQ(PhraseOf(recognition).rule.countOfElements, 2u);
}

TEST_F(RecognitionTest, WordsMissingFromTheDictionaryStillGetPronunciations) {
  Take take = Speak({"flimbo", "en-us", 140});
  Recognition recognition = rig->Recognize(take, u"flimbo", Grammars::Prompt);
  EXPECT_EQ(recognition.resultEvent, kEventRecognition);
  EXPECT_EQ(BestText(recognition), u"flimbo");
  EXPECT_GT(BestConfidence(recognition), 0.5f);
  Recognition other = rig->Recognize(Speak({"computer"}), u"flimbo", Grammars::Prompt);
  EXPECT_LT(BestConfidence(other), 0.2f);
}

TEST_F(RecognitionTest, DictationReportsItsTextWithAPosterior) {
  Recognition recognition = rig->Recognize(Speak({"hello"}), u"", Grammars::Dictation);
  ASSERT_TRUE(recognition.result);
  Phrase phrase = PhraseOf(recognition);
  EXPECT_EQ(phrase.grammarId, 1u);
  EXPECT_FALSE(BestText(recognition).empty());
  EXPECT_GT(phrase.rule.engineConfidence, 0.0f);
  EXPECT_LE(phrase.rule.engineConfidence, 1.0f);
}

// With dictation competing, the prompt spoken comes first among the
// alternates; another word spoken lets dictation win.
TEST_F(RecognitionTest, AlternatesComeBestFirstWhenDictationCompetes) {
  Take take = Speak({"yesterday", "en-us", 150});
  Recognition right = rig->Recognize(take, u"yesterday", Grammars::PromptAndDictation);
  ASSERT_TRUE(right.result);
  EXPECT_EQ(right.resultEvent, kEventRecognition);
  std::vector<std::shared_ptr<PhraseAlt>> alternates;
  ASSERT_EQ(right.result->GetAlternates(0, 1, 100, alternates), S_OK);
  ASSERT_FALSE(alternates.empty());
  Phrase first;
  ASSERT_EQ(alternates[0]->GetPhrase(first), S_OK);
  EXPECT_EQ(first.grammarId, 0u);
  std::u16string text;
  EXPECT_EQ(alternates[0]->GetText(0, kAllElements, true, text), S_OK);
  EXPECT_EQ(text, u"yesterday");
  ASSERT_EQ(right.result->GetAlternates(0, 1, 1, alternates), S_OK);
  EXPECT_EQ(alternates.size(), 1u);

  Recognition wrong = rig->Recognize(take, u"umbrella", Grammars::PromptAndDictation);
  ASSERT_TRUE(wrong.result);
  EXPECT_EQ(wrong.resultEvent, kEventRecognition);
  EXPECT_EQ(PhraseOf(wrong).grammarId, 1u);
  EXPECT_NE(BestText(wrong), u"umbrella");
}

// The calling thread limited to its first processor for its lifetime.
class OneProcessor {
 public:
  OneProcessor() {
    held_ = sched_getaffinity(0, sizeof all_, &all_) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; held_ && cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &all_)) continue;
      CPU_SET(cpu, &one);
      break;
    }
    held_ = held_ && sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (held_) sched_setaffinity(0, sizeof all_, &all_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  bool Held() const { return held_; }

 private:
  cpu_set_t all_{};
  bool held_ = false;
};

// Every hypothesis's text, word spans, score and confidence.
std::vector<std::string> Answers(const DecodeOutcome& outcome) {
  std::vector<std::string> answers{outcome.falseRecognition ? "false" : "recognised"};
  for (const Hypothesis& h : outcome.hypotheses) {
    std::string spans;
    for (const PhraseElement& element : h.phrase.elements)
      spans += " " + std::to_string(element.startFrame) + "+" + std::to_string(element.frameCount);
    answers.push_back(
        ToUtf8(PhraseText(h.phrase, 0, kAllElements)) + spans + " " + std::to_string(h.score) +
        " " + std::to_string(h.phrase.rule.engineConfidence) + (h.fromRules ? " rules" : ""));
  }
  return answers;
}

// With dictation competing, the answers are the same on one processor as on
// several (where dictation may decode alongside the grammar). A prompt that
// stands comes alone; one that does not gives way to dictation.
TEST_F(RecognitionTest, DictationCompetesAlikeOnOneProcessorAndOnSeveral) {
  EngineConfig config;
  std::shared_ptr<ObjectToken> token;
  ASSERT_EQ(rig->Engine().GetRecognizer(token), S_OK);
  ASSERT_EQ(EngineConfigFromToken(*token, config), S_OK);
  speech::Engine engine(config);
  ASSERT_EQ(engine.LoadGrammarDecoders(), S_OK);
  ASSERT_EQ(engine.LoadDictation(), S_OK);
  GrammarRules rules;
  ASSERT_EQ(ParseGrammarXml(kPromptGrammarXml, rules), S_OK);
  Take take = Speak({"yesterday", "en-us", 150});
  for (const char16_t* prompt : {u"yesterday", u"umbrella"}) {
    SCOPED_TRACE(ToUtf8(prompt));
    DecodeRequest request;
    request.samples = Resample(take.samples, take.rate, 16000);
    request.useGrammar = true;
    request.useDictation = true;
    request.dictationGrammarId = 1;
    request.maxAlternates = 100;
    ASSERT_EQ(BuildWordGraph(rules, {1}, {prompt}, request.grammar), S_OK);
    DecodeOutcome several = engine.Decode(request);
    DecodeOutcome one;
    {
      OneProcessor pinned;
      ASSERT_TRUE(pinned.Held());
      one = engine.Decode(request);
    }
    EXPECT_EQ(Answers(one), Answers(several));
    ASSERT_FALSE(several.hypotheses.empty());
    const auto fromRules = std::count_if(several.hypotheses.begin(), several.hypotheses.end(),
                                         [](const Hypothesis& h) { return h.fromRules; });
    if (std::u16string_view(prompt) == u"yesterday") {
      EXPECT_EQ(several.hypotheses.size(), 1u);
      EXPECT_EQ(fromRules, 1);
    } else {
      EXPECT_EQ(fromRules, 0);
    }
  }
}

// With dictation competing, a one-word prompt that does not stand gives way
// to the word one phone away from it that the take fits best: said "fly",
// prompted "fry", heard "fly".
TEST_F(RecognitionTest, AOneWordPromptThatDoesNotStandGivesWayToTheNeighbourHeard) {
  for (const char* voice : {"en-us", "en-gb"}) {
    SCOPED_TRACE(voice);
    Recognition heard = rig->Recognize(Speak({"fly", voice}), u"fry", Grammars::PromptAndDictation);
    ASSERT_TRUE(heard.result);
    EXPECT_EQ(heard.resultEvent, kEventRecognition);
    EXPECT_EQ(BestText(heard), u"fly");
    EXPECT_EQ(PhraseOf(heard).grammarId, 1u);
  }
}

TEST_F(RecognitionTest, TakesAtOtherRatesAndChannelCountsAreRecognisedAlike) {
  Take take = Speak({"orange", "en-us", 165});
  ASSERT_NE(take.rate, 16000u);  // the program's own rate: resampled by the recognizer
  Recognition native = rig->Recognize(take, u"orange", Grammars::Prompt);
  Recognition model =
      rig->Recognize(Resample(take.samples, take.rate, 16000), 16000, u"orange", Grammars::Prompt);
  Recognition high =
      rig->Recognize(Resample(take.samples, take.rate, 48000), 48000, u"orange", Grammars::Prompt);
  std::vector<int16_t> stereo;
  for (int16_t sample : take.samples) stereo.insert(stereo.end(), {sample, int16_t(sample / 3)});
  Recognition twoChannels = rig->Recognize(stereo, take.rate, u"orange", Grammars::Prompt, 2);
  for (const Recognition* r : {&native, &model, &high, &twoChannels}) {
    EXPECT_EQ(r->resultEvent, kEventRecognition);
    EXPECT_EQ(BestText(*r), u"orange");
    EXPECT_NEAR(BestConfidence(*r), BestConfidence(model), 0.15f);
  }
}

TEST_F(RecognitionTest, TakesTooShortForSpeechEndWithoutResult) {
  for (size_t samples : {size_t{0}, size_t{800}}) {
    Recognition recognition =
        rig->Recognize(std::vector<int16_t>(samples, 0), 16000, u"hello", Grammars::Prompt);
    EXPECT_EQ(recognition.eventIds, std::vector<int>{kEventEndStream}) << samples;
    EXPECT_FALSE(recognition.result);
  }
}

TEST_F(RecognitionTest, ConfidenceRejectionThresholdTurnsWeakPhrasesFalse) {
  Take take = Speak({"hello"});
  ASSERT_EQ(rig->Engine().SetPropertyNum(u"CFGConfidenceRejectionThreshold", 100), S_OK);
  Recognition strict = rig->Recognize(take, u"hello", Grammars::Prompt);
  ASSERT_EQ(rig->Engine().SetPropertyNum(u"CFGConfidenceRejectionThreshold", 0), S_OK);
  EXPECT_EQ(strict.resultEvent, kEventFalseRecognition);
  EXPECT_EQ(BestText(strict), u"hello");
  EXPECT_EQ(rig->Recognize(take, u"hello", Grammars::Prompt).resultEvent, kEventRecognition);

  int32_t value = -1;
  EXPECT_EQ(rig->Engine().GetPropertyNum(u"CFGConfidenceRejectionThreshold", value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(rig->Engine().SetPropertyNum(u"CFGConfidenceRejectionThreshold", 101),
            mediacore::E_INVALIDARG);
  EXPECT_EQ(rig->Engine().SetPropertyNum(u"CFGConfidenceRejectionThreshold", -1),
            mediacore::E_INVALIDARG);
  EXPECT_EQ(rig->Engine().SetPropertyNum(u"NoSuchProperty", 5), mediacore::S_FALSE);
  EXPECT_EQ(rig->Engine().SetPropertyNum(nullptr, 5), mediacore::E_POINTER);
}

TEST_F(RecognitionTest, NothingActiveGivesNoResult) {
  Recognition recognition = rig->Recognize(Speak({"hello"}), u"hello", Grammars::None);
  EXPECT_EQ(recognition.eventIds, std::vector<int>{kEventEndStream});
  EXPECT_FALSE(recognition.result);
}

TEST_F(RecognitionTest, DisablingTheContextDropsARunningDecode) {
  Take take = Speak({"good morning"});
  WaveFormat format{1, 1, take.rate, take.rate * 2, 2, 16, 0};
  auto stream = std::make_shared<Stream>();
  ASSERT_EQ(
      stream->SetBaseStream(
          std::make_shared<MemoryStream>(take.samples.data(), take.samples.size() * 2), format),
      S_OK);
  ASSERT_EQ(rig->Engine().SetInput(stream, false), S_OK);
  int before = rig->Notifications();
  ASSERT_EQ(rig->Context().SetContextState(GrammarState::Enabled), S_OK);
  ASSERT_EQ(rig->Context().SetContextState(GrammarState::Disabled), S_OK);
  EXPECT_FALSE(rig->Context().Decoding());
  RunPendingNotifications();
  EXPECT_EQ(rig->Notifications(), before);
  SpEvent event;
  EXPECT_EQ(rig->Context().GetEvents(event), mediacore::S_FALSE);
  EXPECT_EQ(rig->Engine().SetInput(nullptr, false), S_OK);
}

// The installed British recognizer is the same model with British
// pronunciations added: it recognises British takes better than the American
// one (each sound is measured against the best phone over its own frames, so
// a pronunciation nearer the accent adds only where a sound differs).
TEST_F(RecognitionTest, BritishRecognizerFitsBritishTakesBetter) {
  RecognitionRig* british = RecognitionRig::Get(u"809");
  ASSERT_NE(british, nullptr);
  double american = 0, accented = 0;
  for (const char* word : {"water", "thank you", "telephone"}) {
    Take take = Speak({word, "en-gb", 165});
    Recognition us = rig->Recognize(take, FromUtf8(word), Grammars::Prompt);
    Recognition gb = british->Recognize(take, FromUtf8(word), Grammars::Prompt);
    EXPECT_EQ(gb.resultEvent, kEventRecognition) << word;
    EXPECT_EQ(ToUtf8(BestText(gb)), word);
    american += BestConfidence(us);
    accented += BestConfidence(gb);
  }
  EXPECT_GT(accented, american + 0.2);
  EXPECT_GT(accented, 1.5);
  // Another word is still no fit.
  Recognition other = british->Recognize(Speak({"umbrella", "en-gb"}), u"water", Grammars::Prompt);
  EXPECT_LT(BestConfidence(other), 0.2f);
}

// British takes of words whose vowel glides to a schwa where an American
// one has an R ("chair", "fire") stand as themselves with the British
// recognizer, and a word of another vowel still does not.
TEST_F(RecognitionTest, BritishRecognizerHearsNonRhoticVowels) {
  RecognitionRig* british = RecognitionRig::Get(u"809");
  ASSERT_NE(british, nullptr);
  const char* const cases[][3] = {
      {"chair", "en-gb", "cheer"},
      {"there", "en-gb-x-rp", "here"},
      {"fire", "en-gb-x-rp", "fear"},
      {"fair", "en+m6", "fear"},
  };
  for (const auto& [word, voice, other] : cases) {
    SCOPED_TRACE(std::string(word) + " / " + voice);
    Take take = Speak({word, voice});
    Recognition right = british->Recognize(take, FromUtf8(word), Grammars::Prompt);
    EXPECT_EQ(right.resultEvent, kEventRecognition);
    EXPECT_EQ(ToUtf8(BestText(right)), word);
    EXPECT_GT(BestConfidence(right), 0.8f);
    Recognition wrong = british->Recognize(take, FromUtf8(other), Grammars::Prompt);
    EXPECT_LT(BestConfidence(wrong), 0.2f) << other;
  }
}

// A longer word said for a shorter prompt leaves the rest of the word to
// one of the prompt's phones, which may fit it fairly frame by frame: it
// holds far more frames than it would at the take's rate and does not
// stand. The right words said slowly still do, none of their phones counted
// as held too long, however drawn out.
TEST_F(RecognitionTest, ALongerWordSaidForAShorterPromptDoesNotStand) {
  RecognitionRig* british = RecognitionRig::Get(u"809");
  ASSERT_NE(british, nullptr);
  struct Case {
    RecognitionRig* recognizer;
    SpokenText spoken;
    const char* prompt;
  };
  const Case cases[] = {
      {british, {"telephone", "en-us+klatt", 110, 30}, "chair"},
      {british, {"telephone", "en-us+f3", 110, 30}, "chair"},
      {rig, {"football", "en-gb", 110}, "foot"},
      {rig, {"football", "en-029+f2", 110}, "foot"},
      {rig, {"hello", "en-029+f2", 110}, "hell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spoken.text + " / " + c.spoken.voice + " for " + c.prompt);
    Take take = Speak(c.spoken);
    Recognition wrong = c.recognizer->Recognize(take, FromUtf8(c.prompt), Grammars::Prompt);
    EXPECT_EQ(ToUtf8(BestText(wrong)), c.prompt);
    EXPECT_LT(BestConfidence(wrong), 0.5f);
    Recognition right = c.recognizer->Recognize(take, FromUtf8(c.spoken.text), Grammars::Prompt);
    EXPECT_EQ(right.resultEvent, kEventRecognition);
    EXPECT_GT(BestConfidence(right), 0.5f);
  }
  const Case slow[] = {
      {british, {"telephone", "en-gb", 100}, "telephone"},
      {british, {"fire", "en-gb-x-rp", 100}, "fire"},
      {rig, {"chair", "en-us+f3", 100}, "chair"},   // its R drawn out
      {rig, {"hello", "en-029+f2", 100}, "hello"},  // its last vowel drawn out
  };
  for (const Case& c : slow) {
    SCOPED_TRACE(c.spoken.text + " / " + c.spoken.voice + " slowly");
    Recognition right =
        c.recognizer->Recognize(Speak(c.spoken), FromUtf8(c.prompt), Grammars::Prompt);
    EXPECT_EQ(right.resultEvent, kEventRecognition);
    EXPECT_GT(BestConfidence(right), 0.5f);
    for (const PhoneScore& phone : PhraseOf(right).phones)
      EXPECT_EQ(phone.overlong, 0.0) << phone.phone << " counted as held too long";
  }
}

TEST(StreamFormat, OnlySixteenBitPcmIsTakenAndFormatsDoNotChange) {
  int16_t samples[4] = {};
  auto base = std::make_shared<MemoryStream>(samples, sizeof samples);
  struct Case {
    WaveFormat format;
    HRESULT expected;
  };
  const Case cases[] = {
      {{1, 1, 16000, 32000, 2, 16, 0}, S_OK},
      {{1, 2, 22050, 88200, 4, 16, 0}, S_OK},
      {{1, 1, 16000, 16000, 1, 8, 0}, SPERR_UNSUPPORTED_FORMAT},
      {{3, 1, 16000, 64000, 4, 32, 0}, SPERR_UNSUPPORTED_FORMAT},
      {{1, 0, 16000, 0, 0, 16, 0}, SPERR_UNSUPPORTED_FORMAT},
      {{1, 1, 0, 0, 2, 16, 0}, SPERR_UNSUPPORTED_FORMAT},
      {{1, 2, 16000, 32000, 2, 16, 0}, SPERR_UNSUPPORTED_FORMAT},  // block align of one channel
  };
  for (const Case& c : cases) {
    Stream stream;
    EXPECT_EQ(stream.SetBaseStream(base, c.format), c.expected)
        << c.format.formatTag << "/" << c.format.channels << "/" << c.format.bitsPerSample;
  }
  Stream stream;
  EXPECT_EQ(stream.SetBaseStream(nullptr, cases[0].format), mediacore::E_POINTER);
  WaveFormat format;
  EXPECT_EQ(stream.GetFormat(format), SPERR_UNINITIALIZED);

  std::shared_ptr<Recognizer> recognizer;
  ASSERT_EQ(Recognizer::Create(recognizer), S_OK);
  auto bound = std::make_shared<Stream>();
  ASSERT_EQ(bound->SetBaseStream(base, cases[0].format), S_OK);
  EXPECT_EQ(recognizer->SetInput(bound, true), mediacore::E_INVALIDARG);
  EXPECT_EQ(recognizer->SetInput(std::make_shared<Stream>(), false), SPERR_UNINITIALIZED);
  EXPECT_EQ(recognizer->SetInput(bound, false), S_OK);
  std::shared_ptr<RecoContext> context;
  EXPECT_EQ(recognizer->CreateRecoContext(context), SPERR_UNINITIALIZED);  // no token selected
}

}  // namespace
