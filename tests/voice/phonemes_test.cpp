// The phone set, the mapping of the synthesiser's phonemes onto it, the
// markup a voice accepts and the rate curve.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "speech/voice/engine.h"
#include "speech/voice/espeak_phonemes.h"
#include "speech/voice/markup.h"
#include "speech/voice/phone_set.h"
#include "speech/voice/voice.h"
#include "speech/voice/voice_tokens.h"

namespace {

using namespace speech;

class NameCollector : public EngineSink {
 public:
  bool OnAudio(const int16_t*, size_t) override { return true; }
  void OnEvent(const EngineEvent& event) override {
    if (event.kind == EngineEvent::Phoneme) names.insert(event.phoneme);
  }
  std::set<std::string> names;
};

// Words chosen to reach every vowel, diphthong, r-coloured and syllabic
// sound and the regional consonants of the English voices.
constexpr char kCorpus[] =
    "father cat bath lot thought cup about bird butter bit beat bet bait boat boot book "
    "boy bite bout near square cure tour start north force hurry bottle button water "
    "loch new tune duke human judge church measure thing this sing yes when which "
    "little rhythm prism happy comma lettEr strength twelfth anxious one two three";

TEST(PhonemeMapping, EveryPhonemeOfEveryEnglishVoiceIsListed) {
  int voices = 0;
  for (const EngineVoice& voice : ListEngineVoices()) {
    if (voice.languages.empty() || voice.languages.front().substr(0, 2) != "en" ||
        voice.identifier.substr(0, 3) == "mb/") {
      continue;
    }
    ++voices;
    NameCollector collector;
    ASSERT_EQ(EngineSpeak(kCorpus, {voice.identifier, 175, 100}, collector), 0) << voice.identifier;
    for (const std::string& name : collector.names) {
      EXPECT_TRUE(IsListedEspeakPhoneme(name)) << voice.identifier << ": " << name;
    }
  }
  EXPECT_GE(voices, 2);
}

TEST(PhonemeMapping, NamesMapOntoThePhoneSet) {
  struct Case {
    const char* name;
    const char* phone;
  };
  const Case cases[] = {
      {"h", "h"},
      {"@", "ax"},
      {"l", "l"},
      {"oU", "ow"},
      {"_:", "_"},
      {"_", "_"},
      {"tS", "ch"},
      {"dZ", "jh"},
      {"N", "ng"},
      {"3:", "er"},
      {"aI@", "ay"},
      {"t#", "t"},
      {"n-", "n"},
      {"@L", "l"},
      {"oU#", "ow"},
      // Unlisted: the longest listed prefix, else silence.
      {"aI9", "ay"},
      {"_x", "_"},
      {"", "_"},
      {"~", "_"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PhoneSymbol(PhoneFromEspeak(c.name)), c.phone) << c.name;
  }
}

TEST(PhoneSet, SymbolsAndIdentifiers) {
  EXPECT_EQ(PhoneSymbol(10), "aa");
  EXPECT_EQ(PhoneSymbol(44), "uw");
  EXPECT_EQ(PhoneSymbol(49), "zh");
  EXPECT_EQ(PhoneSymbol(kPhoneSilence), "_");
  EXPECT_EQ(PhoneSymbol(8), "");
  EXPECT_EQ(PhoneSymbol(50), "");
  EXPECT_EQ(PhoneFromSymbol("UW"), 44);
  EXPECT_FALSE(PhoneFromSymbol("q").has_value());
  for (uint16_t id = kPhoneFirst; id <= kPhoneLast; ++id) {
    EXPECT_EQ(PhoneFromSymbol(PhoneSymbol(id)), id);
    EXPECT_FALSE(EspeakFromPhone(id).empty());
    EXPECT_EQ(PhoneFromEspeak(EspeakFromPhone(id)), id) << PhoneSymbol(id);
  }
}

TEST(Markup, SpokenTextTranslation) {
  struct Case {
    const char16_t* text;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {u"hello", "hello"},
      {u"<pron sym=\" h ax l ow \"></pron>", " [[h@loU]] "},
      {u"<pron sym='h eh1 l ow'/>", " [[h'EloU]] "},
      {u"<pron sym=\"h eh 1 l ow 2\">hello</pron> there", " [[h'El,oU]]  there"},
      {u"<pron sym=\"ae ih\"/>", " [[a%I#]] "},
      {u"<pron sym=\"t sh\"/>", " [[t%S]] "},
      {u"<pron sym=\"qq\"/>", nullptr},
      {u"<pron sym=\"1 ax\"/>", nullptr},
      {u"<pron sym=\"\"/>", ""},
      // Not our markup: spoken as text, and no way into the synthesiser's own.
      {u"<audio src=\"/etc/passwd\"/>", "<audio src=\"/etc/passwd\"/>"},
      {u"[[h@loU]] a", "  h@loU   a"},
      {u"fish &amp; chips", "fish & chips"},
      {u"<pron sym=\"h\">unclosed", "<pron sym=\"h\">unclosed"},
      {u"a &lt;pron sym=&quot;h&quot;/&gt;", "a <pron sym=\"h\"/>"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> out = TranslateSpokenText(c.text);
    if (!c.expected) {
      EXPECT_FALSE(out.has_value()) << *out;
    } else {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, c.expected);
    }
  }
}

TEST(Rate, CurveWithinTheSynthesiserLimits) {
  struct Case {
    int32_t rate;
    int wordsPerMinute;
  };
  const Case cases[] = {{-10, 80}, {-5, 118}, {-1, 162}, {0, 175},
                        {1, 192},  {5, 281},  {9, 409},  {10, 450}};
  for (const Case& c : cases) EXPECT_EQ(WordsPerMinuteForRate(c.rate), c.wordsPerMinute) << c.rate;
  // Every step is a different speed.
  for (int32_t rate = -10; rate < 10; ++rate) {
    EXPECT_LT(WordsPerMinuteForRate(rate), WordsPerMinuteForRate(rate + 1)) << rate;
  }
}

TEST(VoiceTokens, LanguageLists) {
  struct Case {
    std::vector<std::string> languages;
    const char16_t* expected;
  };
  const Case cases[] = {
      {{"en-us", "en"}, u"409"},
      {{"en-gb", "en"}, u"809;409"},
      {{"en-gb-scotland", "en"}, u"809;409"},
      {{"en-029", "en"}, u""},  // a region we have no identifier for
      {{"fr-fr", "fr"}, u"40C"},
      {{}, u""},
  };
  for (const Case& c : cases) EXPECT_EQ(LanguageListOf(c.languages), c.expected);
}

TEST(VoiceTokens, VoiceFile) {
  TokenData token = ParseVoiceFile(u"id",
                                   "# test\nDescription = Voice A \nVoice=en-us\n"
                                   "Name=A\nLanguage=409\nUnknown=x\nbroken line\n");
  EXPECT_EQ(token.values[u""], u"Voice A");
  EXPECT_EQ(token.values[kVoiceEngineValue], u"en-us");
  EXPECT_EQ(token.keys[kAttributesKey][u"Name"], u"A");
  EXPECT_EQ(token.keys[kAttributesKey][u"Language"], u"409");
  EXPECT_EQ(token.keys[kAttributesKey].size(), 2u);
  EXPECT_TRUE(ParseVoiceFile(u"id", "Voice=en-us\n").keys.empty());
}

TEST(VoiceTokens, InstalledVoicesIncludeUsAndBritishEnglish) {
  unsetenv("VOCALIS_VOICES");
  bool us = false, gb = false, female = false;
  for (const TokenData& token : EngineVoiceTokens()) {
    auto attributes = token.keys.at(kAttributesKey);
    us |= attributes[u"Language"].substr(0, 3) == u"409";
    gb |= attributes[u"Language"].substr(0, 3) == u"809";
    female |= attributes[u"Gender"] == u"Female";
    EXPECT_NE(token.values.at(u"").find(attributes[u"Name"]), std::u16string::npos);
    EXPECT_TRUE(EngineHasVoice(mediacore::ToUtf8(token.values.at(kVoiceEngineValue))))
        << mediacore::ToUtf8(token.id);
  }
  EXPECT_TRUE(us);
  EXPECT_TRUE(gb);
  EXPECT_TRUE(female);
}

}  // namespace
