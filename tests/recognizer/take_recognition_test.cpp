// Real recognition through the binding: takes spoken by the synthesiser at
// test time, heard by the engine against the prompt at each difficulty.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "auralis.h"
#include "recognizer_env.h"
#include "speech/resample.h"
#include "speech/voice/engine.h"

namespace {

using namespace auralis;
using namespace recognizer_test;

struct SpokenText {
  std::string text;
  std::string voice;
  int wordsPerMinute = speech::kEngineNormalRate;
  bool noisy = false;
  uint32_t rate = 16000;  // of the decoded take
};

class Collect final : public speech::EngineSink {
 public:
  bool OnAudio(const int16_t* samples, size_t count) override {
    audio.insert(audio.end(), samples, samples + count);
    return true;
  }
  void OnEvent(const speech::EngineEvent&) override {}
  std::vector<int16_t> audio;
};

double Rms(const std::vector<int16_t>& samples) {
  double sum = 0.0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / samples.size());
}

// The spoken text with 300 ms of room before and after, as a take has; with
// white noise at 20 dB below the speech when `noisy`.
std::vector<int16_t> MakeTake(const SpokenText& condition) {
  Collect speech;
  speech::EngineSettings settings{condition.voice, condition.wordsPerMinute, 100};
  EXPECT_EQ(speech::EngineSpeak(condition.text, settings, speech), mediacore::S_OK);
  const uint32_t synthRate = static_cast<uint32_t>(speech::EngineSampleRate());
  std::vector<int16_t> take = speech::Resample(speech.audio, synthRate, condition.rate);
  const size_t room = condition.rate * 3 / 10;
  take.insert(take.begin(), room, 0);
  take.insert(take.end(), room, 0);
  if (condition.noisy) {
    std::mt19937 generator(7);
    std::normal_distribution<double> noise(0.0, Rms(speech.audio) / 10.0);
    for (int16_t& s : take) {
      s = static_cast<int16_t>(std::clamp(s + noise(generator), -32768.0, 32767.0));
    }
  }
  return take;
}

struct Heard {
  bool result = false;
  std::u16string text;
  int16_t score = 0;
  int32_t matched = 0;
};

// One take through the binding, as asrStop hands it over and the host polls.
Heard Recognise(std::vector<int16_t>& take, uint32_t rate, const std::u16string& prompt,
                int32_t level) {
  playbackSession.channelBuffers[0] = take.data();
  playbackSession.sampleRate = rate;
  playbackSession.durationMs = static_cast<uint32_t>(take.size() * 1000 / rate);
  mediacore::CopyText(promptText, prompt.c_str());
  asrSetDifficulty(level);
  BeginTakeRecognition();
  Heard heard;
  char16_t text[mediacore::kMaxPath];
  for (int i = 0; i < 3000 && !heard.result; ++i) {
    bool decoding = recognizerBinding.context->Decoding();
    heard.result = asrGetResult(text, &heard.score, &heard.matched) == 1;
    if (!decoding && !heard.result) break;  // finished without a result
    if (!heard.result) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (heard.result) heard.text = text;
  EndTakeRecognition();
  playbackSession.channelBuffers[0] = nullptr;
  return heard;
}

const std::vector<std::string> kPrompts = {"hello", "water", "yesterday", "good morning",
                                           "thank you very much"};
// Said against each prompt instead of it: a different word or phrase.
const std::vector<std::string> kOthers = {"window", "paper", "garden", "blue sky", "open the door"};

std::vector<SpokenText> RightTakes() {
  std::vector<SpokenText> takes;
  for (const std::string& text : kPrompts) {
    takes.push_back({text, "en-us", speech::kEngineNormalRate, false, 16000});
    takes.push_back({text, "en-us+f3", 120, false, 22050});
    takes.push_back({text, "en", speech::kEngineNormalRate, true, 16000});
    takes.push_back({text, "en-us+m3", 120, true, 16000});
  }
  return takes;
}

double Mean(const std::vector<int>& scores) {
  return std::accumulate(scores.begin(), scores.end(), 0.0) / scores.size();
}

int Median(std::vector<int> scores) {
  std::sort(scores.begin(), scores.end());
  return scores[scores.size() / 2];
}

std::string Summary(std::vector<int> scores) {
  std::sort(scores.begin(), scores.end());
  char line[200];
  std::snprintf(line, sizeof line, "n=%zu min=%d median=%d mean=%.1f max=%d", scores.size(),
                scores.front(), Median(scores), Mean(scores), scores.back());
  std::string all = line;
  all += " [";
  for (int s : scores) all += " " + std::to_string(s);
  return all + " ]";
}

class SpokenTakeTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    ASSERT_GT(speech::EngineSampleRate(), 0);
    ASSERT_EQ(asrSetLanguage(u"409"), 1);
  }
};

TEST_F(SpokenTakeTest, PromptIsMatchedAndScoresWellAboveADifferentWord) {
  std::vector<int> right, wrong;
  for (const SpokenText& condition : RightTakes()) {
    SCOPED_TRACE(condition.text + " / " + condition.voice + " / " +
                 std::to_string(condition.wordsPerMinute) +
                 (condition.noisy ? " / noisy" : " / clean"));
    const std::u16string prompt = mediacore::FromUtf8(condition.text);
    std::vector<int16_t> take = MakeTake(condition);
    Heard heard = Recognise(take, condition.rate, prompt, 0);
    ASSERT_TRUE(heard.result);
    EXPECT_EQ(heard.matched, 1);
    EXPECT_TRUE(TextsMatch(prompt.c_str(), heard.text.c_str()));
    right.push_back(heard.score);

    SpokenText other = condition;
    size_t index = std::find(kPrompts.begin(), kPrompts.end(), condition.text) - kPrompts.begin();
    other.text = kOthers[index];
    std::vector<int16_t> otherTake = MakeTake(other);
    Heard mismatch = Recognise(otherTake, condition.rate, prompt, 0);
    // Only the prompt can be heard: a different word comes back as the prompt
    // (a recognition or a false one), with a low score, never as silence.
    ASSERT_TRUE(mismatch.result);
    EXPECT_TRUE(TextsMatch(prompt.c_str(), mismatch.text.c_str()));
    wrong.push_back(mismatch.score);
  }
  std::printf("difficulty 0, right word: %s\n", Summary(right).c_str());
  std::printf("difficulty 0, other word: %s\n", Summary(wrong).c_str());
  // Well apart as distributions; a single hard pair may still overlap.
  EXPECT_GE(Median(right), 60);
  EXPECT_LE(Median(wrong), 30);
  EXPECT_GE(Mean(right) - Mean(wrong), 40.0);
  int ordered = 0;
  for (size_t i = 0; i < right.size(); ++i) ordered += right[i] > wrong[i];
  EXPECT_GE(ordered * 10, static_cast<int>(right.size()) * 8);
}

TEST_F(SpokenTakeTest, PhoneticPromptIsNotRecognised) {
  SpokenText condition{"hello", "en-us"};
  std::vector<int16_t> take = MakeTake(condition);
  Heard heard = Recognise(take, condition.rate, u"/h ax l ow/", 0);
  EXPECT_FALSE(heard.result);
  EXPECT_EQ(recognizerBinding.contextEnabled, 0);
}

// How often a text other than the prompt's is heard: at 1 dictation competes
// with the prompt, at 2 it stands alone.
struct DictationCount {
  int matched = 0;
  int total = 0;
  std::string texts;
};

void Count(DictationCount& count, const Heard& heard, const std::u16string& prompt) {
  ASSERT_TRUE(heard.result);
  EXPECT_EQ(heard.matched == 1, TextsMatch(prompt.c_str(), heard.text.c_str()));
  if (heard.matched == 0) {
    EXPECT_EQ(heard.score, 0);
  }
  count.matched += heard.matched;
  ++count.total;
  count.texts += " \"" + mediacore::ToUtf8(heard.text) + "\"";
}

TEST_F(SpokenTakeTest, DictationCompetesWithThePromptAtOneAndStandsAloneAtTwo) {
  DictationCount right1, other1, right2;
  for (const SpokenText& condition : RightTakes()) {
    if (condition.noisy) continue;
    SCOPED_TRACE(condition.text + " / " + condition.voice);
    const std::u16string prompt = mediacore::FromUtf8(condition.text);
    std::vector<int16_t> take = MakeTake(condition);
    Count(right1, Recognise(take, condition.rate, prompt, 1), prompt);
    Count(right2, Recognise(take, condition.rate, prompt, 2), prompt);
    SpokenText other = condition;
    other.text =
        kOthers[std::find(kPrompts.begin(), kPrompts.end(), condition.text) - kPrompts.begin()];
    std::vector<int16_t> otherTake = MakeTake(other);
    Count(other1, Recognise(otherTake, condition.rate, prompt, 1), prompt);
  }
  std::printf("difficulty 1, right word matched %d of %d:%s\n", right1.matched, right1.total,
              right1.texts.c_str());
  std::printf("difficulty 1, other word matched %d of %d:%s\n", other1.matched, other1.total,
              other1.texts.c_str());
  std::printf("difficulty 2, right word matched %d of %d:%s\n", right2.matched, right2.total,
              right2.texts.c_str());
  // A clear prompt beats free dictation; a different word mostly does not
  // come out as the prompt.
  EXPECT_GE(right1.matched * 10, right1.total * 8);
  EXPECT_LE(other1.matched * 10, other1.total * 4);
}

// At 1 a take of another word is not the prompt: the result is the
// competing text (for a one-word prompt a word one sound away from it, for a
// phrase dictation's), unmatched and scored 0.
TEST_F(SpokenTakeTest, AtOneATakeOfAnotherWordGivesTheCompetingText) {
  struct Case {
    SpokenText said;
    const char* prompt;
  };
  const Case cases[] = {
      {{"window", "en-us"}, "hello"},
      {{"garden", "en-us+f3", 120}, "yesterday"},
      {{"open the door", "en-us"}, "thank you very much"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said.text + " / " + c.prompt);
    const std::u16string prompt = mediacore::FromUtf8(c.prompt);
    std::vector<int16_t> take = MakeTake(c.said);
    Heard heard = Recognise(take, c.said.rate, prompt, 1);
    ASSERT_TRUE(heard.result);
    EXPECT_EQ(heard.matched, 0);
    EXPECT_EQ(heard.score, 0);
    EXPECT_FALSE(heard.text.empty());
    EXPECT_FALSE(TextsMatch(prompt.c_str(), heard.text.c_str())) << mediacore::ToUtf8(heard.text);
  }
}

// The recognizers the project installs: US English first, British English
// on request, each with its own language folder's grammar.
TEST_F(SpokenTakeTest, InstalledRecognizersStartInUsEnglishAndSwitchToBritish) {
  setenv("AURALIS_RECOGNIZERS", ENGINE_SOURCE_DIR "/data/recognizers", 1);
  char16_t start[mediacore::kMaxPath];
  ASSERT_TRUE(ChooseStartLanguage(start));
  EXPECT_EQ(std::u16string(start), u"409");
  ASSERT_EQ(asrSetLanguage(u"809"), 1);
  char16_t language[mediacore::kMaxPath];
  asrGetLanguage(language);
  EXPECT_EQ(std::u16string(language), u"809");
  for (const char* text : {"water", "good morning"}) {
    SCOPED_TRACE(text);
    SpokenText condition{text, "en"};
    std::vector<int16_t> take = MakeTake(condition);
    Heard heard = Recognise(take, condition.rate, mediacore::FromUtf8(text), 0);
    ASSERT_TRUE(heard.result);
    EXPECT_EQ(heard.matched, 1);
    EXPECT_GE(heard.score, 80);
  }
  EXPECT_EQ(asrSetLanguage(u"409"), 1);
  EXPECT_EQ(TempProfiles().size(), 1u);
}

}  // namespace
