// The binding's set-up and teardown: temporary profile, start language,
// language exports, and which grammars a take is heard against.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "auralis.h"
#include "fake_result.h"
#include "recognizer_env.h"

namespace {

using namespace auralis;
using namespace recognizer_test;
using mediacore::ToUtf8;

bool Stored(const std::u16string& id) {
  std::shared_ptr<speech::ObjectToken> token;
  return speech::OpenToken(id.c_str(), false, token) == mediacore::S_OK;
}

// "...\Tokens\{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
bool IsRegistryGuidKey(const std::u16string& id) {
  const std::u16string shape = u"{00000000-0000-0000-0000-000000000000}";
  size_t key = id.rfind(u"\\Tokens\\");
  if (key == std::u16string::npos || id.size() - key - 8 != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    char16_t c = id[key + 8 + i];
    bool hex = (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    if (shape[i] == u'0' ? !hex : c != shape[i]) return false;
  }
  return true;
}

std::u16string CurrentProfileId(speech::Recognizer& recognizer) {
  std::shared_ptr<speech::ObjectToken> profile;
  return recognizer.GetRecoProfile(profile) >= 0 && profile ? profile->GetId() : u"";
}

std::u16string Language() {
  char16_t language[mediacore::kMaxPath] = u"unset";
  EXPECT_EQ(asrGetLanguage(language), 1);
  return language;
}

void ExpectEmpty(const RecognizerBinding& binding) {
  EXPECT_EQ(binding.language[0], u'\0');
  EXPECT_FALSE(binding.recognizer || binding.recognizerToken || binding.tempProfile ||
               binding.savedProfile || binding.context || binding.commandGrammar ||
               binding.dictationGrammar || binding.result || binding.takeStream);
}

using ProfileTest = BindingTest;

TEST_F(ProfileTest, SetUpMakesOneTempProfileCurrentAndTeardownPutsTheUsersOwnBack) {
  auto own = MakeProfile(u"{Learner}", {{u"", u"Learner"}});
  ASSERT_TRUE(SetUpRecognizer(recognizerBinding, u"409"));
  const std::vector<std::u16string> temps = TempProfiles();
  ASSERT_EQ(temps.size(), 1u);
  const std::u16string tempId = recognizerBinding.tempProfile->GetId();
  EXPECT_EQ(temps[0], tempId);
  EXPECT_TRUE(IsRegistryGuidKey(tempId)) << ToUtf8(tempId);
  // Kept among the user's profiles, in this library's own folder.
  const std::string key = ToUtf8(tempId.substr(tempId.rfind(u'\\') + 1));
  EXPECT_TRUE(std::filesystem::exists(std::string(std::getenv("XDG_DATA_HOME")) +
                                      "/auralis-speech/RecoProfiles/" + key + ".token"));
  for (const char16_t* name : {u"409", u""}) {
    std::u16string value;
    EXPECT_EQ(recognizerBinding.tempProfile->GetStringValue(name, value), mediacore::S_OK);
    EXPECT_EQ(value, u"_temp");
  }
  EXPECT_EQ(CurrentProfileId(*recognizerBinding.recognizer), tempId);
  EXPECT_EQ(recognizerBinding.savedProfile->GetId(), own->GetId());
  EXPECT_EQ(std::u16string(recognizerBinding.language), u"409");

  std::shared_ptr<speech::Recognizer> recognizer = recognizerBinding.recognizer;
  TearDownRecognizer(recognizerBinding);
  ExpectEmpty(recognizerBinding);
  EXPECT_TRUE(TempProfiles().empty());
  EXPECT_FALSE(Stored(tempId));
  EXPECT_EQ(CurrentProfileId(*recognizer), own->GetId());
  EXPECT_TRUE(Stored(own->GetId()));
}

TEST_F(ProfileTest, TeardownRemovesEveryProfileDescribedTempAndNothingElse) {
  struct Earlier {
    std::u16string key;
    std::vector<std::pair<std::u16string, std::u16string>> values;
    bool removed;
  };
  const std::vector<Earlier> earlier = {
      {u"{EarlierRun}", {{u"409", u"_temp"}, {u"", u"_temp"}}, true},
      {u"{OtherUiLanguage}", {{u"809", u"_temp"}, {u"", u"_temp"}}, true},
      {u"{NamedForUs}", {{u"409", u"_temp"}, {u"", u"Learner"}}, true},
      {u"{RenamedForUs}", {{u"409", u"Learner"}, {u"", u"_temp"}}, false},
      {u"{OnlyOtherLanguage}", {{u"809", u"_temp"}}, false},
      {u"{Similar}", {{u"", u"_temp2"}}, false},
      {u"{Capitalised}", {{u"", u"_Temp"}}, false},
  };
  for (const Earlier& profile : earlier) MakeProfile(profile.key, profile.values);
  ASSERT_TRUE(SetUpRecognizer(recognizerBinding, u"409"));
  TearDownRecognizer(recognizerBinding);
  for (const Earlier& profile : earlier) {
    SCOPED_TRACE(ToUtf8(profile.key));
    EXPECT_EQ(Stored(std::u16string(speech::kRecoProfilesCategory) + u"\\Tokens\\" + profile.key),
              !profile.removed);
  }
}

TEST_F(ProfileTest, PartlyBuiltAndEmptyBindingsAreDismantledAlike) {
  RecognizerBinding partial;
  EXPECT_FALSE(SetUpRecognizer(partial, u"40c"));  // no French recognizer
  EXPECT_TRUE(partial.recognizer);
  EXPECT_FALSE(partial.context);
  TearDownRecognizer(partial);
  ExpectEmpty(partial);
  RecognizerBinding empty;
  TearDownRecognizer(empty);
  ExpectEmpty(empty);
  EXPECT_TRUE(TempProfiles().empty());
}

TEST_F(ProfileTest, TempDescriptionFollowsTheUiLanguage) {
  setenv("LC_MESSAGES", "en_GB.UTF-8", 1);
  ASSERT_TRUE(SetUpRecognizer(recognizerBinding, u"409"));
  std::u16string value;
  EXPECT_EQ(recognizerBinding.tempProfile->GetStringValue(u"809", value), mediacore::S_OK);
  EXPECT_EQ(value, u"_temp");
}

struct StartCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> recognizers;  // the first is the default
  bool found;
  std::u16string code;
};

using StartLanguageTest = BindingTest;

TEST_F(StartLanguageTest, FollowsTheDefaultThen409Then809) {
  const std::vector<StartCase> cases = {
      {"409 only", {{"a", "409"}}, true, u"409"},
      {"809 only", {{"a", "809"}}, true, u"809"},
      {"a list, kept whole", {{"a", "409;809"}}, true, u"409;809"},
      {"none", {}, false, u""},
      {"default French, then 809", {{"a", "40c"}, {"b", "809"}}, true, u"809"},
      {"default French, 409 before 809", {{"a", "40c"}, {"b", "809"}, {"c", "409"}}, true, u"409"},
      {"default lists 809 later", {{"a", "40c;809"}, {"b", "409"}}, true, u"40c;809"},
      {"any text holding 409 counts", {{"a", "1409"}}, true, u"1409"},
      {"only French", {{"a", "40c"}}, false, u""},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    UseRecognizers(c.recognizers);
    char16_t code[mediacore::kMaxPath] = u"garbage";
    EXPECT_EQ(ChooseStartLanguage(code), c.found);
    EXPECT_EQ(std::u16string(code), c.code);
    EXPECT_TRUE(TempProfiles().empty());  // the probe removes its own profile
  }
  EXPECT_FALSE(ChooseStartLanguage(nullptr));
}

using LanguageTest = BindingTest;

TEST_F(LanguageTest, SetLanguageBuildsTheBindingAndTheSameCodeChangesNothing) {
  ASSERT_EQ(asrSetLanguage(u"409"), 1);
  EXPECT_EQ(Language(), u"409");
  ASSERT_TRUE(recognizerBinding.context && recognizerBinding.commandGrammar &&
              recognizerBinding.dictationGrammar);
  std::shared_ptr<speech::Recognizer> recognizer = recognizerBinding.recognizer;
  std::u16string tempId = recognizerBinding.tempProfile->GetId();
  EXPECT_EQ(asrSetLanguage(u"409"), 0);
  EXPECT_EQ(recognizerBinding.recognizer, recognizer);
  EXPECT_EQ(recognizerBinding.tempProfile->GetId(), tempId);
  EXPECT_EQ(TempProfiles().size(), 1u);
}

TEST_F(LanguageTest, UnsupportedCodeLeavesNoRecognizer) {
  ASSERT_EQ(asrSetLanguage(u"409"), 1);
  EXPECT_EQ(asrSetLanguage(u"40c"), 0);
  EXPECT_EQ(Language(), u"");
  // Only the bare recognizer object of the first step is left, with no
  // recognizer token and no context: nothing can be recognised.
  EXPECT_FALSE(recognizerBinding.recognizerToken);
  EXPECT_FALSE(recognizerBinding.context);
  EXPECT_TRUE(TempProfiles().empty());
  EXPECT_EQ(asrSetLanguage(nullptr), 0);
  EXPECT_EQ(asrGetLanguage(nullptr), 0);
  std::u16string tooLong(300, u'4');
  EXPECT_EQ(asrSetLanguage(tooLong.c_str()), 0);
  EXPECT_EQ(asrSetLanguage(u"xyz"), 0);
  // The partial binding is dismantled by the next call, which can succeed.
  EXPECT_EQ(asrSetLanguage(u"409"), 1);
  EXPECT_EQ(Language(), u"409");
  EXPECT_EQ(TempProfiles().size(), 1u);
}

TEST_F(LanguageTest, ACodeThatOnlyLeadsTheListRebuildsTheBinding) {
  UseRecognizers({{"en", "409;809"}});
  ASSERT_EQ(asrSetLanguage(u"809"), 1);
  EXPECT_EQ(Language(), u"409;809");
  std::shared_ptr<speech::Recognizer> recognizer = recognizerBinding.recognizer;
  ASSERT_EQ(asrSetLanguage(u"409"), 1);  // not the whole text: rebuilt
  EXPECT_NE(recognizerBinding.recognizer, recognizer);
  EXPECT_EQ(Language(), u"409;809");
  EXPECT_EQ(asrSetLanguage(u"409;809"), 0);
}

TEST_F(LanguageTest, MissingGrammarFailsButReportsTheLanguageRead) {
  std::string empty = ProcessFolder("no_grammar") + "/";
  mediacore::CopyText(dataFolder, empty);
  EXPECT_EQ(asrSetLanguage(u"409"), 0);
  EXPECT_EQ(Language(), u"409");
  EXPECT_FALSE(recognizerBinding.commandGrammar && recognizerBinding.dictationGrammar);
}

TEST_F(LanguageTest, CommandGrammarComesFromTheLanguagesFolder) {
  struct Case {
    const char* name;
    std::string folder;   // under langs/, holding grammar/grammar.xml
    std::string grammar;  // its content
    const char16_t* code;
    int32_t result;
  };
  const std::string valid =
      "<GRAMMAR LANGID=\"809\"><RULE ID=\"1\" TOPLEVEL=\"INACTIVE\">"
      "<TEXTBUFFER/></RULE></GRAMMAR>";
  const std::vector<Case> cases = {
      {"809 reads en_GB", "en_GB", valid, u"809", 1},
      {"409 finds no en_US", "en_GB", valid, u"409", 0},
      {"an invalid grammar", "en_GB", "<GRAMMAR><RULE>", u"809", 0},
      {"an unknown element", "en_GB", "<GRAMMAR><RULE ID=\"1\"><X/></RULE></GRAMMAR>", u"809", 0},
  };
  UseRecognizers({{"gb", "809"}, {"us", "409"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = ProcessFolder("data") + "/";
    std::filesystem::create_directories(data + "langs/" + c.folder + "/grammar");
    std::ofstream(data + "langs/" + c.folder + "/grammar/grammar.xml") << c.grammar;
    mediacore::CopyText(dataFolder, data);
    EXPECT_EQ(asrSetLanguage(c.code), c.result);
    TearDownRecognizer(recognizerBinding);
  }
}

TEST_F(LanguageTest, ExportsBeforeInitFailCleanly) {
  dataFolder[0] = u'\0';
  char16_t text[mediacore::kMaxPath];
  int16_t score = 0;
  int32_t matched = 0;
  EXPECT_EQ(asrGetResult(text, &score, &matched), 0);
  EXPECT_EQ(Language(), u"");
  EXPECT_EQ(asrIsLanguage(u"409"), 1);
  // No grammar is read from outside a data folder.
  EXPECT_EQ(asrSetLanguage(u"409"), 0);
  EXPECT_FALSE(recognizerBinding.commandGrammar && recognizerBinding.dictationGrammar);
  BeginTakeRecognition();
  EndTakeRecognition();
  EXPECT_EQ(asrGetResult(text, &score, &matched), 0);
}

TEST_F(LanguageTest, IsLanguageSearchesAndChangesNothing) {
  UseRecognizers({{"us", "409"}, {"list", "c09;1009"}});
  ASSERT_EQ(asrSetLanguage(u"409"), 1);
  std::shared_ptr<speech::Recognizer> recognizer = recognizerBinding.recognizer;
  const std::vector<std::pair<const char16_t*, int32_t>> cases = {
      {u"409", 1}, {u"809", 0}, {u"1009", 1}, {u"C09", 1}, {u"", 0}, {u"409;809", 0},
  };
  for (const auto& [code, expected] : cases) {
    SCOPED_TRACE(ToUtf8(code));
    EXPECT_EQ(asrIsLanguage(code), expected);
    EXPECT_EQ(Language(), u"409");
    EXPECT_EQ(recognizerBinding.recognizer, recognizer);
  }
  EXPECT_EQ(asrIsLanguage(nullptr), 0);
  std::u16string tooLong(300, u'4');
  EXPECT_EQ(asrIsLanguage(tooLong.c_str()), 0);
  EXPECT_EQ(TempProfiles().size(), 1u);
}

// The dictation model, the largest part of a recognizer, is built only once a
// difficulty that uses it is chosen, and again for a new language while one is.
TEST_F(LanguageTest, TheDictationModelWaitsForADifficultyThatUsesIt) {
  UseRecognizers({{"en", "409;809"}});  // a code that only leads the list rebuilds the binding
  ASSERT_EQ(asrSetLanguage(u"409"), 1);
  EXPECT_FALSE(recognizerBinding.dictationGrammar->DictationBuilt());
  asrSetDifficulty(0);
  EXPECT_FALSE(recognizerBinding.dictationGrammar->DictationBuilt());
  asrSetDifficulty(2);
  EXPECT_TRUE(recognizerBinding.dictationGrammar->DictationBuilt());
  ASSERT_EQ(asrSetLanguage(u"809"), 1);
  EXPECT_TRUE(recognizerBinding.dictationGrammar->DictationBuilt());
  asrSetDifficulty(0);
  ASSERT_EQ(asrSetLanguage(u"409"), 1);
  EXPECT_FALSE(recognizerBinding.dictationGrammar->DictationBuilt());
}

// The parts of a grammar that a take is heard against.
struct Armed {
  bool prompt;
  bool dictation;
};

Armed ArmedNow() {
  speech::GrammarSnapshot command, dictation;
  recognizerBinding.commandGrammar->TakeSnapshot(command);
  recognizerBinding.dictationGrammar->TakeSnapshot(dictation);
  return {command.useRules, dictation.useDictation};
}

std::vector<std::u16string> PromptWords() {
  speech::GrammarSnapshot command;
  recognizerBinding.commandGrammar->TakeSnapshot(command);
  std::vector<std::u16string> words;
  for (const auto& arc : command.graph.arcs) {
    if (!arc.word.empty()) words.push_back(arc.word);
  }
  return words;
}

using TakeRecognitionTest = BindingTest;

TEST_F(TakeRecognitionTest, DifficultyChoosesTheGrammars) {
  ASSERT_EQ(asrSetLanguage(u"409"), 1);
  mediacore::CopyText(promptText, u"good morning");
  const std::vector<std::pair<int32_t, Armed>> cases = {
      {0, {true, false}},  {1, {true, true}},    {2, {false, true}},
      {7, {false, false}}, {-1, {false, false}},
  };
  for (const auto& [level, expected] : cases) {
    SCOPED_TRACE(level);
    difficulty = level;
    BeginTakeRecognition();
    Armed armed = ArmedNow();
    EXPECT_EQ(armed.prompt, expected.prompt);
    EXPECT_EQ(armed.dictation, expected.dictation);
    if (armed.prompt) {
      EXPECT_EQ(PromptWords(), (std::vector<std::u16string>{u"good", u"morning"}));
    }
    EXPECT_EQ(recognizerBinding.contextEnabled, 1);
    EndTakeRecognition();
    EXPECT_EQ(recognizerBinding.contextEnabled, 0);
  }
}

// A second of a 200 Hz tone at 16 kHz as the decoded take.
struct ToneTake {
  std::vector<int16_t> samples;
  explicit ToneTake(uint32_t rate = 16000) : samples(rate) {
    for (size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 200.0 * i / rate));
    }
    playbackSession.channelBuffers[0] = samples.data();
    playbackSession.sampleRate = rate;
    playbackSession.durationMs = 1000;
  }
  ~ToneTake() {
    playbackSession.channelBuffers[0] = nullptr;
    playbackSession.sampleRate = 0;
    playbackSession.durationMs = 0;
  }
};

// Lets a running decode finish and delivers its notifications.
void FinishDecoding() {
  for (int i = 0; i < 500 && recognizerBinding.context->Decoding(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  speech::RunPendingNotifications();
}

TEST_F(TakeRecognitionTest, DifficultySevenActivatesNothingAndGivesNoResult) {
  ASSERT_EQ(asrSetLanguage(u"409"), 1);
  mediacore::CopyText(promptText, u"hello");
  asrSetDifficulty(7);
  ToneTake take;
  BeginTakeRecognition();
  ASSERT_TRUE(recognizerBinding.takeStream);
  speech::WaveFormat format;
  recognizerBinding.takeStream->GetFormat(format);
  EXPECT_EQ(format.samplesPerSec, 16000u);
  EXPECT_EQ(format.channels, 1u);
  EXPECT_EQ(format.blockAlign, 2u);
  EXPECT_EQ(format.avgBytesPerSec, 32000u);
  FinishDecoding();
  char16_t text[mediacore::kMaxPath];
  int16_t score = 0;
  int32_t matched = 0;
  EXPECT_EQ(asrGetResult(text, &score, &matched), 0);
  EndTakeRecognition();
  EXPECT_FALSE(recognizerBinding.takeStream);
}

TEST_F(TakeRecognitionTest, PhoneticPromptsAreNotRecognisedAndKeepTheResult) {
  ASSERT_TRUE(SetUpRecognizer(recognizerBinding, u"409"));
  const std::vector<std::pair<const char16_t*, bool>> cases = {
      {u"/h ax l ow/", false}, {u"/x/", false}, {u"//", true},
      {u"/ab", true},          {u"ab/", true},  {u"/", true},
  };
  for (const auto& [prompt, recognised] : cases) {
    SCOPED_TRACE(ToUtf8(prompt));
    mediacore::CopyText(promptText, prompt);
    recognizerBinding.result = MakeResult({.alternates = {{u"earlier", 0.5f}}});
    BeginTakeRecognition();
    EXPECT_EQ(recognizerBinding.contextEnabled, recognised ? 1 : 0);
    // A take that is recognised releases the unread result of the one before.
    EXPECT_EQ(static_cast<bool>(recognizerBinding.result), !recognised);
    EndTakeRecognition();
  }
}

TEST_F(TakeRecognitionTest, EventsAreIgnoredWithoutARecognizer) {
  RecognizerBinding empty;
  OnRecognitionEvent(&empty);
  OnRecognitionEvent(nullptr);
  EXPECT_FALSE(empty.result);
  EndTakeRecognition();  // nothing set up: nothing to stop
  BeginTakeRecognition();
  EXPECT_EQ(recognizerBinding.contextEnabled, 0);
}

}  // namespace
