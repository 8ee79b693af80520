// Reading a result into text, match flag and score, over controlled results;
// and the comparison of texts with the prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auralis.h"
#include "auralis/api/state.h"
#include "auralis/recognizer/recognizer.h"
#include "fake_result.h"
#include "mediacore/platform/text.h"

namespace {

using namespace auralis;
using namespace recognizer_test;
using mediacore::E_FAIL;
using mediacore::S_FALSE;

struct ResultCase {
  const char* name;
  std::u16string prompt;
  FakeResultSpec result;
  std::u16string text;
  int32_t matched;
  int16_t score;
};

const std::vector<ResultCase>& ResultCases() {
  static const std::vector<ResultCase> cases = {
      {"no alternate matches: the first one's text, no score",
       u"hello",
       {.alternates = {{u"yellow", 0.7f}, {u"fellow", 0.6f}}},
       u"yellow",
       0,
       0},
      {"the second matches: its text and its own confidence",
       u"Hello, world!",
       {.confidence = 0.9f, .alternates = {{u"yellow word", 0.8f}, {u"hello world", 0.55f}}},
       u"hello world",
       1,
       55},
      {"0.873 gives 87", u"good", {.alternates = {{u"good", 0.873f}}}, u"good", 1, 87},
      {"1.0 gives 100", u"good", {.alternates = {{u"good", 1.0f}}}, u"good", 1, 100},
      {"0.999 truncates to 99", u"good", {.alternates = {{u"good", 0.999f}}}, u"good", 1, 99},
      {"an unreadable first text is skipped, and gives no text",
       u"hello",
       {.alternates = {{u"ignored", 0.9f, S_FALSE}, {u"yellow", 0.5f}}},
       u"",
       0,
       0},
      {"a matching alternate without a phrase is passed over",
       u"cat",
       {.alternates = {{u"cat", 0.9f, mediacore::S_OK, false}, {u"Cat.", 0.4f}}},
       u"Cat.",
       1,
       40},
      {"no alternates: the result's own text and its phrase's confidence",
       u"e-mail",
       {.confidence = 0.66f, .alternatesAvailable = false, .text = u"email"},
       u"email",
       1,
       66},
      {"an empty list of alternates counts as none",
       u"boat",
       {.confidence = 0.3f, .text = u"goat"},
       u"goat",
       0,
       0},
      {"no phrase: a matching own text matches without a score",
       u"tree",
       {.phraseReadable = false, .text = u"tree"},
       u"tree",
       1,
       0},
      {"the own text failing: nothing",
       u"tree",
       {.alternatesAvailable = false, .text = u"tree", .textResult = E_FAIL},
       u"",
       0,
       0},
  };
  return cases;
}

class ResultTest : public ::testing::Test {
 protected:
  void TearDown() override { recognizerBinding = RecognizerBinding{}; }
};

TEST_F(ResultTest, ReportsTextMatchAndScoreOnceAndThenNothing) {
  for (const ResultCase& c : ResultCases()) {
    SCOPED_TRACE(c.name);
    mediacore::CopyText(promptText, c.prompt.c_str());
    recognizerBinding.result = MakeResult(c.result);
    char16_t text[mediacore::kMaxPath] = u"stale";
    int16_t score = -1;
    int32_t matched = -1;
    ASSERT_EQ(asrGetResult(text, &score, &matched), 1);
    EXPECT_EQ(std::u16string(text), c.text);
    EXPECT_EQ(matched, c.matched);
    EXPECT_EQ(score, c.score);
    EXPECT_FALSE(recognizerBinding.result);
    // Handed over once: the next call has nothing, and says so with an empty text.
    ASSERT_EQ(asrGetResult(text, &score, &matched), 0);
    EXPECT_EQ(text[0], u'\0');
  }
}

TEST_F(ResultTest, NullArgumentsWriteNothingAndKeepTheResult) {
  recognizerBinding.result = MakeResult({.alternates = {{u"good", 0.5f}}});
  char16_t text[mediacore::kMaxPath] = u"untouched";
  int16_t score = -1;
  int32_t matched = -1;
  EXPECT_EQ(asrGetResult(nullptr, &score, &matched), 0);
  EXPECT_EQ(asrGetResult(text, nullptr, &matched), 0);
  EXPECT_EQ(asrGetResult(text, &score, nullptr), 0);
  EXPECT_EQ(std::u16string(text), u"untouched");
  EXPECT_EQ(score, -1);
  EXPECT_EQ(matched, -1);
  EXPECT_TRUE(recognizerBinding.result);
}

TEST_F(ResultTest, ReadingWithoutAResultClearsThePreviousReading) {
  mediacore::CopyText(recognizerBinding.resultText, u"old");
  recognizerBinding.matched = 1;
  recognizerBinding.confidence = 0.5f;
  EXPECT_EQ(ReadRecognitionResult(), 0);
  EXPECT_EQ(recognizerBinding.resultText[0], u'\0');
  EXPECT_EQ(recognizerBinding.matched, 0);
  EXPECT_EQ(recognizerBinding.confidence, 0.0f);
}

TEST_F(ResultTest, LongAlternateTextIsCutToTheHostBuffer) {
  std::u16string longText(400, u'a');
  mediacore::CopyText(promptText, u"b");
  recognizerBinding.result = MakeResult({.alternates = {{longText, 0.5f}}});
  char16_t text[mediacore::kMaxPath + 8];
  std::fill(std::begin(text), std::end(text), u'#');
  int16_t score = 0;
  int32_t matched = 0;
  ASSERT_EQ(asrGetResult(text, &score, &matched), 1);
  EXPECT_EQ(std::u16string(text), longText.substr(0, mediacore::kMaxPath - 1));
  EXPECT_EQ(text[mediacore::kMaxPath], u'#');
}

// A result whose alternates carry phrases with phones.
class PhonesResult final : public speech::RecoResult {
 public:
  explicit PhonesResult(std::vector<speech::Phrase> phrases) : phrases_(std::move(phrases)) {}
  mediacore::HRESULT GetPhrase(speech::Phrase& phrase) const override {
    phrase = phrases_.front();
    return mediacore::S_OK;
  }
  mediacore::HRESULT GetAlternates(
      uint32_t, uint32_t, uint32_t,
      std::vector<std::shared_ptr<speech::PhraseAlt>>& alternates) const override {
    alternates.clear();
    for (const speech::Phrase& phrase : phrases_)
      alternates.push_back(std::make_shared<Alt>(phrase));
    return mediacore::S_OK;
  }
  mediacore::HRESULT GetText(uint32_t, uint32_t, bool, std::u16string& text) const override {
    text = speech::PhraseText(phrases_.front(), 0, speech::kAllElements);
    return mediacore::S_OK;
  }

 private:
  class Alt final : public speech::PhraseAlt {
   public:
    explicit Alt(speech::Phrase phrase) : phrase_(std::move(phrase)) {}
    mediacore::HRESULT GetPhrase(speech::Phrase& phrase) const override {
      phrase = phrase_;
      return mediacore::S_OK;
    }
    mediacore::HRESULT GetText(uint32_t, uint32_t, bool, std::u16string& text) const override {
      text = speech::PhraseText(phrase_, 0, speech::kAllElements);
      return mediacore::S_OK;
    }

   private:
    speech::Phrase phrase_;
  };
  std::vector<speech::Phrase> phrases_;
};

speech::Phrase PhraseOf(std::vector<std::u16string> words, std::vector<speech::PhoneScore> phones) {
  speech::Phrase phrase;
  for (const std::u16string& word : words) phrase.elements.push_back({word, 0, 0});
  phrase.rule.countOfElements = static_cast<uint32_t>(words.size());
  phrase.rule.engineConfidence = 0.4f;
  phrase.phones = std::move(phones);
  return phrase;
}

// The phones of the matching phrase stay with the read result, in the
// prompt's written words and in milliseconds; the weakest is named.
TEST_F(ResultTest, ThePhonesOfTheMatchingPhraseAreKeptWithTheReading) {
  mediacore::CopyText(promptText, u"Green sheep");
  speech::PhoneScore lowIy{"IY", "IH", 1, 52, 20, -5.0, 0.12f};
  speech::Phrase heard = PhraseOf({u"Green", u"sheep"}, {{"G", "G", 0, 20, 6, 0, 0.98f},
                                                         {"R", "R", 0, 26, 8, -0.5, 0.9f},
                                                         {"SH", "SH", 1, 42, 10, 0, 0.98f},
                                                         lowIy});
  speech::Phrase other = PhraseOf({u"green", u"ship"}, {{"SH", "SH", 1, 42, 10, 0, 0.9f}});
  recognizerBinding.result = std::make_shared<PhonesResult>(std::vector{other, heard});
  char16_t text[mediacore::kMaxPath];
  int16_t score = 0;
  int32_t matched = 0;
  ASSERT_EQ(asrGetResult(text, &score, &matched), 1);
  ASSERT_EQ(matched, 1);
  const std::vector<PhoneDetail>& phones = LastPhoneDetail();
  ASSERT_EQ(phones.size(), 4u);
  EXPECT_EQ(phones[0].word, u"Green");
  EXPECT_EQ(phones[3].word, u"sheep");
  EXPECT_EQ(phones[3].startMs, 520u);
  EXPECT_EQ(phones[3].durationMs, 200u);
  EXPECT_EQ(phones[3].score, 12);
  const PhoneDetail* weakest = WeakestPhone(phones);
  ASSERT_NE(weakest, nullptr);
  EXPECT_EQ(weakest->phone, "IY");
  EXPECT_EQ(weakest->heardAs, "IH");

  // A reading that matches nothing keeps no phones.
  recognizerBinding.result = std::make_shared<PhonesResult>(std::vector{other});
  ASSERT_EQ(asrGetResult(text, &score, &matched), 1);
  EXPECT_EQ(matched, 0);
  EXPECT_TRUE(LastPhoneDetail().empty());
  EXPECT_EQ(WeakestPhone(LastPhoneDetail()), nullptr);
}

TEST(DifficultyTest, AnyValueIsStoredAndReadBack) {
  for (int32_t value : {0, 1, 2, 7, -3}) {
    asrSetDifficulty(value);
    EXPECT_EQ(asrGetDifficulty(), value);
  }
}

struct MatchCase {
  std::u16string prompt;
  std::u16string candidate;
  bool match;
};

TEST(TextsMatchTest, OnlyLettersAndDigitsCountAndOnlyAToZAreLowered) {
  const std::vector<MatchCase> cases = {
      {u"Hello, World!", u"hello world", true},
      {u"e-mail", u"email", true},
      {u"cafe", u"café", false},
      {u"Café", u"café", true},
      {u"CAFÉ", u"café", false},  // É is not lowered
      {u"don't", u"dont", true},
      {u"Straße", u"strasse", false},
      {u"  twenty-one ", u"Twenty One.", true},
      {u"42", u"4 2", true},
      {u"42", u"43", false},
      {u"Привет!", u"Привет", true},
      {u"Привет", u"привет", false},
      {u"你好", u"你 好。", true},
      {u"٤٢", u"٤ ٢", true},  // Arabic-Indic digits
      {u"٤٢", u"42", false},
      {u"१२३", u"१-२-३", true},  // Devanagari digits
      {u"a𐐀", u"A 𐐀", true},     // a letter outside the basic plane
      {u"𐐀", u"𐐨", false},       // its lower case is another letter
      {u"a\xD800"
       u"b",
       u"ab", true},  // an unpaired surrogate is nothing
      {u"...", u"", true},
      {u"", u"", true},
      {u"hello", u"", false},
      {u"hello", u"hello hello", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(mediacore::ToUtf8(c.prompt) + " | " + mediacore::ToUtf8(c.candidate));
    EXPECT_EQ(TextsMatch(c.prompt.c_str(), c.candidate.c_str()), c.match);
    EXPECT_EQ(TextsMatch(c.candidate.c_str(), c.prompt.c_str()), c.match);
  }
  EXPECT_FALSE(TextsMatch(nullptr, u""));
  EXPECT_FALSE(TextsMatch(u"", nullptr));
}

}  // namespace
