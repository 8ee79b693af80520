// The timeline of a model and the play window derived from it, the names a
// text takes, and models from prepared files.
#include "vocalis/model/timeline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "vocalis/api/state.h"

namespace vocalis_test {
namespace {

using vocalis::MakeEntry;
using vocalis::PhonemeEntry;

// Checks the rules that turn phoneme durations and a text into a model, first as plain functions
// and then through ttsRecord with files written by the test. A timeline comes from voice events or
// from a file's description text, and the play window is computed from it and the file's length.
// The text is trimmed and turned into a file name; if that name is plain and the file holds at
// least one complete pair, the file is the model, otherwise the text is synthesised. The later
// tests read the outcome from the library's global state, so ttsInit has to come before ttsRecord.
TEST(PlayWindow, FromTheTimeline) {
  struct Case {
    const char* name;
    std::vector<PhonemeEntry> timeline;
    uint32_t fileMs;
    int32_t start, end;
  };
  // A first silence longer than 200 ms is cut to its last 200 (500 gives a start of 300); a
  // shorter one is kept whole. The window ends at most 100 ms into a final silence: 500 + 80 + 100
  // = 680, but 150 + 80 + 50 = 280, where the silence is shorter than that. The end is also held
  // to the file's length, hence 600 in the second case.
  const Case cases[] = {
      {"silences at both ends",
       {MakeEntry(7, 500), MakeEntry(44, 80), MakeEntry(7, 400)},
       1000,
       300,
       680},
      {"file shorter than the timeline",
       {MakeEntry(7, 500), MakeEntry(44, 80), MakeEntry(7, 400)},
       600,
       300,
       600},
      {"short first silence",
       {MakeEntry(7, 150), MakeEntry(44, 80), MakeEntry(7, 50)},
       1000,
       0,
       280},
      {"first silence of exactly 200 ms", {MakeEntry(7, 200), MakeEntry(44, 80)}, 1000, 0, 280},
      {"no silence at either end",
       {MakeEntry(26, 60), MakeEntry(15, 70), MakeEntry(35, 90)},
       1000,
       0,
       220},
      {"silence only", {MakeEntry(7, 500)}, 1000, 300, 100},
      {"empty", {}, 1000, 0, 0},
  };
  // A lone silence counts as both the first and the last entry, so its window ends (100) before it
  // starts (300); code that uses a window has to allow for that. For the empty timeline the
  // pointer may be null and the count of 0 must keep it from being read.
  for (const Case& c : cases) {
    vocalis::WindowMs window =
        vocalis::PlayWindowOf(c.timeline.data(), static_cast<int32_t>(c.timeline.size()), c.fileMs);
    EXPECT_EQ(window.start, c.start) << c.name;
    EXPECT_EQ(window.end, c.end) << c.name;
  }
}

TEST(Timeline, PhonemeEventsAndTheSplitTable) {
  struct Case {
    uint16_t id;
    uint32_t durationMs;
    std::vector<PhonemeEntry> entries;
  };
  // Eight identifiers become two entries, each with half the duration rounded down: 75 gives 37
  // and 37. Even 1 ms yields both entries, with 0 each, so the number of entries does not depend
  // on the duration.
  const Case cases[] = {
      {41, 75, {MakeEntry(41, 37), MakeEntry(55, 37)}},  // odd: 1 ms lost
      {17, 60, {MakeEntry(17, 30), MakeEntry(51, 30)}},
      {37, 10, {MakeEntry(37, 5), MakeEntry(50, 5)}},
      {18, 90, {MakeEntry(18, 45), MakeEntry(52, 45)}},
      {29, 1, {MakeEntry(29, 0), MakeEntry(53, 0)}},
      {19, 40, {MakeEntry(19, 20), MakeEntry(54, 20)}},
      {25, 41, {MakeEntry(25, 20), MakeEntry(56, 20)}},
      {30, 80, {MakeEntry(30, 40), MakeEntry(57, 40)}},
      {44, 75, {MakeEntry(44, 75)}},
      {7, 0x1FFFF, {MakeEntry(7, 0xFFFF)}},  // the duration is 16 bits
  };
  for (const Case& c : cases) {
    std::vector<PhonemeEntry> timeline;
    // Duration comes before identifier here, the reverse of MakeEntry; both are integers, so
    // swapping them would compile.
    vocalis::AppendPhonemeEvent(timeline, c.durationMs, c.id);
    EXPECT_EQ(timeline, c.entries) << c.id;
  }
}

TEST(Timeline, DescriptionText) {
  struct Case {
    const char16_t* text;
    std::vector<PhonemeEntry> entries;
  };
  // A number counts once its ';' has been read, and an entry once both its numbers have; reading
  // stops at the first thing that does not fit and keeps the entries before it. Values too large
  // are cut to their low 16 bits: 70000 becomes 4464 and 65543 becomes 7.
  const Case cases[] = {
      {u"7;250;21;90;7;300;", {MakeEntry(7, 250), MakeEntry(21, 90), MakeEntry(7, 300)}},
      {u"7;250;21;90;7;300", {MakeEntry(7, 250), MakeEntry(21, 90)}},  // last number lost
      {u"7;250;21;", {MakeEntry(7, 250)}},                             // identifier alone
      {u"7;250;trailing text", {MakeEntry(7, 250)}},
      {u"7;", {}},
      {u"", {}},
      {u"7;70000;", {MakeEntry(7, 70000 & 0xFFFF)}},
      {u"65543;10;", {MakeEntry(7, 10)}},  // identifier cut to 16 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vocalis::ParseTimelineText(c.text), c.entries) << mediacore::ToUtf8(c.text);
  }
  std::vector<PhonemeEntry> timeline = {MakeEntry(7, 250), MakeEntry(21, 90)};
  // The ';' after the last number is needed: without it the parser would drop the final entry and
  // the round trip below would fail.
  EXPECT_EQ(vocalis::TimelineText(timeline), u"7;250;21;90;");
  EXPECT_EQ(vocalis::ParseTimelineText(vocalis::TimelineText(timeline)), timeline);
}

TEST(Timeline, NamesAndSpokenText) {
  struct Case {
    const char16_t* text;
    const char16_t* modelName;
    bool plainName;
    const char16_t* spoken;  // of the trimmed text
  };
  // A text between slashes is a transcription: its file name has brackets in their place, since a
  // slash cannot stand in a file name, and its spoken form is markup. Slashes further inside stay,
  // so "/a/b/" gives a name that is not plain and is not looked up as a file.
  const Case cases[] = {
      {u"hello", u"hello", true, u"hello"},
      {u"  hello there \t", u"hello there", true, u"hello there"},
      {u"/h ax l ow/", u"[h ax l ow]", true, u"<pron sym=\" h ax l ow \"></pron>"},
      {u" /ng/ ", u"[ng]", true, u"<pron sym=\" ng \"></pron>"},
      {u"//", u"//", false, u"//"},  // too short for a transcription
      {u"/", u"/", false, u"/"},
      {u"../secret", u"../secret", false, u"../secret"},
      {u"..", u"..", false, u".."},
      {u"a\\b", u"a\\b", false, u"a\\b"},
      {u"/a/b/", u"[a/b]", false, u"<pron sym=\" a/b \"></pron>"},
      // Escaped for the attribute, so the symbols cannot close it.
      {u"/h\" x=\"&<>'/", u"[h\" x=\"&<>']", true,
       u"<pron sym=\" h&quot; x=&quot;&amp;&lt;&gt;&apos; \"></pron>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mediacore::ToUtf8(c.text));
    // Takes the text untrimmed and removes the outer spaces itself, whereas SpokenText is given
    // the trimmed text.
    std::u16string name = vocalis::PreparedModelName(c.text);
    EXPECT_EQ(name, c.modelName);
    EXPECT_EQ(vocalis::IsPlainFileName(name), c.plainName);
    EXPECT_EQ(vocalis::SpokenText(vocalis::TrimmedText(c.text)), c.spoken);
  }
  // The explicit length keeps the zero inside the string. A file call that takes a C string would
  // stop there and open "a".
  EXPECT_FALSE(vocalis::IsPlainFileName(std::u16string(u"a\0b", 3)));
  EXPECT_FALSE(vocalis::IsPlainFileName(u""));
  // Markup that would not fit the voice's 260 units is not spoken.
  std::u16string longText = u"/" + std::u16string(240, u'a') + u"/";
  // The markup adds 22 units to the 240 symbols, which makes 262. The result is empty, not cut,
  // because cut markup would lack its closing tag.
  EXPECT_EQ(vocalis::SpokenText(longText), u"");
}

using PreparedModelTest = LibraryTest;

std::vector<PhonemeEntry> Timeline() {
  const auto& b = vocalis::voiceBinding;
  return {b.timeline.begin(), b.timeline.begin() + b.timelineCount};
}

// Returns a string object, so the tests compare the name's characters.
std::u16string ModelFile() { return vocalis::modelSession.fileName; }

TEST_F(PreparedModelTest, WindowOfAPreparedModel) {
  WriteModel("tone", u"7;500;44;80;7;400;", 1000);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  // The spaces around the text are no part of the name, so "tone.pro" is still found.
  ASSERT_EQ(ttsRecord(u"  tone "), 1);
  EXPECT_EQ(Timeline(),
            (std::vector<PhonemeEntry>{MakeEntry(7, 500), MakeEntry(44, 80), MakeEntry(7, 400)}));
  EXPECT_EQ(vocalis::playWindow.windowStartMs, 300);
  EXPECT_EQ(vocalis::playWindow.windowEndMs, 680);
  EXPECT_EQ(ttsGetMediaDuration(), 380);
  EXPECT_EQ(ttsGetMediaPosition(), 0);
  EXPECT_EQ(ttsGetMediaState(), 1);
  EXPECT_EQ(ModelFile(), mediacore::FromUtf8((AudioFolder() / "tone.pro").string()));
  char16_t image[260] = {};
  EXPECT_EQ(ttsGetWaveformImageFileName(image), 1);
  EXPECT_TRUE(std::filesystem::exists(mediacore::ToUtf8(image)));
}

TEST_F(PreparedModelTest, DescriptionsAndNames) {
  WriteModel("unfinished", u"7;300;44;80;7;400", 1000);
  WriteModel("[h ax l ow]", u"7;100;26;50;15;50;31;50;35;100;7;100;", 500);
  WriteModel("incomplete", u"7;", 500);
  std::filesystem::create_directories(AudioFolder() / "sub");
  // Real files are put at the places these names lead to, so it is the check of the name, not a
  // missing file, that keeps them from being loaded.
  WriteModel("sub/inner", u"7;100;", 500);
  WriteModel("../outside", u"7;100;", 500);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  struct Case {
    const char16_t* text;
    bool prepared;  // else synthesised into the working file
    size_t entries;
  };
  const Case cases[] = {
      {u"unfinished", true, 2},  {u"/h ax l ow/", true, 6},
      {u"incomplete", false, 0},  // no complete pair: synthesised instead
      {u"sub/inner", false, 0},   // names reaching out of the audio folder
      {u"sub\\inner", false, 0}, {u"../outside", false, 0},
      {u"//", false, 0},  // spoken unchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mediacore::ToUtf8(c.text));
    ASSERT_EQ(ttsRecord(c.text), 1);
    if (c.prepared) {
      // Any name but the working file's means that a prepared file was loaded.
      EXPECT_NE(ModelFile(), vocalis::modelWmaPath);
      EXPECT_EQ(Timeline().size(), c.entries);
    } else {
      EXPECT_EQ(ModelFile(), vocalis::modelWmaPath);
      // The files that must be passed over hold one entry at most, so more than two entries can
      // come only from synthesis.
      EXPECT_GT(Timeline().size(), 2u);
    }
  }
}

TEST_F(PreparedModelTest, SecondRecordReplacesTheFirst) {
  WriteModel("first", u"7;300;44;80;7;400;", 1000);
  WriteModel("second", u"7;250;26;100;7;50;", 400);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  ASSERT_EQ(ttsRecord(u"first"), 1);
  // The first model's window lasts 380 ms, so it is still playing when the second is recorded.
  ASSERT_EQ(ttsPlay(), 1);
  ASSERT_EQ(ttsRecord(u"second"), 1);
  EXPECT_EQ(ttsGetMediaState(), 1);  // the first model's playback is gone
  EXPECT_EQ(ModelFile(), mediacore::FromUtf8((AudioFolder() / "second.pro").string()));
  // 250 - 200 = 50. The final silence has just 50 ms and is kept whole, so the window reaches 250
  // + 100 + 50 = 400.
  EXPECT_EQ(vocalis::playWindow.windowStartMs, 50);
  EXPECT_EQ(vocalis::playWindow.windowEndMs, 400);
  EXPECT_EQ(Timeline().size(), 3u);
}

TEST_F(PreparedModelTest, FailuresLeaveNoModel) {
  EXPECT_EQ(ttsRecord(u"hello"), 0);  // no voice
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  // Written after ttsInit and still found: the audio folder is searched when a text is recorded.
  WriteModel("tone", u"7;500;44;80;7;400;", 1000);
  ASSERT_EQ(ttsRecord(u"tone"), 1);
  struct Case {
    const char16_t* text;
  };
  // Null has to come first, while "tone" is loaded, to show that it leaves the model alone. The
  // other texts fail as well but discard the model, so from then on the state is 0 and nothing
  // plays.
  const Case cases[] = {{nullptr}, {u""}, {u"   "}, {u"/qq zz/"}};  // unknown symbols
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? mediacore::ToUtf8(c.text) : "null");
    EXPECT_EQ(ttsRecord(c.text), 0);
    EXPECT_EQ(ttsGetMediaState(), c.text ? 0 : 1);  // null changes nothing
    EXPECT_EQ(ttsPlay(), c.text ? 0 : 1);
    // Ends the playback that the line above started, so the next case does not begin with a
    // running model.
    if (!c.text) ttsStop();
  }
}

}  // namespace
}  // namespace vocalis_test
