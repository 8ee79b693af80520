// Prepared models and phoneme recordings are found whatever the case of A-Z
// in their names, an exact match first.
#include "vocalis/model/audio_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library_fixture.h"
#include "vocalis/api/state.h"
#include "vocalis/phonemes/stepping.h"

namespace vocalis_test {
namespace {

TEST(AudioFiles, NamesMatchWithoutRegardToTheCaseOfAToZ) {
  char pattern[] = "/tmp/vocalis-audio.XXXXXX";
  std::filesystem::path folder = mkdtemp(pattern);
  for (const char* name : {"apple.pro", "Apple.pro", "pineapple.pro",
                           "\xC3\xA9"
                           "clair.pro"}) {
    std::ofstream(folder / name) << "x";
  }
  std::filesystem::create_directory(folder / "grape.pro");
  struct Case {
    const char* wanted;
    const char* found;  // "" for nothing
  };
  const Case cases[] = {
      {"apple.pro", "apple.pro"},  // exact matches are taken first
      {"Apple.pro", "Apple.pro"},
      {"APPLE.PRO", "Apple.pro"},  // else the first in byte order
      {"PineApple.pro", "pineapple.pro"},
      {"\xC3\x89"
       "clair.pro",
       ""},               // only A-Z: not an accented capital
      {"grape.pro", ""},  // a folder is no recording
      {"Grape.pro", ""},
      {"pear.pro", ""},
      {"", ""},
  };
  const std::u16string base = mediacore::FromUtf8(folder.string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    std::u16string expected =
        *c.found ? mediacore::FromUtf8((folder / c.found).string()) : std::u16string();
    EXPECT_EQ(vocalis::FindAudioFile(base, mediacore::FromUtf8(c.wanted)), expected);
  }
  EXPECT_EQ(vocalis::FindAudioFile(base + u"/missing", u"apple.pro"), u"");
  std::filesystem::remove_all(folder);
}

using AudioFilesTest = LibraryTest;

TEST_F(AudioFilesTest, ModelAndPhonemeRecordingInAnotherCaseArePlayed) {
  WriteModel("pineapple", u"7;300;44;80;7;400;", 780);
  WriteModel("[UW]", u"44;400;", 400);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  ASSERT_EQ(ttsRecord(u"Pineapple"), 1);
  EXPECT_EQ(std::u16string(vocalis::modelSession.fileName),
            mediacore::FromUtf8((AudioFolder() / "pineapple.pro").string()));
  // From the start of the window to "uw": its recording, not the voice.
  int before = vocalis::RunningPhonemeThreads();
  ASSERT_EQ(ttsNext(), 1);
  EXPECT_EQ(vocalis::RunningPhonemeThreads(), before + 1);
}

}  // namespace
}  // namespace vocalis_test
