// The recognition library's take cycle on a full disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "auralis.h"
#include "full_disk.h"
#include "mediacore/platform/text.h"
#include "tests/take/take_fixture.h"

namespace take_test {
namespace {

using fault_test::FullDisk;

using TakeOnFullDisk = TakeTest;

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TakeOnFullDisk, NoPictureOrResultIsReportedAndTheNextTakeWorks) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  setenv("AURALIS_LOG", (Root() / "auralis.log").c_str(), 1);
  FullDisk disk(Root() / "run");
  ASSERT_TRUE(Init());
  disk.Fill();
  RecordTake(2500);
  EXPECT_FALSE(ImageIsReady());
  EXPECT_FALSE(std::filesystem::exists(WorkingFile("asr_waveform.png")));
  EXPECT_FALSE(WaitForResult().arrived);
  EXPECT_NE(ReadWhole(Root() / "auralis.log")
                .find("asrStop: result: none will come: the take holds no audio"),
            std::string::npos);

  disk.Free();
  RecordTake(2500);
  EXPECT_TRUE(ImageIsReady());
  EXPECT_TRUE(WaitForResult().arrived);
  unsetenv("AURALIS_LOG");
}

// The picture alone cannot be written (its name is taken by a folder): the
// take is recognised, the picture is not reported.
TEST_F(TakeOnFullDisk, APictureThatCouldNotBeWrittenIsNotReported) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  ASSERT_TRUE(Init());
  std::filesystem::create_directories(WorkingFile("asr_waveform.png"));
  RecordTake(2500);
  char16_t image[260] = {};
  EXPECT_EQ(asrGetWaveformImageFileName(image), 0);
  EXPECT_TRUE(WaitForResult().arrived);
  std::filesystem::remove(WorkingFile("asr_waveform.png"));
  RecordTake(2500);
  EXPECT_TRUE(ImageIsReady());
}

// A take that cannot give a result says so on the diagnostic channel, and
// indeed none comes; a take that can says nothing of the kind.
TEST_F(TakeTest, TakesThatGiveNoResultSayWhy) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  const std::filesystem::path log = Root() / "auralis.log";
  setenv("AURALIS_LOG", log.c_str(), 1);
  ASSERT_TRUE(Init());
  struct Case {
    const char16_t* prompt;
    int32_t difficulty;
    const char* cause;  // null: a result comes
  };
  const Case cases[] = {
      {u"..", 0, "the prompt has no words"},
      {u"  ", 0, "the prompt has no words"},
      {u"/../", 0, "a phonetic prompt (/.../) is not recognised"},
      {u"/water/", 1, "a phonetic prompt (/.../) is not recognised"},
      {u"watermelon", 3, "the difficulty is none of 0, 1, 2"},
      {u"..", 1, nullptr},  // dictation still hears something
      {u"watermelon", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mediacore::ToUtf8(c.prompt) + " at " + std::to_string(c.difficulty));
    std::filesystem::remove(log);
    asrSetDifficulty(c.difficulty);
    RecordTake(2500, c.prompt);
    const std::string lines = ReadWhole(log);
    char16_t text[260] = {};
    int16_t score = 0;
    int32_t matched = 0;
    const bool arrived =
        WaitFor([&] { return asrGetResult(text, &score, &matched) == 1; }, c.cause ? 3000 : 10000);
    if (c.cause) {
      EXPECT_NE(lines.find(std::string("asrStop: result: none will come: ") + c.cause + "\n"),
                std::string::npos)
          << lines;
      EXPECT_FALSE(arrived);
    } else {
      EXPECT_EQ(lines.find("none will come"), std::string::npos) << lines;
      EXPECT_TRUE(arrived);
    }
  }
  unsetenv("AURALIS_LOG");
}

}  // namespace
}  // namespace take_test
