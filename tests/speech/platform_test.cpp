// The speech layer's helpers: grammar XML and its word graph, pronunciations,
// host-thread notifications and resampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/text.h"
#include "speech/grammar_xml.h"
#include "speech/language.h"
#include "speech/notify.h"
#include "speech/pronounce.h"
#include "speech/resample.h"
#include "speech/voice/engine.h"
#include "takes.h"

namespace {

using namespace speech;
using mediacore::FromUtf8;
using mediacore::ToUtf8;
using speech_test::TempFolder;

// Every word sequence from start to final (the test graphs have no loops).
void CollectPaths(const WordGraph& graph, int state, std::string sentence,
                  std::set<std::string>& paths, int depth = 0) {
  // ASSERT macros need a function that returns void, so the sentences come back through `paths`. A
  // failure here ends only this call, and the callers up the recursion carry on.
  ASSERT_LT(depth, 100);
  // Reaching the final state records the sentence but does not stop the walk, so arcs that leave
  // the final state are followed too. The set merges routes that spell the same words.
  if (state == graph.final) paths.insert(sentence);
  for (const WordGraph::Arc& arc : graph.arcs) {
    if (arc.from != state) continue;
    std::string next = sentence;
    // An arc without a word moves to its target state and adds nothing. Each arc extends its own
    // copy of the sentence, so sibling arcs start from the same prefix.
    if (!arc.word.empty()) next += (next.empty() ? "" : " ") + ToUtf8(arc.word);
    CollectPaths(graph, arc.to, next, paths, depth + 1);
  }
}

std::string Grammar(const std::string& rules) {
  // The LANGID is written in hexadecimal without a prefix: "409" here must be read as 0x409 below.
  return "<GRAMMAR LANGID=\"409\">" + rules + "</GRAMMAR>";
}

TEST(GrammarXml, ActiveRulesSpanTheirWordSequences) {
  struct Case {
    const char* rules;
    // What a TEXTBUFFER stands for when the graph is built; each entry is an alternative, so "yes"
    // and "no thanks" give two paths and not one joined sentence.
    std::vector<std::u16string> data;
    std::set<std::string> paths;
  };
  // Bare words in a P follow each other, while in an L each bare word is a choice of its own and a
  // nested P keeps its words together: "yes no" with "not now" inside gives three paths. An O adds
  // a way round its content, so "good" passes with and without "morning". Rules are referred to by
  // number or by name.
  const Case cases[] = {
      {R"(<RULE ID="1" TOPLEVEL="ACTIVE"><TEXTBUFFER/></RULE>)",
       {u"Hello, world"},
       {"Hello, world"}},
      {R"(<RULE ID="1" TOPLEVEL="ACTIVE"><TEXTBUFFER/></RULE>)",
       {u"yes", u"no thanks"},
       {"yes", "no thanks"}},
      {R"(<RULE ID="1" TOPLEVEL="ACTIVE"><P>good <O>morning</O></P></RULE>)",
       {},
       {"good", "good morning"}},
      {R"(<RULE ID="1" TOPLEVEL="ACTIVE"><L>yes no <P>not now</P></L></RULE>)",
       {},
       {"yes", "no", "not now"}},
      {R"(<RULE ID="2" NAME="polite"><L>please kindly</L></RULE>
          <RULE ID="1" TOPLEVEL="ACTIVE"><TEXTBUFFER/><O><RULEREF REFID="2"/></O></RULE>)",
       {u"thanks"},
       {"thanks", "thanks please", "thanks kindly"}},
      {R"(<RULE NAME="end"><P>now</P></RULE>
          <RULE ID="1" TOPLEVEL="ACTIVE">go <RULEREF NAME="end"/></RULE>)",
       {},
       {"go now"}},
  };
  for (const Case& c : cases) {
    GrammarRules rules;
    ASSERT_EQ(ParseGrammarXml(Grammar(c.rules), rules), mediacore::S_OK) << c.rules;
    EXPECT_EQ(rules.languageId, 0x409u);
    WordGraph graph;
    // Only rule 1 is asked for. The other rules in these grammars reach the graph through a
    // RULEREF, so "please" never stands as a sentence by itself.
    ASSERT_EQ(BuildWordGraph(rules, {1}, c.data, graph), mediacore::S_OK) << c.rules;
    std::set<std::string> paths;
    CollectPaths(graph, graph.start, "", paths);
    EXPECT_EQ(paths, c.paths) << c.rules;
  }
}

TEST(GrammarXml, MalformedOrInconsistentGrammarsAreRefused) {
  // Markup that is not well formed and grammars that contradict themselves must both fail in the
  // parser. A reference to a rule that does not exist is caught here already, without waiting for
  // the graph to be built.
  const char* const invalid[] = {
      "<GRAMMAR><RULE ID=\"1\">unclosed</GRAMMAR>",
      "not xml at all",
      "",
      "<GRAMMAR><RULE ID=\"1\"><X/></RULE></GRAMMAR>",
      "<GRAMMAR><RULE ID=\"1\">a</RULE><RULE ID=\"1\">b</RULE></GRAMMAR>",
      "<GRAMMAR><RULE ID=\"1\"><RULEREF REFID=\"9\"/></RULE></GRAMMAR>",
      "<GRAMMAR><RULE ID=\"1\"><RULEREF/></RULE></GRAMMAR>",
      "<GRAMMAR>stray words<RULE ID=\"1\">a</RULE></GRAMMAR>",
      "<GRAMMAR><P>outside a rule</P></GRAMMAR>",
      "<GRAMMAR><GRAMMAR/></GRAMMAR>",
      "<GRAMMAR><RULE>no identifier</RULE></GRAMMAR>",
      "<GRAMMAR><RULE ID=\"1\"><TEXTBUFFER>words</TEXTBUFFER></RULE></GRAMMAR>",
      "<GRAMMAR><RULE ID=\"1\"><RULE ID=\"2\"/></RULE></GRAMMAR>",
  };
  for (const char* xml : invalid) {
    GrammarRules rules;
    // Failure codes are negative, so a mere S_FALSE, which is positive, would not satisfy this.
    EXPECT_LT(ParseGrammarXml(xml, rules), 0) << xml;
  }
}

TEST(GrammarXml, RecursionAndEmptyRulesDoNotMakeAGraph) {
  GrammarRules rules;
  // A rule that refers to itself parses, since its reference does resolve; the recursion is
  // refused only when the graph is built.
  ASSERT_EQ(ParseGrammarXml(Grammar(R"(<RULE ID="1" TOPLEVEL="ACTIVE">a <RULEREF REFID="1"/></RULE>
                                       <RULE ID="2" TOPLEVEL="ACTIVE"><TEXTBUFFER/></RULE>)"),
                            rules),
            mediacore::S_OK);
  WordGraph graph;
  // Expanding rule 1 would never end. The call fails and leaves no words behind in the graph.
  EXPECT_EQ(BuildWordGraph(rules, {1}, {}, graph), mediacore::E_INVALIDARG);
  EXPECT_FALSE(graph.HasWords());
  // A word-sequence rule without word-sequence data spans nothing.
  EXPECT_EQ(BuildWordGraph(rules, {2}, {}, graph), mediacore::S_FALSE);
  // An entry of blanks holds no words and counts as no data.
  EXPECT_EQ(BuildWordGraph(rules, {2}, {u"   "}, graph), mediacore::S_FALSE);
  // The numbers passed in decide which rules are used. With none, nothing is spanned, although
  // both rules are marked active in the XML and there is data for rule 2.
  EXPECT_EQ(BuildWordGraph(rules, {}, {u"word"}, graph), mediacore::S_FALSE);
}

TEST(Pronunciation, WrittenWordsBecomeDictionaryForms) {
  // Punctuation around a word goes, while an apostrophe or hyphen inside it stays; a word of
  // punctuation alone becomes empty. ASCII letters are lowered but an accented capital keeps its
  // case, hence "École".
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"Hello,", "hello"},  {u"don't", "don't"}, {u"'quoted'", "quoted"},
      {u"e-mail", "e-mail"}, {u"--", ""},         {u"(Yes!)", "yes"},
      {u"Café", "café"},     {u"ÉCOLE", "École"}, {u"42", "42"},
  };
  for (const auto& [written, form] : cases) EXPECT_EQ(NormalizeWord(written), form) << form;
}

TEST(Pronunciation, IpaMapsOntoTheModelsPhones) {
  // Stress and length marks yield no phone, a space leaves no boundary, and a pair such as "oʊ" or
  // "tʃ" becomes one phone. In "vˈeəɹiəs" the "eə" stands before a written R and gives only EH,
  // then R IY AH S; in "tʃˈeə" nothing follows, so the schwa stays as AH.
  const std::pair<const char*, const char*> cases[] = {
      {"həlˈoʊ", "HH AH L OW"},
      {"tʃˈɜːtʃ", "CH ER CH"},
      {"wˈɔːɾɚ", "W AO T ER"},
      {"ðˈɪs θˈɪŋ", "DH IH S TH IH NG"},
      {"dʒˈʌdʒ", "JH AH JH"},
      // An R only where one is written: a non-rhotic "chair", "poor", "fire",
      // "hour" glide to a schwa, a rhotic one keeps its R, and before a written
      // R the glide gives way to it.
      {"tʃˈeə", "CH EH AH"},
      {"pˈʊə", "P UH AH"},
      {"fˈaɪə", "F AY AH"},
      {"ˈaʊə", "AW AH"},
      {"tʃˈɛɹ", "CH EH R"},
      {"fˈaɪɚ", "F AY ER"},
      {"vˈeəɹiəs", "V EH R IY AH S"},
      {"pˈiəɹɪəd", "P IH R IY AH D"},
      {"", ""},
      {"ˈˌː", ""},
  };
  for (const auto& [ipa, phones] : cases) EXPECT_EQ(IpaToModelPhones(ipa), phones) << ipa;
}

TEST(Pronunciation, EspeakGivesPhonesForAnyWordEvenOddOnes) {
  // Spaces, a line break or shell characters inside a word must not split it or shift the results:
  // there is one pronunciation for each word, at the word's own index.
  std::vector<std::string> words{"hello", "flimbo", "a;rm -rf x", "line\nbreak", "$(true)"};
  std::vector<std::string> phones = EspeakPronunciations(words, "en-us");
  ASSERT_EQ(phones.size(), words.size());
  // `rfind` with position 0 tests for a prefix, so only the start of each pronunciation is fixed
  // here.
  EXPECT_EQ(phones[0].rfind("HH", 0), 0u) << phones[0];
  EXPECT_EQ(phones[1].rfind("F L IH M B", 0), 0u) << phones[1];
  for (const std::string& p : phones) EXPECT_FALSE(p.empty());
  EXPECT_TRUE(EspeakPronunciations({}, "en-us").empty());
}

TEST(Pronunciation, DictionaryKeepsEveryVariantMainFirst) {
  PronunciationDictionary dictionary;
  // This reads the dictionary installed with PocketSphinx, so the test needs that model at this
  // path.
  ASSERT_TRUE(dictionary.Load("/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"));
  EXPECT_GT(dictionary.Size(), 100000u);
  std::vector<std::string> read = dictionary.Lookup("read");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0], "R EH D");
  EXPECT_EQ(read[1], "R IY D");
  EXPECT_TRUE(dictionary.Lookup("flimbo").empty());
  PronunciationDictionary missing;
  EXPECT_FALSE(missing.Load("/nonexistent/dictionary"));
}

// The lines a dictionary file may hold: variants out of order, comments,
// tabs, CR-LF ends, lines without a pronunciation, a last line without an end.
TEST(Pronunciation, DictionaryLinesReadAsWritten) {
  // Variants of a word keep the order of their lines, whatever their numbers: "read(2)" comes
  // first here, so "R IY D" is looked up first. A "#" ends the line's content, which leaves
  // "blank" without phones, and a line that starts with a space is skipped. The parenthesis that
  // opens "(paren" belongs to the word and marks no variant.
  const std::string lines =
      "zebra Z IY B R AH\n"
      "abba AE B AH\r\n"
      "read(2) R IY D # past tense\n"
      "read\tR EH D\n"
      "lonely\n"
      "(paren P\n"
      "blank    #\n"
      " indented IH N\n"
      "abba(2) AA B AH  \n"
      "last L AE S T";
  TempFolder folder;
  PronunciationDictionary dictionary;
  ASSERT_TRUE(dictionary.Load(folder.Write("dictionary.dict", lines)));
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"zebra", {"Z IY B R AH"}},
      {"abba", {"AE B AH", "AA B AH"}},
      {"read", {"R IY D", "R EH D"}},
      {"lonely", {}},
      {"(paren", {"P"}},
      {"blank", {}},
      {"indented", {}},
      {"last", {"L AE S T"}},
      {"", {}},
      {"zzz", {}},
  };
  for (const auto& [word, pronunciations] : cases)
    EXPECT_EQ(dictionary.Lookup(word), pronunciations) << word;
  // Words are counted, not pronunciations: zebra, abba, read, (paren and last make five, though
  // they hold seven pronunciations. Words without phones do not count.
  EXPECT_EQ(dictionary.Size(), 5u);
}

// The words one phone away: one phone changed, added or left out, at the
// start, inside or at the end; one word per pronunciation (the first in word
// order); none with a pronunciation the caller names as the same word's.
TEST(Pronunciation, NeighboursAreOnePhoneAway) {
  // Some entries must stay out for "sheep": "chip" and "shipped" are two steps away, and "shiep"
  // sounds the same. "seep" and "cepe" share S IY P, and "cepe" is the one reported because it
  // sorts first, although it stands later in the file.
  const std::string lines =
      "sheep SH IY P\n"
      "ship SH IH P\n"
      "cheap CH IY P\n"
      "sheet SH IY T\n"
      "she SH IY\n"
      "sheeps SH IY P S\n"
      "shape SH EY P\n"
      "chip CH IH P\n"
      "shipped SH IH P T\n"
      "seep S IY P\n"
      "cepe S IY P\n"
      "sheepy SH IY P IY\n"
      "heap HH IY P\n"
      "eep IY P\n"
      "shiep SH IY P\n"
      "oh OW\n"
      "ee IY\n";
  TempFolder folder;
  PronunciationDictionary dictionary;
  ASSERT_TRUE(dictionary.Load(folder.Write("dictionary.dict", lines)));
  // The neighbours' words, each checked to come with its own pronunciation.
  auto words = [&](const std::vector<std::string>& phones,
                   const std::vector<std::vector<std::string>>& same) {
    std::vector<std::string> found;
    for (const auto& neighbour : dictionary.OnePhoneAway(phones, same)) {
      std::string pronunciation;
      for (const std::string& phone : neighbour.phones)
        pronunciation += (pronunciation.empty() ? "" : " ") + phone;
      // This comparison holds only while each word in the list above has a single pronunciation; a
      // variant added there would make the lookup return two.
      EXPECT_EQ(dictionary.Lookup(neighbour.word), std::vector<std::string>{pronunciation});
      found.push_back(neighbour.word);
    }
    // Sorting leaves the order of the neighbours open, but a word reported twice would still show.
    std::sort(found.begin(), found.end());
    return found;
  };
  const std::vector<std::string> sheep{"SH", "IY", "P"};
  EXPECT_EQ(words(sheep, {sheep}),
            (std::vector<std::string>{"cepe", "cheap", "eep", "heap", "shape", "she", "sheeps",
                                      "sheepy", "sheet", "ship"}));
  // Another pronunciation of the same word is no neighbour of it.
  EXPECT_EQ(words(sheep, {sheep, {"SH", "IH", "P"}}),
            (std::vector<std::string>{"cepe", "cheap", "eep", "heap", "shape", "she", "sheeps",
                                      "sheepy", "sheet"}));
  // "chip" itself is left out even though no pronunciation is named as its own: no phone differs,
  // so it is not one away.
  EXPECT_EQ(words({"CH", "IH", "P"}, {}), (std::vector<std::string>{"cheap", "ship"}));
  EXPECT_EQ(words({"OW"}, {}), (std::vector<std::string>{"ee"}));
  // "oh" and "ee" are each one added phone away from nothing, yet an empty pronunciation has no
  // neighbours.
  EXPECT_TRUE(words({}, {}).empty());
}

TEST(LanguageFolders, CodesNameTheirFolders) {
  // Codes are hexadecimal in either case, with leading zeros allowed, and the first of a list
  // decides: "809;409" gives en_GB. Text that is no number, and a number without a folder, both
  // give an empty name.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"409", u"en_US"},   {u"809", u"en_GB"},   {u"809;409", u"en_GB"}, {u"0409", u"en_US"},
      {u"40c", u"fr_FR"},   {u"40C;9", u"fr_FR"}, {u"c04", u"zh_HK"},     {u"45c", u"chr_US"},
      {u"580a", u"es_419"}, {u"", u""},           {u"zz", u""},           {u"1", u""},
      {u"123456789", u""},  // more than 32 bits
  };
  for (const auto& [code, folder] : cases) {
    // The old content shows that a failed lookup clears the buffer and does not leave the last
    // folder in it.
    char16_t out[mediacore::kMaxPath] = u"old";
    EXPECT_EQ(LanguageFolderName(code, out), folder[0] != u'\0') << ToUtf8(code);
    EXPECT_EQ(std::u16string(out), folder) << ToUtf8(code);
  }
  char16_t out[mediacore::kMaxPath] = u"old";
  EXPECT_FALSE(LanguageFolderName(nullptr, out));
  EXPECT_EQ(out[0], u'\0');
  EXPECT_FALSE(LanguageFolderName(u"409", nullptr));

  EXPECT_EQ(LanguageIdFromIsoNames("en", "GB"), 0x809u);
  // A missing region falls back to the language's usual one, but an unknown region does not: "en"
  // with "XX" gives 0, not 0x409.
  EXPECT_EQ(LanguageIdFromIsoNames("en", ""), 0x409u);
  EXPECT_EQ(LanguageIdFromIsoNames("cmn", ""), 0x804u);
  EXPECT_EQ(LanguageIdFromIsoNames("yue", ""), 0xC04u);
  EXPECT_EQ(LanguageIdFromIsoNames("en", "XX"), 0u);
  EXPECT_EQ(LanguageIdFromIsoNames("jbo", ""), 0u);
}

// Every language of the installed voices has a folder, except those that
// have no locale identifier at all.
TEST(LanguageFolders, EveryInstalledVoiceLanguageWithAnIdentifierIsKnown) {
  const std::set<std::string> withoutIdentifier{
      "an", "bpy", "cv",  "eo",  "grc", "hak",  "ht", "hyw", "ia",  "io",  "jbo",
      "la", "lfn", "ltg", "nci", "nog", "piqd", "py", "qdb", "qya", "shn", "sjn"};
  std::vector<EngineVoice> voices = ListEngineVoices();
  // Without this check the loop would pass on a machine that has no voices.
  ASSERT_FALSE(voices.empty());
  for (const EngineVoice& voice : voices) {
    if (voice.languages.empty()) continue;
    std::string main = voice.languages.front();
    // Without a hyphen `find` returns npos and the whole tag is taken, so "en-us" and "en" both
    // give "en".
    std::string iso = main.substr(0, main.find('-'));
    if (withoutIdentifier.count(iso) != 0) continue;
    uint32_t id = LanguageIdFromIsoNames(iso, "");
    EXPECT_NE(id, 0u) << voice.identifier << " " << main;
    char hex[16];
    // The identifier goes back in as the bare hexadecimal text the folder lookup reads, such as
    // "409" for 0x409.
    std::snprintf(hex, sizeof hex, "%x", id);
    char16_t folder[mediacore::kMaxPath];
    EXPECT_TRUE(LanguageFolderName(FromUtf8(hex).c_str(), folder)) << main;
  }
}

TEST(Notifications, RunOnlyOnTheHostThreadInOrderAndNeverAfterCancel) {
  // Pending notifications outlive the test that posted them, and leftovers would upset the counts
  // below.
  RunPendingNotifications();  // nothing left from elsewhere
  std::vector<int> ran;
  std::thread::id host = std::this_thread::get_id();
  bool onHost = true;
  {
    NotifySink sink;
    NotifySink::Poster poster = sink.GetPoster();
    std::thread worker([&] {
      for (int i = 1; i <= 3; ++i) {
        // `i` is captured by value because the notification runs after the loop has ended. `ran`
        // needs no lock as long as notifications run only on the host thread, which `onHost`
        // checks.
        poster.Post([&, i] {
          ran.push_back(i);
          onHost = onHost && std::this_thread::get_id() == host;
        });
      }
    });
    // Joining first means all three are queued, in order, before anything else is posted or run.
    worker.join();
    EXPECT_TRUE(ran.empty());  // posted, not run
    // A notification posted while others run waits for the next call.
    sink.Post([&] { sink.Post([&] { ran.push_back(5); }); });
    // Three from the worker and the outer one from the sink make four. The inner one is queued
    // during this call and is left for the next, which returns 1.
    EXPECT_EQ(RunPendingNotifications(), 4);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(RunPendingNotifications(), 1);
    EXPECT_EQ(ran.back(), 5);

    sink.Post([&] { ran.push_back(6); });
    // Cancelling drops what is already queued (6) and also cuts off posters handed out earlier
    // (7). Dropped notifications are not counted, so the next run returns 0.
    sink.Cancel();
    poster.Post([&] { ran.push_back(7); });  // taken before the cancel
    EXPECT_EQ(RunPendingNotifications(), 0);
    sink.Post([&] { ran.push_back(8); });  // after the cancel, the sink posts again
  }
  // The sink is gone: what it posted is dropped.
  EXPECT_EQ(RunPendingNotifications(), 0);
  // 8 was still waiting when the sink was destroyed, so it must not appear.
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 5}));
  EXPECT_TRUE(onHost);
}

TEST(Resampling, KeepsDurationAndPitch) {
  constexpr uint32_t kFrom = 22050;
  std::vector<int16_t> tone(kFrom);  // one second of 440 Hz
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(10000 * std::sin(2 * M_PI * 440.0 * i / kFrom));
  }
  for (uint32_t to : {16000u, 8000u, 48000u}) {
    std::vector<int16_t> out = Resample(tone, kFrom, to);
    EXPECT_NEAR(static_cast<double>(out.size()), to, to * 0.01) << to;
    int crossings = 0;
    // The first and last tenth of a second are left out, so the resampler's edges do not affect
    // the count.
    for (size_t i = to / 10; i + 1 < out.size() - to / 10; ++i) {
      crossings += (out[i] < 0) != (out[i + 1] < 0);
    }
    // A tone crosses zero twice a cycle: 440 Hz over 0.8 s gives about 704 crossings, and 704 /
    // 0.8 / 2 is 440. The tolerance of 5 Hz allows 8 crossings more or less.
    EXPECT_NEAR(crossings / 0.8 / 2, 440.0, 5.0) << to;  // the middle 0.8 s
  }
  // With equal rates the samples must come back exactly as they were, not filtered.
  EXPECT_EQ(Resample(tone, 16000, 16000), tone);
  // A source rate of zero gives no samples, as does empty input.
  EXPECT_TRUE(Resample(tone, 0, 16000).empty());
  EXPECT_TRUE(Resample({}, 22050, 16000).empty());
}

}  // namespace
