#pragma once
// Object tokens and token categories of the speech platform.
//
// A token is a named bag of string values: the token's own values (the
// default value has the empty name) and named sub-keys, of which "Attributes"
// is what enumeration filters on. Categories keep their platform identifiers
// as plain names:
//  - machine categories (recognizers, voices) are read-only and built from
//    what is installed, by token sources the recognition and synthesis
//    libraries register (they know where their files are installed);
//  - user categories (recognition profiles) persist as one file per token in a
//    folder under $XDG_DATA_HOME (default ~/.local/share) that the library
//    keeping them names, written atomically and readable only by the user.
//
// Threads: any one thread at a time; the store takes no locks itself. Files
// are re-read on every enumeration, so two processes see each other's tokens.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mediacore/platform/result.h"

namespace speech {

using mediacore::HRESULT;

// Categories of our token store: the Machine ones are installed and read
// only; the User ones are the user's own, a folder per category (named after
// the identifier's last part) under UserTokenFolder().
inline constexpr char16_t kUserCategoryPrefix[] = u"User\\";
inline constexpr char16_t kRecognizersCategory[] = u"Machine\\Speech\\Recognizers";
inline constexpr char16_t kVoicesCategory[] = u"Machine\\Speech\\Voices";
inline constexpr char16_t kRecoProfilesCategory[] = u"User\\Speech\\RecoProfiles";
inline constexpr char16_t kAttributesKey[] = u"Attributes";

// Result codes the token store adds to the shared ones.
inline constexpr HRESULT SPERR_NOT_FOUND = static_cast<HRESULT>(0x8004503Au);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT SPERR_UNSUPPORTED_FORMAT = static_cast<HRESULT>(0x80045003u);

// Values of one key: name -> string; the default value has the empty name.
using TokenValues = std::map<std::u16string, std::u16string>;

// The stored content of a token: its identifier, its own values and its
// sub-keys ("Attributes", and engine data such as a recognizer's model paths).
struct TokenData {
  std::u16string id;
  TokenValues values;
  std::map<std::u16string, TokenValues> keys;
};

class ObjectToken {
 public:
  explicit ObjectToken(TokenData data, bool writable = false);

  const std::u16string& GetId() const { return data_.id; }
  // The identifier of the category the token lives in (the id up to "\Tokens\").
  std::u16string CategoryId() const;

  // A value of the token itself; name null or empty = the default value.
  // SPERR_NOT_FOUND when absent.
  HRESULT GetStringValue(const char16_t* name, std::u16string& value) const;
  // Sets and (for user tokens) persists a value; E_ACCESSDENIED on machine tokens.
  HRESULT SetStringValue(const char16_t* name, const char16_t* value);
  // A value of a named sub-key, e.g. GetKeyValue(u"Attributes", u"Language", v).
  HRESULT GetKeyValue(const char16_t* key, const char16_t* name, std::u16string& value) const;
  HRESULT GetAttribute(const char16_t* name, std::u16string& value) const {
    return GetKeyValue(kAttributesKey, name, value);
  }
  // Removes the token from its store (user tokens only). The object stays
  // usable in memory but is no longer found by enumeration.
  HRESULT Remove();

  // Whether the token satisfies a required-attribute string: conditions
  // separated by ';', each "Name=Value" (the attribute lists Value among its
  // ';'-separated values, case-insensitive), "Name!=Value" or "Name" (present).
  // Null or empty matches every token.
  bool MatchesAttributes(const char16_t* attributes) const;
  // How many conditions of an optional attribute string the token meets.
  int CountMatchingAttributes(const char16_t* attributes) const;

  const TokenData& Data() const { return data_; }
  // Writes a user token to its file (atomically, mode 0600).
  HRESULT Persist() const;

 private:
  TokenData data_;
  bool writable_;
  bool removed_ = false;
};

// The token's display name, as profiles and voices are compared and shown:
// the value named by the user's UI language identifier in lowercase
// hexadecimal (e.g. "409"), else the default value. SPERR_NOT_FOUND when neither.
HRESULT GetDescription(const ObjectToken& token, std::u16string& description);
// The user's UI language identifier, of the user's locale as the media core
// reads it (mediacore::GetSystemDefaultLCID); 0x409 for a language we do not know.
uint32_t UserUiLanguage();

// A stream of tokens, taken one at a time.
class EnumTokens {
 public:
  explicit EnumTokens(std::vector<std::shared_ptr<ObjectToken>> tokens)
      : tokens_(std::move(tokens)) {}
  // S_OK with the next token, S_FALSE when none is left.
  HRESULT Next(std::shared_ptr<ObjectToken>& token);
  HRESULT GetCount(unsigned long& count) const;
  const std::vector<std::shared_ptr<ObjectToken>>& All() const { return tokens_; }

 private:
  std::vector<std::shared_ptr<ObjectToken>> tokens_;
  size_t next_ = 0;
};

class TokenCategory {
 public:
  // Opens a category by identifier. SPERR_NOT_FOUND for an unknown machine
  // category; user categories are created on demand when `create` is true.
  static HRESULT Open(const char16_t* categoryId, bool create,
                      std::shared_ptr<TokenCategory>& category);

  const std::u16string& GetId() const { return id_; }
  // Tokens meeting `required`, those meeting more of `optional` first (stable
  // otherwise: machine tokens in descriptor order, user tokens by identifier).
  HRESULT EnumTokens(const char16_t* required, const char16_t* optional,
                     std::shared_ptr<speech::EnumTokens>& tokens) const;
  // The category's default token: the first one enumerated without filter.
  HRESULT GetDefaultToken(std::shared_ptr<ObjectToken>& token) const;

 private:
  explicit TokenCategory(std::u16string id) : id_(std::move(id)) {}
  std::u16string id_;
};

// Opens a token by full identifier; in a user category it is created (empty)
// when `create` is true and it does not exist.
HRESULT OpenToken(const char16_t* tokenId, bool create, std::shared_ptr<ObjectToken>& token);

// Machine tokens of a category, from the library that installs them (the
// recognizers, the voices). Register before the category is first opened;
// later registrations for the same category replace the earlier one. A
// category without a source has no tokens.
using TokenSource = std::function<std::vector<TokenData>()>;
void RegisterTokenSource(const char16_t* categoryId, TokenSource source);
// The same where the category has no source yet (a default that a library's
// own source, registered before or after, takes precedence over).
void RegisterTokenSourceUnlessSet(const char16_t* categoryId, TokenSource source);

// Recognizer tokens from the "*.recognizer" descriptor files of a folder, in
// file-name order except that one marked "Default=yes" comes first (the
// category's default). None for an empty or missing folder.
std::vector<TokenData> FolderRecognizerTokens(const std::string& folder);

// Names the folder of the user categories under $XDG_DATA_HOME ("speech-engine"
// until named). `name` must outlive every use of the store (a literal).
void SetUserTokenFolderName(const char* name);
// Folder of the user categories' token files ($XDG_DATA_HOME/<name>); empty
// when the user has no home folder.
std::string UserTokenFolder();

}  // namespace speech
