// The token store: machine categories from descriptor files, user
// categories persisted in private files, enumeration and descriptions.
#include "speech/tokens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "takes.h"

namespace {

using namespace speech;
using mediacore::FromUtf8;
using mediacore::S_FALSE;
using mediacore::S_OK;
using speech_test::TempFolder;

// Identifiers' last components, in enumeration order.
std::vector<std::string> Keys(EnumTokens& tokens) {
  // Drains the enumerator, so a second call on the same one would start from its end. An id ending
  // in "\Tokens\b" yields "b"; an id without a backslash would come back whole, since npos + 1
  // wraps to 0.
  std::vector<std::string> keys;
  for (std::shared_ptr<ObjectToken> token; tokens.Next(token) == S_OK;) {
    std::string id = mediacore::ToUtf8(token->GetId());
    keys.push_back(id.substr(id.rfind('\\') + 1));
  }
  return keys;
}

std::u16string UserTokenId(const std::u16string& key) {
  return std::u16string(kRecoProfilesCategory) + u"\\Tokens\\" + key;
}

// Gives each test its own data folder, locale and set of three machine recognizers. All of this is
// process-wide state (environment variables, the registered token source), so tests of this
// fixture can't run in parallel within one process.
class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // User tokens are then written below the test's temporary folder, not into the data folder of
    // whoever runs the tests.
    setenv("XDG_DATA_HOME", (temp.Path() + "/xdg").c_str(), 1);
    SetUserTokenFolderName("token-store-test");
    // LANGUAGE and LC_ALL could otherwise decide the language in place of the LC_MESSAGES set
    // below.
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    // Recognizer "b" lists two languages and carries an attribute with an empty value, which lets
    // the tests tell having an attribute from matching its value.
    UseRecognizers("installed", {{"a", "409", "Vendor=Alpha"},
                                 {"b", "809;409", "Vendor=Beta\nAttribute.VendorPreferred="},
                                 {"c", "809", "Vendor=Gamma"}});
  }
  void TearDown() override {
    // Drops the registered source, whose folder is about to be deleted: temp is destroyed only
    // after TearDown has run.
    RegisterTokenSource(kRecognizersCategory, nullptr);
    unsetenv("XDG_DATA_HOME");
  }

  static void UseRecognizerFolder(const std::string& folder) {
    // The folder is captured by value because the source is kept and called after this function
    // has returned.
    RegisterTokenSource(kRecognizersCategory, [folder] { return FolderRecognizerTokens(folder); });
  }

  struct Descriptor {
    // The implied prefix reaches only the first line of extra. In "Vendor=V\nDefault=yes" the
    // second line becomes a plain value of the token, while a second attribute has to spell out
    // "Attribute." itself.
    std::string stem, languages, extra;  // extra: more "Attribute.X=Y" lines, "Attribute." implied
  };
  // A folder of descriptors, made the machine recognizers.
  std::string UseRecognizers(const std::string& name, const std::vector<Descriptor>& descriptors) {
    std::string folder = temp.Path() + "/" + name;
    std::filesystem::create_directories(folder);
    for (const Descriptor& d : descriptors) {
      // The stem names the file, and the tests expect it back as the last component of the token's
      // id. The model path is written relative and the dictionary path absolute, so both ways of
      // resolving them can be checked.
      std::ofstream(folder + "/" + d.stem + ".recognizer")
          << "# test recognizer\nDescription=Recognizer " << d.stem
          << "\nAttribute.Language=" << d.languages << "\nAttribute." << d.extra
          << "\nAcousticModelPath=model/" << d.stem << "\nDictionaryPath=/abs/" << d.stem
          << ".dict\n";
    }
    UseRecognizerFolder(folder);
    return folder;
  }
  std::shared_ptr<TokenCategory> Open(const char16_t* id) {
    std::shared_ptr<TokenCategory> category;
    // EXPECT rather than ASSERT, since gtest's fatal assertions can't be used in a function that
    // returns a value.
    EXPECT_EQ(TokenCategory::Open(id, true, category), S_OK);
    return category;
  }
  std::vector<std::string> Enumerate(const char16_t* required, const char16_t* optional) {
    std::shared_ptr<EnumTokens> tokens;
    // The "?" keeps a failed enumeration apart from one that matched nothing, which some cases
    // expect.
    if (Open(kRecognizersCategory)->EnumTokens(required, optional, tokens) != S_OK) return {"?"};
    return Keys(*tokens);
  }

  TempFolder temp;
};

// Required conditions decide which tokens appear, optional ones only their order. For
// "Language=809" with "Vendor=Gamma", b and c both qualify and c moves ahead because it meets the
// optional condition. "Language!=809" leaves just a: b lists 409 as well, but 809 is among its
// values.
TEST_F(TokenStoreTest, EnumerationFiltersOnRequiredAndOrdersByOptionalAttributes) {
  struct Case {
    const char16_t* required;
    const char16_t* optional;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {nullptr, nullptr, {"a", "b", "c"}},
      {u"", u"", {"a", "b", "c"}},
      {u"Language=409", nullptr, {"a", "b"}},  // 409 listed among "809;409"
      {u"Language=409", u"VendorPreferred", {"b", "a"}},
      {u"Language=809", u"Vendor=Gamma", {"c", "b"}},
      {u"Language=809", u"Vendor=Nobody", {"b", "c"}},  // unmet optional keeps the order
      {u"Language=409;Vendor=Alpha", nullptr, {"a"}},
      {u"Language!=809", nullptr, {"a"}},
      {u"VendorPreferred", nullptr, {"b"}},
      {u"Language=411", nullptr, {}},
      {u"Language=40", nullptr, {}},       // whole values only
      {u"Language=409;809", nullptr, {}},  // two conditions: "809" is no attribute
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Enumerate(c.required, c.optional), c.keys)
        << mediacore::ToUtf8(c.required) << " / " << mediacore::ToUtf8(c.optional);
  }
}

// Reads recognizer "b" back through its token, then checks that writing, removing and creating are
// refused for machine tokens.
TEST_F(TokenStoreTest, MachineTokensCarryDescriptorValuesAndAreReadOnly) {
  std::shared_ptr<ObjectToken> token;
  std::u16string id = std::u16string(kRecognizersCategory) + u"\\Tokens\\b";
  ASSERT_EQ(OpenToken(id.c_str(), true, token), S_OK);
  std::u16string value;
  EXPECT_EQ(token->GetAttribute(u"Language", value), S_OK);
  EXPECT_EQ(value, u"809;409");
  EXPECT_EQ(token->GetAttribute(u"Vendor", value), S_OK);
  EXPECT_EQ(value, u"Beta");
  EXPECT_EQ(token->GetAttribute(u"Name", value), SPERR_NOT_FOUND);
  // A null name reads the token's default value, which for a machine token is the descriptor's
  // Description line.
  EXPECT_EQ(token->GetStringValue(nullptr, value), S_OK);
  EXPECT_EQ(value, u"Recognizer b");
  // Relative model paths are taken from the descriptor's folder.
  EXPECT_EQ(token->GetStringValue(u"AcousticModelPath", value), S_OK);
  EXPECT_EQ(value, FromUtf8(temp.Path() + "/installed/model/b"));
  EXPECT_EQ(token->GetStringValue(u"DictionaryPath", value), S_OK);
  EXPECT_EQ(value, u"/abs/b.dict");
  EXPECT_EQ(token->CategoryId(), kRecognizersCategory);

  EXPECT_EQ(token->SetStringValue(nullptr, u"changed"), E_ACCESSDENIED);
  EXPECT_EQ(token->Remove(), E_ACCESSDENIED);
  // The refused removal must have left all three recognizers in place.
  EXPECT_EQ(Enumerate(nullptr, nullptr).size(), 3u);

  std::u16string missing = std::u16string(kRecognizersCategory) + u"\\Tokens\\zz";
  // Asking for creation doesn't help here: an unknown machine token is still reported as not
  // found.
  EXPECT_EQ(OpenToken(missing.c_str(), true, token), SPERR_NOT_FOUND);
  // A malformed id, a null id and an unknown category each have their own error code, so callers
  // can tell a bad argument from an absent object.
  EXPECT_EQ(OpenToken(u"no tokens infix", false, token), mediacore::E_INVALIDARG);
  EXPECT_EQ(OpenToken(nullptr, false, token), mediacore::E_POINTER);
  std::shared_ptr<TokenCategory> category;
  EXPECT_EQ(TokenCategory::Open(u"Machine\\Nothing", false, category), SPERR_NOT_FOUND);
  EXPECT_EQ(TokenCategory::Open(nullptr, false, category), mediacore::E_POINTER);
}

// Each case registers a new folder, replacing the one before, and asks for the default recognizer.
// In "marked", a-uk comes first by file name but b-us carries Default=yes, so the expected
// language is 409 instead of the 809 of "order".
TEST_F(TokenStoreTest, OverrideFolderDecidesWhichRecognizersExist) {
  struct Case {
    const char* name;
    std::vector<Descriptor> descriptors;
    const char16_t* defaultLanguage;  // null: no default token
  };
  const Case cases[] = {
      {"only409", {{"us", "409", "Vendor=V"}}, u"409"},
      {"only809", {{"uk", "809", "Vendor=V"}}, u"809"},
      {"list", {{"both", "409;809", "Vendor=V"}}, u"409;809"},
      {"none", {}, nullptr},
      // File-name order, unless a descriptor is marked as the default.
      {"order", {{"a-uk", "809", "Vendor=V"}, {"b-us", "409", "Vendor=V"}}, u"809"},
      {"marked", {{"a-uk", "809", "Vendor=V"}, {"b-us", "409", "Vendor=V\nDefault=yes"}}, u"409"},
  };
  for (const Case& c : cases) {
    std::string folder = UseRecognizers(c.name, c.descriptors);
    std::shared_ptr<ObjectToken> token;
    HRESULT hr = Open(kRecognizersCategory)->GetDefaultToken(token);
    if (c.defaultLanguage == nullptr) {
      EXPECT_EQ(hr, SPERR_NOT_FOUND) << c.name;
      // With no default, token holds nothing to read, so the rest of the case is skipped.
      continue;
    }
    ASSERT_EQ(hr, S_OK) << c.name;
    std::u16string language;
    EXPECT_EQ(token->GetAttribute(u"Language", language), S_OK);
    EXPECT_EQ(language, c.defaultLanguage) << c.name;
  }
  // A folder that does not exist means no recognizers, never the installed ones.
  UseRecognizerFolder(temp.Path() + "/missing");
  EXPECT_TRUE(Enumerate(nullptr, nullptr).empty());
}

// Follows one user token from creation to removal. The steps build on each other: the file checks
// expect exactly one token in the folder, and the last checks use an object whose token has
// already been removed.
TEST_F(TokenStoreTest, UserTokensPersistPrivatelyAndAtomically) {
  std::u16string id = UserTokenId(u"{0A1B2C3D-0000-4000-8000-00000000ABCD}");
  std::shared_ptr<ObjectToken> token;
  // Opening without the create flag must not bring the token into being; the next call, with the
  // flag, does.
  EXPECT_EQ(OpenToken(id.c_str(), false, token), SPERR_NOT_FOUND);
  ASSERT_EQ(OpenToken(id.c_str(), true, token), S_OK);
  EXPECT_EQ(token->SetStringValue(u"409", u"_temp"), S_OK);
  // Tabs and line breaks must survive being stored, so that a value can't break up the file that
  // holds it.
  EXPECT_EQ(token->SetStringValue(nullptr, u"tab\there\nand line"), S_OK);

  // Another object over the same token sees what was written.
  std::shared_ptr<ObjectToken> again;
  ASSERT_EQ(OpenToken(id.c_str(), false, again), S_OK);
  std::u16string value;
  EXPECT_EQ(again->GetStringValue(u"409", value), S_OK);
  EXPECT_EQ(value, u"_temp");
  // An empty name reads the same default value that was set through a null name.
  EXPECT_EQ(again->GetStringValue(u"", value), S_OK);
  EXPECT_EQ(value, u"tab\there\nand line");
  // A value set through one object does not undo one set through another.
  EXPECT_EQ(again->SetStringValue(u"extra", u"1"), S_OK);
  // token was opened before again wrote "extra". Were it to save only the values it knew, "extra"
  // would be lost, so the id is opened afresh and "extra" looked up.
  EXPECT_EQ(token->SetStringValue(u"more", u"2"), S_OK);
  ASSERT_EQ(OpenToken(id.c_str(), false, again), S_OK);
  EXPECT_EQ(again->GetStringValue(u"extra", value), S_OK);

  std::string folder = UserTokenFolder() + "/RecoProfiles";
  EXPECT_EQ(UserTokenFolder(), temp.Path() + "/xdg/token-store-test");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  // The mask drops the file-type bits of st_mode, leaving the permissions: the folder is open to
  // its owner alone, and the files below are readable and writable by the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files.push_back(entry.path().filename());
    ASSERT_EQ(stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << files.back();
  }
  // One file for the token, no temporary file left beside it.
  EXPECT_EQ(files, std::vector<std::string>{"{0A1B2C3D-0000-4000-8000-00000000ABCD}.token"});

  std::shared_ptr<EnumTokens> tokens;
  ASSERT_EQ(Open(kRecoProfilesCategory)->EnumTokens(nullptr, nullptr, tokens), S_OK);
  EXPECT_EQ(Keys(*tokens).size(), 1u);
  // After removal the token must be gone from enumeration and from lookup by id.
  EXPECT_EQ(token->Remove(), S_OK);
  ASSERT_EQ(Open(kRecoProfilesCategory)->EnumTokens(nullptr, nullptr, tokens), S_OK);
  EXPECT_TRUE(Keys(*tokens).empty());
  EXPECT_EQ(OpenToken(id.c_str(), false, again), SPERR_NOT_FOUND);
  // An object still held after the removal must refuse writes, so it can't bring the token back.
  EXPECT_EQ(token->SetStringValue(u"409", u"after removal"), E_ACCESSDENIED);
}

// The key becomes a file name, so keys with separators, parent references or a leading dot must be
// rejected as invalid, even when creation is asked for.
TEST_F(TokenStoreTest, UserTokenKeysCannotLeaveTheirFolder) {
  for (const char16_t* key : {u"..", u"../outside", u"a/b", u".hidden", u"a\\..\\b"}) {
    std::shared_ptr<ObjectToken> token;
    EXPECT_EQ(OpenToken(UserTokenId(key).c_str(), true, token), mediacore::E_INVALIDARG)
        << mediacore::ToUtf8(key);
  }
  // User tokens lie in the RecoProfiles subfolder, so "../outside" would have landed here, one
  // level up.
  EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/xdg/token-store-test/outside.token"));
}

// Values named "409" and "809" hold the descriptions for US and British English, and the default
// value serves other languages. fr_FR therefore gives "Default", whereas C and POSIX name no
// language and end up as US English.
TEST_F(TokenStoreTest, DescriptionFollowsTheUserInterfaceLanguage) {
  std::shared_ptr<ObjectToken> token;
  ASSERT_EQ(OpenToken(UserTokenId(u"described").c_str(), true, token), S_OK);
  ASSERT_EQ(token->SetStringValue(u"409", u"American"), S_OK);
  ASSERT_EQ(token->SetStringValue(u"809", u"British"), S_OK);
  ASSERT_EQ(token->SetStringValue(nullptr, u"Default"), S_OK);
  // Created but given no values, so it has no description in any language.
  std::shared_ptr<ObjectToken> bare;
  ASSERT_EQ(OpenToken(UserTokenId(u"bare").c_str(), true, bare), S_OK);

  struct Case {
    const char* variable;
    const char* locale;
    const char16_t* description;
  };
  const Case cases[] = {
      {"LC_MESSAGES", "en_US.UTF-8", u"American"}, {"LC_MESSAGES", "en_GB.UTF-8", u"British"},
      {"LANG", "en_GB.UTF-8", u"British"},         {"LC_ALL", "fr_FR.UTF-8", u"Default"},
      {"LC_MESSAGES", "C", u"American"},           {"LC_MESSAGES", "POSIX", u"American"},
  };
  for (const Case& c : cases) {
    // Each case starts from the same state, since the variables outlive the iteration that set
    // them. The case's own variable is set last, so it can replace the LC_MESSAGES baseline; with
    // LANG=en_GB.UTF-8 the baseline "C" is skipped and LANG decides.
    unsetenv("LC_ALL");
    unsetenv("LANG");
    setenv("LC_MESSAGES", "C", 1);  // names no language: passed over
    setenv(c.variable, c.locale, 1);
    std::u16string description;
    EXPECT_EQ(GetDescription(*token, description), S_OK);
    EXPECT_EQ(description, c.description) << c.variable << "=" << c.locale;
  }
  std::u16string description;
  // With neither a language value nor a default one, the lookup reports not found instead of
  // succeeding with an empty text.
  EXPECT_EQ(GetDescription(*bare, description), SPERR_NOT_FOUND);
}

}  // namespace
