// The voice catalogue and the choice of the current voice, over controlled
// sets of voice tokens.
#include <gtest/gtest.h>

#include <string>

#include "library_fixture.h"
#include "vocalis/api/voice_binding.h"

namespace vocalis_test {
namespace {

using CatalogueTest = LibraryTest;

// Without a Description line, and with language 809, this voice is unfit for both the list and the
// choice by text. Its file name puts it ahead of the others, so a test shows that it is passed
// over rather than just never reached.
const VoiceFile kUndescribed = {"0-undescribed.voice",
                                "Voice=gmw/en\nName=Z\nGender=Male\nLanguage=809\n"};
// A capital C occurs in the description of voice C alone, and "Britain" in that of voice B alone,
// so each search text used below can match just one voice.
const VoiceFile kVoiceA = {"1-a.voice",
                           "Description=Voice A of America\nVoice=gmw/en-US\nName=A\n"
                           "Gender=Male\nLanguage=409\nAge=Adult\nVendor=Test\n"};
const VoiceFile kVoiceB = {"2-b.voice",
                           "Description=Voice B of Britain\nVoice=gmw/en\nName=B\n"
                           "Gender=Male\nLanguage=809\n"};
const VoiceFile kVoiceC = {"3-c.voice",
                           "Description=Voice C of America\nVoice=gmw/en-US+f3\nName=C\n"
                           "Gender=Female\nLanguage=409\n"};

// A failing ttsGetVoice is recorded but does not stop the test; if the buffer was left alone, the
// result is then empty.
std::u16string CurrentVoice() {
  char16_t name[260] = {};
  EXPECT_EQ(ttsGetVoice(name), 1);
  return name;
}

TEST_F(CatalogueTest, ListsOnlyVoicesOfLanguage409InOrder) {
  UseVoices({kUndescribed, kVoiceA, kVoiceB, kVoiceC});
  struct Case {
    int32_t index;
    const char16_t* name;  // null: not found
  };
  // The index counts the voices that pass the language filter, not the files: B lies between A and
  // C, yet C is found at 1 and nothing at 2.
  const Case cases[] = {{0, u"A"}, {1, u"C"}, {2, nullptr}, {3, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    // The preset text shows that a failed lookup leaves the caller's buffer as it was.
    char16_t buffer[260] = u"unchanged";
    EXPECT_EQ(ttsGetInstalledVoice(buffer, c.index), c.name ? 1 : 0) << c.index;
    EXPECT_EQ(std::u16string(buffer), c.name ? c.name : u"unchanged") << c.index;
  }
  EXPECT_EQ(ttsGetInstalledVoice(nullptr, 0), 0);
}

TEST_F(CatalogueTest, EmptyCategoryListsNothingAndInitFails) {
  UseVoices({});
  char16_t buffer[260] = {};
  EXPECT_EQ(ttsGetInstalledVoice(buffer, 0), 0);
  EXPECT_EQ(ttsInit(DataFolder()), 0);
  // The empty text picks the first described voice when there is one; here it has nothing to pick.
  EXPECT_EQ(ttsSetVoice(u""), 0);
  EXPECT_EQ(ttsRecord(u"hello"), 0);
}

TEST_F(CatalogueTest, SelectionByDescription) {
  UseVoices({kUndescribed, kVoiceA, kVoiceB, kVoiceC});
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  EXPECT_EQ(CurrentVoice(), u"A");
  struct Case {
    const char16_t* text;
    int32_t result;
    const char16_t* voiceAfter;
    const char16_t* genderAfter;
  };
  // The rows run in order on one set-up, and a failed choice must keep the voice of the row
  // before. So "Nobody has this" and "voice a" both expect C, set by the row "C".
  const Case cases[] = {
      {u"C of", 1, u"C", u"Female"},    {u"Britain", 1, u"B", u"Male"},
      {u"", 1, u"A", u"Male"},  // the first voice whose description can be read
      {u"C", 1, u"C", u"Female"},       {u"Nobody has this", 0, u"C", u"Female"},
      {u"voice a", 0, u"C", u"Female"},  // case counts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(mediacore::ToUtf8(c.text));
    EXPECT_EQ(ttsSetVoice(c.text), c.result);
    EXPECT_EQ(CurrentVoice(), c.voiceAfter);
    EXPECT_EQ(std::u16string(vocalis::voiceBinding.voiceGender), c.genderAfter);
  }
  EXPECT_EQ(ttsSetVoice(nullptr), 0);
  EXPECT_EQ(ttsGetVoice(nullptr), 0);
}

TEST_F(CatalogueTest, InitChoosesTheFirstVoiceWhoseFirstLanguageIs409) {
  struct Case {
    const char* name;
    std::vector<VoiceFile> voices;
    const char16_t* chosen;  // null: ttsInit fails
  };
  // Only the first entry of Language counts, and it is compared as a number: 0409 passes, x409
  // does not, and 809;409 is passed over.
  const Case cases[] = {
      {"several languages",
       {{"1.voice", "Description=GB first\nVoice=gmw/en\nName=GB\nGender=Male\nLanguage=809;409\n"},
        {"2.voice",
         "Description=US first\nVoice=gmw/en-US\nName=US\nGender=Male\nLanguage=409;809\n"}},
       u"US"},
      {"not hexadecimal, then leading zero",
       {{"1.voice", "Description=Bad\nVoice=gmw/en-US\nName=Bad\nGender=Male\nLanguage=x409\n"},
        {"2.voice", "Description=Zero\nVoice=gmw/en-US\nName=Zero\nGender=Male\nLanguage=0409\n"}},
       u"Zero"},
      {"unknown synthesiser voice is passed over",
       {{"1.voice",
         "Description=Gone\nVoice=no-such-voice\nName=Gone\nGender=Male\nLanguage=409\n"},
        {"2.voice", "Description=Here\nVoice=gmw/en-US\nName=Here\nGender=Male\nLanguage=409\n"}},
       u"Here"},
      {"409 only second",
       {{"1.voice", "Description=GB\nVoice=gmw/en\nName=GB\nGender=Male\nLanguage=809;409\n"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases reuse file names. A 2.voice left from the third case would give the last one a
    // voice with 409 first, and its ttsInit would not fail.
    std::filesystem::remove_all(Root() / "voices");
    UseVoices(c.voices);
    EXPECT_EQ(ttsInit(DataFolder()), c.chosen ? 1 : 0);
    if (c.chosen) {
      EXPECT_EQ(CurrentVoice(), c.chosen);
    }
    ttsReset();
  }
}

TEST_F(CatalogueTest, InstalledVoicesGiveAnEnglishStartVoice) {
  char16_t first[260] = {};
  ASSERT_EQ(ttsGetInstalledVoice(first, 0), 1);
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  // Just the first three characters are compared, since the attribute may go on with further
  // languages, as in 409;809.
  EXPECT_EQ(std::u16string(vocalis::voiceBinding.voiceLanguage).substr(0, 3), u"409");
  EXPECT_FALSE(CurrentVoice().empty());
  // ttsSetVoice searches descriptions, so this relies on the first listed voice's name occurring
  // in its own description and in none that is matched earlier.
  EXPECT_EQ(ttsSetVoice(first), 1);
  EXPECT_EQ(CurrentVoice(), first);
}

}  // namespace
}  // namespace vocalis_test
