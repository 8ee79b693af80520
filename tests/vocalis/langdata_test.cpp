// The language-data tool's files as the library reads them: models spoken by
// the voice or imported from a recording with its timeline, and the phoneme
// recordings that stepping plays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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

// Runs the tool as a separate process on the test's own language folder, then lets the library
// load what it wrote and reads the outcome from the library's global state. The order matters:
// Tool fills the audio folder, ttsInit and ttsRecord pick a model from it, and after that Timeline
// and ModelIsPrepared tell which model was taken. Refused commands are judged by their exit code,
// by the text on standard error and by the files that must not appear.
class LangdataTest : public LibraryTest {
 protected:
  std::filesystem::path LanguageFolder() const { return AudioFolder().parent_path(); }

  // Runs the tool with these arguments (each quoted); its exit code, and
  // what it wrote to standard error in `message`.
  int Tool(const std::vector<std::string>& args, std::string* message = nullptr) {
    std::filesystem::path errors = Root() / "stderr.txt";
    std::string command = LANGDATA_PATH;
    // Single quotes keep spaces, semicolons, brackets and line ends from the shell, so a timeline
    // arrives as one argument. An argument must not contain a single quote itself.
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >/dev/null 2>'" + errors.string() + "'";
    int status = std::system(command.c_str());
    if (message) {
      std::ifstream in(errors);
      message->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // system() returns a wait status, not the exit code. A tool ended by a signal, or a shell that
    // could not be started, gives -1, which no expected code matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Copies the entries in use: timelineCount, not the container's size, says where the timeline
  // ends.
  std::vector<PhonemeEntry> Timeline() {
    const auto& b = vocalis::voiceBinding;
    return {b.timeline.begin(), b.timeline.begin() + b.timelineCount};
  }

  // True when the last ttsRecord took "<name>.pro" from the audio folder; a synthesised model has
  // the working file's name here instead.
  bool ModelIsPrepared(const std::string& name) {
    return std::u16string(vocalis::modelSession.fileName) ==
           mediacore::FromUtf8((AudioFolder() / (name + ".pro")).string());
  }
};

TEST_F(LangdataTest, ImportedRecordingWithItsTimeline) {
  std::filesystem::path wav = Root() / "take.wav";
  // 600 ms, the sum of 250 + 100 + 250 in the timeline that is accepted; the "short" case covers
  // just 350 of them.
  std::vector<uint8_t> tone = Tone(600);
  std::u16string wavPath = mediacore::FromUtf8(wav.string());
  ASSERT_EQ(mediacore::WriteWavFile(wavPath.c_str(), mediacore::MakePcmWaveFormat(16000, 1, 16),
                                    tone.data(), tone.size()),
            0);
  struct Case {
    const char* text;
    const char* timeline;
    const char* message;  // what standard error holds; nullptr: success
  };
  const Case cases[] = {
      {"my word", "7;250;26;100;7;250;", nullptr},
      {"short", "7;250;26;100;", "does not cover the recording"},
      {"empty", "", "line 1, column 1: the timeline is empty"},
      {"../outside", "7;250;26;100;7;250;", "cannot name a file"},
      // Timelines that do not parse say where.
      {"unended", "7;250;26;100;7;250", "line 1, column 19: expected ';'"},
      {"letter", "7;250;x;100;7;250;", "line 1, column 7: expected an identifier"},
      {"no duration", "7;250;26;", "line 1, column 10: the duration of the last identifier"},
      {"empty duration", "7;;", "line 1, column 3: expected a duration"},
      {"unknown id", "7;250;5;100;", "line 1, column 7: no phoneme has the identifier 5"},
      {"long", "7;70000;", "line 1, column 3: a duration above 65535 ms"},
      {"second line", "7;250;\n26;1x0;", "line 2, column 5: expected ';'"},
      {"negative", "7;-250;", "line 1, column 3: expected a duration"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string message;
    int code =
        Tool({"import", LanguageFolder().string(), c.text, wav.string(), c.timeline}, &message);
    // Exactly 1, so that a crash (-1) or a tool the shell cannot find (127) does not pass for a
    // refusal.
    EXPECT_EQ(code, c.message ? 1 : 0);
    if (c.message) {
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
  // Spaces and line ends between the numbers, as a timeline file has them.
  std::ofstream(Root() / "timeline.txt") << "7 ; 250 ;\n26;100;\r\n7;250;\n";
  // The "@" makes the argument the name of a file to read the timeline from. The stream above is a
  // temporary, closed at the end of its statement, so the text is on disk before the tool starts.
  EXPECT_EQ(Tool({"import", LanguageFolder().string(), "from file", wav.string(),
                  "@" + (Root() / "timeline.txt").string()}),
            0);
  EXPECT_TRUE(std::filesystem::exists(AudioFolder() / "from file.pro"));
  EXPECT_FALSE(std::filesystem::exists(AudioFolder() / "short.pro"));
  // Where "../outside" would have landed, seen from the audio folder.
  EXPECT_FALSE(std::filesystem::exists(LanguageFolder() / "outside.pro"));
  EXPECT_NE(
      Tool({"import", LanguageFolder().string(), "x", (Root() / "none.wav").string(), "7;1;"}), 0);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  ASSERT_EQ(ttsRecord(u"my word"), 1);
  EXPECT_TRUE(ModelIsPrepared("my word"));
  EXPECT_EQ(Timeline(),
            (std::vector<PhonemeEntry>{MakeEntry(7, 250), MakeEntry(26, 100), MakeEntry(7, 250)}));
  // The first silence keeps its last 200 ms (250 - 200 = 50) and the final one its first 100 ms
  // (350 + 100 = 450).
  EXPECT_EQ(ttsGetMediaDuration(), 400);  // 50 .. 450
}

TEST_F(LangdataTest, SpokenModelsAndPhonemeRecordings) {
  ASSERT_EQ(Tool({"speak", LanguageFolder().string(), "hello", "/h ax l ow/"}), 0);
  ASSERT_EQ(Tool({"phonemes", LanguageFolder().string()}), 0);
  // A slash inside the text would make the model's name a path into another folder.
  EXPECT_NE(Tool({"speak", LanguageFolder().string(), "a/b"}), 0);
  EXPECT_NE(Tool({"speak", (Root() / "nolanguage").string(), "hello"}), 0);
  int recordings = 0;
  for (const auto& entry : std::filesystem::directory_iterator(AudioFolder())) {
    std::string name = entry.path().filename().string();
    // Phoneme recordings are named like "[uw].pro". The transcription spoken above is also stored
    // in brackets, as "[h ax l ow].pro"; its spaces keep it out of the count.
    recordings += name.front() == '[' && name.find(' ') == std::string::npos;
  }
  EXPECT_EQ(recordings, 40);  // one per symbol, aa to zh
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  for (const char16_t* text : {u"hello", u"/h ax l ow/"}) {
    SCOPED_TRACE(mediacore::ToUtf8(text));
    ASSERT_EQ(ttsRecord(text), 1);
    // The working file's name would mean that the text was synthesised and the tool's model was
    // not found.
    EXPECT_NE(std::u16string(vocalis::modelSession.fileName), vocalis::modelWmaPath);
    std::string symbols;
    for (PhonemeEntry entry : Timeline()) {
      std::u16string_view symbol = vocalis::PhonemeSymbol(vocalis::EntryPhoneme(entry));
      // Silence and the first halves of split phonemes have no symbol, so they drop out of the
      // comparison.
      if (!symbol.empty()) symbols += mediacore::ToUtf8(symbol) + " ";
    }
    EXPECT_EQ(symbols, "h ax l ow ");
  }
  // The first sound is "h": its recording, not the voice, is heard.
  ASSERT_EQ(ttsSetMediaPosition(0), 0);
  // Compared as a difference, because a phoneme's thread can outlive the model and the call that
  // started it.
  int before = vocalis::RunningPhonemeThreads();
  ASSERT_EQ(ttsNext(), 1);
  EXPECT_EQ(vocalis::RunningPhonemeThreads(), before + 1);
}

TEST_F(LangdataTest, NoLanguageFolderIsCreated) {
  std::filesystem::path missing = Root() / "missing/langs/en_US";
  std::filesystem::path wav = Root() / "take.wav";
  // Neither this four-byte file nor the absent words.txt is usable input, yet the message expected
  // below is the one about the folder.
  std::ofstream(wav) << "RIFF";
  const std::vector<std::vector<std::string>> commands = {
      {"speak", missing.string(), "word"},
      {"phonemes", missing.string()},
      {"list", missing.string(), (Root() / "words.txt").string()},
      {"import", missing.string(), "word", wav.string(), "7;100;"},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command[0]);
    std::string message;
    EXPECT_EQ(Tool(command, &message), 1);
    EXPECT_NE(message.find("is not created"), std::string::npos) << message;
    // Looks at the topmost absent folder, so a parent created on the way would be noticed too.
    EXPECT_FALSE(std::filesystem::exists(Root() / "missing"));
  }
}

}  // namespace
}  // namespace vocalis_test
