// Stepping through a model phoneme by phoneme, what is heard at each step,
// and the phoneme at a playback position.
#include "vocalis/phonemes/stepping.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library_fixture.h"
#include "vocalis/api/state.h"
#include "vocalis/model/timeline.h"

namespace vocalis_test {
namespace {

using vocalis::MakeEntry;

// What a step let the learner hear.
enum class Heard { Nothing, Voice, Recording };

class SteppingTest : public LibraryTest {
 protected:
  // Timeline 7:300, 44:80, 7:400 in a 780-ms file: window 100..480.
  void LoadModel() {
    WriteModel("step", u"7;300;44;80;7;400;", 780);
    ASSERT_EQ(ttsInit(DataFolder()), 1);
    ASSERT_EQ(ttsRecord(u"step"), 1);
    ASSERT_EQ(vocalis::playWindow.windowStartMs, 100);
    ASSERT_EQ(vocalis::playWindow.windowEndMs, 480);
  }

  uint32_t StreamsQueued() {
    speech::VoiceStatus status;
    vocalis::voiceBinding.voice->GetStatus(&status);
    return status.lastStreamQueued;
  }

  // Runs a step and tells what it started.
  Heard Step(int32_t (*step)()) {
    uint32_t streams = StreamsQueued();
    int threads = vocalis::RunningPhonemeThreads();
    EXPECT_EQ(step(), 1);
    if (vocalis::RunningPhonemeThreads() > threads) return Heard::Recording;
    return StreamsQueued() > streams ? Heard::Voice : Heard::Nothing;
  }

  // Position in ms of the file.
  int32_t FilePosition() { return ttsGetMediaPosition() + vocalis::playWindow.windowStartMs; }
};

TEST_F(SteppingTest, StepsFromAPositionWithWraps) {
  LoadModel();
  struct Case {
    const char* name;
    int32_t (*step)();
    int32_t positionAfter;  // ms of the file
    Heard heard;
  };
  const Case forward[] = {
      {"next from 120", &ttsNext, 300, Heard::Voice},  // "uw", no recording installed
      {"next from 300", &ttsNext, 380, Heard::Nothing},
      {"next from the last entry wraps", &ttsNext, 100, Heard::Nothing},
  };
  ASSERT_EQ(ttsSetMediaPosition(20), 0);  // 120 ms of the file
  for (const Case& c : forward) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Step(c.step), c.heard);
    EXPECT_EQ(FilePosition(), c.positionAfter);
  }
  ASSERT_EQ(ttsSetMediaPosition(20), 0);
  EXPECT_EQ(Step(&ttsPrevious), Heard::Nothing);  // wraps to the last entry
  EXPECT_EQ(FilePosition(), 380);
  EXPECT_EQ(Step(&ttsPrevious), Heard::Voice);
  EXPECT_EQ(FilePosition(), 300);
  EXPECT_EQ(Step(&ttsPrevious), Heard::Nothing);  // entry 0 starts before the window
  EXPECT_EQ(FilePosition(), 100);
}

TEST_F(SteppingTest, RecordingOfThePhonemeIsPlayedWhenInstalled) {
  WriteModel("[uw]", u"44;400;", 400);
  LoadModel();
  ASSERT_EQ(ttsSetMediaPosition(20), 0);
  EXPECT_EQ(Step(&ttsNext), Heard::Recording);
  // It outlives a stop and a reset of the model.
  EXPECT_EQ(ttsStop(), 1);
  EXPECT_EQ(vocalis::RunningPhonemeThreads(), 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (vocalis::RunningPhonemeThreads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(vocalis::RunningPhonemeThreads(), 0);
}

TEST_F(SteppingTest, StoppedModelIsPausedByAStep) {
  LoadModel();
  ASSERT_EQ(ttsSetMediaPosition(370), 0);
  ASSERT_EQ(ttsPlay(), 1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ttsGetMediaState() == 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(ttsGetMediaState(), 2);  // played to the end
  EXPECT_EQ(ttsNext(), 1);
  EXPECT_EQ(ttsGetMediaState(), 3);
  int32_t position = FilePosition();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(FilePosition(), position);  // stays paused there
  EXPECT_EQ(ttsPrevious(), 1);
  EXPECT_EQ(ttsGetMediaState(), 3);
}

// Regression: a model recorded while the voice still spoke a stepped
// phoneme took that phoneme's events as its timeline.
TEST_F(SteppingTest, ModelRecordedWhileAPhonemeIsSpoken) {
  LoadModel();
  ASSERT_EQ(ttsSetMediaPosition(20), 0);
  ASSERT_EQ(Step(&ttsNext), Heard::Voice);
  ASSERT_EQ(ttsRecord(u"/h ax l ow/"), 1);
  std::string symbols;
  const auto& b = vocalis::voiceBinding;
  for (int32_t i = 0; i < b.timelineCount; ++i) {
    std::u16string_view symbol = vocalis::PhonemeSymbol(vocalis::EntryPhoneme(b.timeline[i]));
    if (!symbol.empty()) symbols += mediacore::ToUtf8(symbol) + " ";
  }
  EXPECT_EQ(symbols, "h ax l ow ");
}

TEST_F(SteppingTest, PhonemeAtAPosition) {
  vocalis::lastPhonemeEntry = 0;  // as loaded: nothing returned yet
  EXPECT_EQ(ttsGetPhonemeFromMediaPosition(0), 0u);
  EXPECT_EQ(ttsNext(), 0);
  EXPECT_EQ(ttsPrevious(), 0);
  LoadModel();
  struct Case {
    int32_t positionMs;  // relative to the window start (100)
    uint32_t entry;
  };
  const Case cases[] = {
      {0, MakeEntry(7, 300)},   {199, MakeEntry(7, 300)}, {200, MakeEntry(44, 80)},
      {279, MakeEntry(44, 80)}, {280, MakeEntry(7, 400)}, {5000, MakeEntry(7, 400)},
      {-50, MakeEntry(7, 300)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ttsGetPhonemeFromMediaPosition(c.positionMs), c.entry) << c.positionMs;
  }
  ASSERT_EQ(ttsGetPhonemeFromMediaPosition(250), MakeEntry(44, 80));
  ttsReset();
  // Without a model the last answer stands.
  EXPECT_EQ(ttsGetPhonemeFromMediaPosition(0), MakeEntry(44, 80));
}

TEST(Stepping, FindEntryAt) {
  vocalis::VoiceBinding binding;
  binding.timeline = {MakeEntry(7, 300), MakeEntry(44, 80), MakeEntry(7, 400)};
  binding.timelineCount = 3;
  struct Case {
    int64_t t;
    int32_t index;
  };
  const Case cases[] = {{-1, 0},  {0, 0},   {299, 0}, {300, 1},   {379, 1},
                        {380, 2}, {779, 2}, {780, 2}, {100000, 2}};
  for (const Case& c : cases) EXPECT_EQ(vocalis::FindEntryAt(binding, c.t), c.index) << c.t;
}

TEST(Stepping, SymbolTable) {
  struct Case {
    uint32_t id;
    const char16_t* symbol;
  };
  const Case cases[] = {{0, u""},    {7, u""},   {10, u"aa"}, {17, u""},    {26, u"h"},
                        {34, u"ng"}, {41, u""},  {44, u"uw"}, {49, u"zh"},  {50, u"p"},
                        {55, u"t"},  {57, u"k"}, {58, u""},   {0xFFFF, u""}};
  for (const Case& c : cases) EXPECT_EQ(vocalis::PhonemeSymbol(c.id), c.symbol) << c.id;
}

}  // namespace
}  // namespace vocalis_test
