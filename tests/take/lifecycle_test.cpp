// The recognition library's exports before and around a take: arguments,
// call order, the prompt and its trimming.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "auralis.h"
#include "auralis/api/state.h"
#include "auralis/take/take.h"
#include "mediacore/platform/graph/graph.h"
#include "take_fixture.h"

namespace take_test {
namespace {

using auralis::captureSession;
using mediacore::ToUtf8;

TEST_F(TakeTest, InitCopiesAtMost259CharactersAndRefusesNull) {
  UseDevices("name=mic\n");
  const std::u16string longFolder(300, u'd');
  asrInit(longFolder.c_str());
  EXPECT_EQ(std::u16string(auralis::dataFolder), longFolder.substr(0, 259));
  EXPECT_EQ(asrInit(nullptr), 0);
  EXPECT_EQ(std::u16string(auralis::dataFolder), longFolder.substr(0, 259));
}

TEST_F(TakeTest, CallsBeforeInitFindNothing) {
  EXPECT_EQ(asrGetEndpointerState(), 0);
  EXPECT_EQ(asrRecord(u"word"), 1);  // 0 only for a null prompt
  EXPECT_EQ(captureSession.state, mediacore::Idle);
  EXPECT_EQ(asrStop(), 0);
  EXPECT_EQ(asrNext(), 0);
  EXPECT_EQ(asrPrevious(), 0);
  EXPECT_EQ(asrGetMediaDuration(), 0);
  char16_t image[260] = {};
  EXPECT_EQ(asrGetWaveformImageFileName(image), 0);
  EXPECT_EQ(asrGetWaveformImageFileName(nullptr), 0);
  EXPECT_EQ(asrReset(), 0);
}

TEST_F(TakeTest, RecordKeepsThePromptUpTo259Characters) {
  ASSERT_EQ(asrRecord(u"first"), 1);
  EXPECT_EQ(asrRecord(nullptr), 0);
  EXPECT_EQ(std::u16string(auralis::promptText), u"first");
  const std::u16string longPrompt(400, u'p');
  EXPECT_EQ(asrRecord(longPrompt.c_str()), 1);
  EXPECT_EQ(std::u16string(auralis::promptText), longPrompt.substr(0, 259));
}

// Exports in any order, as a confused host might call them: every answer
// stays in its range and nothing crashes or hangs.
TEST_F(TakeTest, ExportsInAnyOrderKeepTheirAnswersInRange) {
  UseDevices("name=mic speed=20\n");
  std::mt19937 random(20261222);
  const auto ms = [&](int most) {
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(0, most)(random));
  };
  auto isFlag = [](int32_t result) { return result == 0 || result == 1; };
  ASSERT_TRUE(Init());
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE(step);
    char16_t text[260] = {};
    int16_t score = 0;
    int32_t matched = 0;
    // asrInit sets the recognizer up again each time (about 0.4 s), and after
    // asrReset only asrInit brings the library back: both called rarely.
    switch (std::discrete_distribution<int>({1, 1, 8, 6, 6, 4, 4, 4, 4, 4, 4, 4})(random)) {
      case 0:
        EXPECT_TRUE(isFlag(asrInit(ENGINE_SOURCE_DIR u"/data/")));
        break;
      case 1:
        EXPECT_GE(asrReset(), 0);
        break;
      case 2:
        EXPECT_EQ(asrRecord(u"watermelon"), 1);
        break;
      case 3:
        EXPECT_TRUE(isFlag(asrStop()));
        break;
      case 4:
        EXPECT_TRUE(isFlag(asrPlay()));
        break;
      case 5:
        EXPECT_TRUE(isFlag(asrPause()));
        break;
      case 6:
        EXPECT_TRUE(isFlag(asrNext()));
        break;
      case 7:
        EXPECT_TRUE(isFlag(asrPrevious()));
        break;
      case 8:
        asrSetMediaPosition(std::uniform_int_distribution<int32_t>(-5000, 5000)(random));
        break;
      case 9:
        EXPECT_TRUE(isFlag(asrGetEndpointerState()));
        break;
      case 10:
        EXPECT_TRUE(isFlag(asrGetResult(text, &score, &matched)));
        break;
      default:
        EXPECT_TRUE(isFlag(asrGetWaveformImageFileName(text)));
        break;
    }
    const int32_t state = asrGetMediaState();
    EXPECT_TRUE(state >= 0 && state <= 4) << state;
    EXPECT_GE(asrGetMediaDuration(), 0);
    EXPECT_TRUE(captureSession.state == mediacore::Idle ||
                captureSession.state == mediacore::Loaded ||
                captureSession.state == mediacore::Running)
        << captureSession.state;
    EXPECT_TRUE(score >= 0 && score <= 100) << score;
    std::this_thread::sleep_for(ms(15));
  }
}

struct WindowCase {
  int32_t detectedStartMs, detectedEndMs;
  uint32_t takeMs;
  int32_t startMs, endMs;
};

TEST(SpeechWindow, WidenedInsideTheTake) {
  const WindowCase cases[] = {
      {600, 1800, 3000, 400, 1900},
      {0, 0, 3000, 0, 3000},       // nothing detected: the whole take
      {150, 1200, 3000, 0, 1300},  // never before the take's start
      {700, 2950, 3000, 500, 3000},
      {700, 2900, 3000, 500, 3000},  // 3000 is not below the duration
      {700, 2899, 3000, 500, 2999},
      {900, 0, 2000, 700, 2000},  // an onset without an offset plays to the end
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.detectedStartMs << ".." << c.detectedEndMs);
    mediacore::PlayWindow window;
    window.windowStartMs = c.detectedStartMs;
    window.windowEndMs = c.detectedEndMs;
    auralis::WidenSpeechWindow(window, c.takeMs);
    EXPECT_EQ(window.windowStartMs, c.startMs);
    EXPECT_EQ(window.windowEndMs, c.endMs);
  }
}

struct TrimCase {
  const char16_t* prompt;
  const char16_t* trimmed;
};

TEST(TrimPrompt, RemovesWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {u"  watermelon  ", u"watermelon"},
      {u"\t/h ax l ow/\n", u"/h ax l ow/"},
      {u"two words", u"two words"},
      {u" \u3000ideographic space\u3000", u"ideographic space"},
      {u"\u00A0no-break\u2003em\u00A0", u"no-break\u2003em"},
      {u"   ", u""},
      {u"", u""},
  };
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(ToUtf8(c.prompt));
    char16_t prompt[mediacore::kMaxPath];
    mediacore::CopyText(prompt, c.prompt);
    auralis::TrimPrompt(prompt);
    EXPECT_EQ(std::u16string(prompt), c.trimmed);
  }
}

}  // namespace
}  // namespace take_test
