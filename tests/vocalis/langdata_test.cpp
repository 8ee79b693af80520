// The language-data tool's files as the library reads them: models spoken by
// the voice or imported from a recording with its timeline, and the phoneme
// recordings that stepping plays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "mediacore/platform/wav.h"
#include "vocalis/api/state.h"
#include "vocalis/model/timeline.h"
#include "vocalis/phonemes/stepping.h"

namespace vocalis_test {
namespace {

using vocalis::MakeEntry;
using vocalis::PhonemeEntry;

class LangdataTest : public LibraryTest {
 protected:
  std::filesystem::path LanguageFolder() const { return AudioFolder().parent_path(); }

  // Runs the tool with these arguments (each quoted); its exit code.
  int Tool(const std::vector<std::string>& args) {
    std::string command = LANGDATA_PATH;
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<PhonemeEntry> Timeline() {
    const auto& b = vocalis::voiceBinding;
    return {b.timeline.begin(), b.timeline.begin() + b.timelineCount};
  }

  bool ModelIsPrepared(const std::string& name) {
    return std::u16string(vocalis::modelSession.fileName) ==
           mediacore::FromUtf8((AudioFolder() / (name + ".pro")).string());
  }
};

TEST_F(LangdataTest, ImportedRecordingWithItsTimeline) {
  std::filesystem::path wav = Root() / "take.wav";
  std::vector<uint8_t> tone = Tone(600);
  std::u16string wavPath = mediacore::FromUtf8(wav.string());
  ASSERT_EQ(mediacore::WriteWavFile(wavPath.c_str(), mediacore::MakePcmWaveFormat(16000, 1, 16),
                                    tone.data(), tone.size()),
            0);
  struct Case {
    const char* text;
    const char* timeline;
    int exitCode;
  };
  const Case cases[] = {
      {"my word", "7;250;26;100;7;250;", 0},
      {"short", "7;250;26;100;", 1},  // does not cover the recording
      {"empty", "", 1},
      {"../outside", "7;250;26;100;7;250;", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tool({"import", LanguageFolder().string(), c.text, wav.string(), c.timeline}),
              c.exitCode)
        << c.text;
  }
  EXPECT_FALSE(std::filesystem::exists(AudioFolder() / "short.pro"));
  EXPECT_FALSE(std::filesystem::exists(LanguageFolder() / "outside.pro"));
  EXPECT_NE(
      Tool({"import", LanguageFolder().string(), "x", (Root() / "none.wav").string(), "7;1;"}), 0);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  ASSERT_EQ(ttsRecord(u"my word"), 1);
  EXPECT_TRUE(ModelIsPrepared("my word"));
  EXPECT_EQ(Timeline(),
            (std::vector<PhonemeEntry>{MakeEntry(7, 250), MakeEntry(26, 100), MakeEntry(7, 250)}));
  EXPECT_EQ(ttsGetMediaDuration(), 400);  // 50 .. 450
}

TEST_F(LangdataTest, SpokenModelsAndPhonemeRecordings) {
  ASSERT_EQ(Tool({"speak", LanguageFolder().string(), "hello", "/h ax l ow/"}), 0);
  ASSERT_EQ(Tool({"phonemes", LanguageFolder().string()}), 0);
  EXPECT_NE(Tool({"speak", LanguageFolder().string(), "a/b"}), 0);
  EXPECT_NE(Tool({"speak", (Root() / "nolanguage").string(), "hello"}), 0);
  int recordings = 0;
  for (const auto& entry : std::filesystem::directory_iterator(AudioFolder())) {
    std::string name = entry.path().filename().string();
    recordings += name.front() == '[' && name.find(' ') == std::string::npos;
  }
  EXPECT_EQ(recordings, 40);  // one per symbol, aa to zh
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  for (const char16_t* text : {u"hello", u"/h ax l ow/"}) {
    SCOPED_TRACE(mediacore::ToUtf8(text));
    ASSERT_EQ(ttsRecord(text), 1);
    EXPECT_NE(std::u16string(vocalis::modelSession.fileName), vocalis::modelWmaPath);
    std::string symbols;
    for (PhonemeEntry entry : Timeline()) {
      std::u16string_view symbol = vocalis::PhonemeSymbol(vocalis::EntryPhoneme(entry));
      if (!symbol.empty()) symbols += mediacore::ToUtf8(symbol) + " ";
    }
    EXPECT_EQ(symbols, "h ax l ow ");
  }
  // The first sound is "h": its recording, not the voice, is heard.
  ASSERT_EQ(ttsSetMediaPosition(0), 0);
  int before = vocalis::RunningPhonemeThreads();
  ASSERT_EQ(ttsNext(), 1);
  EXPECT_EQ(vocalis::RunningPhonemeThreads(), before + 1);
}

}  // namespace
}  // namespace vocalis_test
