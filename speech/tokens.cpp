/*
 * Looks up, filters, ranks and stores speech tokens: named sets of values, with nested keys such
 * as the attributes, grouped into categories. A category id either carries the user prefix, in
 * which case its tokens are files in a private folder below the user's data folder and may be
 * changed, or names a machine category, whose tokens come read-only from a registered source
 * callback. TokenCategory::Open checks the id, and its EnumTokens reads the whole category anew,
 * drops tokens that fail the required conditions and hands the rest out ranked. OpenToken goes
 * straight to one token by its full id. The source table and the user folder name are unguarded
 * globals shared by all categories, so they should be set before categories are opened.
 */
#include "speech/tokens.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "mediacore/platform/locale.h"
#include "mediacore/platform/text.h"
#include "speech/language.h"

namespace speech {
namespace {

using mediacore::FromUtf8;
using mediacore::ToUtf8;

constexpr char16_t kTokensInfix[] = u"\\Tokens\\";
constexpr char kDescriptorSuffix[] = ".recognizer";
constexpr char kTokenFileSuffix[] = ".token";

// ---- small text helpers ----

std::u16string Lower(std::u16string text) {
  // Only ASCII letters change; any other character is compared exactly as written.
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  // The bound is <= so that a trailing separator still yields its empty last part: "a;" gives "a"
  // and "", and an empty text gives one empty part. The loop ends because start becomes size + 1
  // after the last part.
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::u16string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::u16string Trim(const std::u16string& text) {
  size_t begin = text.find_first_not_of(u" \t");
  if (begin == std::u16string::npos) return u"";
  size_t end = text.find_last_not_of(u" \t");
  return text.substr(begin, end - begin + 1);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// ---- categories ----

bool IsUserCategory(const std::u16string& id) { return id.starts_with(kUserCategoryPrefix); }

std::u16string LastComponent(const std::u16string& id) {
  // Only the part after the last backslash names the folder on disk, so two user categories that
  // share their last component share a folder.
  size_t slash = id.rfind(u'\\');
  return slash == std::u16string::npos ? id : id.substr(slash + 1);
}

// A key name becomes a file name, so it may not reach outside its folder.
bool IsSafeKeyName(const std::u16string& name) {
  // A leading dot is refused because ListFiles skips such names, which would leave the token
  // impossible to enumerate, and because it rules out "..". All accepted characters are ASCII, so
  // 200 characters are 200 bytes and leave room for the token suffix and the temporary suffix
  // within the usual 255-byte file name limit.
  if (name.empty() || name.size() > 200 || name[0] == u'.') return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
           c == u'{' || c == u'}' || c == u'-' || c == u'_' || c == u'.' || c == u' ';
  });
}

// Empty when the user has no home folder to keep tokens in.
std::string UserCategoryFolder(const std::u16string& categoryId) {
  std::string base = UserTokenFolder();
  return base.empty() ? base : base + "/" + ToUtf8(LastComponent(categoryId));
}

bool MakePrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat info {};
  // An existing folder counts as success, but EEXIST is also reported for a plain file, hence the
  // stat. errno has to be read first, since stat may overwrite it. The mode of a folder that
  // already exists is left as it is.
  return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Creates every missing folder of the path, each readable only by the user.
bool MakePrivateFolders(const std::string& path) {
  // The search starts at 1 to pass over the root slash: "/a/b/c" tries "/a", then "/a/b", and the
  // return makes "/a/b/c". Failures on the way are ignored, because a parent that is really
  // missing makes the last step fail too.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    MakePrivateFolder(path.substr(0, slash));
  }
  return MakePrivateFolder(path);
}

bool MakeUserCategoryFolder(const std::u16string& categoryId) {
  if (UserTokenFolder().empty()) return false;
  return MakePrivateFolders(UserCategoryFolder(categoryId));
}

// Splits "<category>\Tokens\<key>" into its parts.
bool SplitTokenId(const std::u16string& tokenId, std::u16string& category, std::u16string& key) {
  // The last infix is the one that splits, so a category may itself contain "\Tokens\" but a key
  // cannot. The results are usable only when this returns true.
  size_t infix = tokenId.rfind(kTokensInfix);
  if (infix == std::u16string::npos) return false;
  category = tokenId.substr(0, infix);
  key = tokenId.substr(infix + std::char_traits<char16_t>::length(kTokensInfix));
  return !category.empty() && !key.empty();
}

std::string TokenFilePath(const std::u16string& categoryId, const std::u16string& key) {
  // Without a home folder the path is empty rather than relative, so opening it fails instead of
  // touching the working directory.
  std::string folder = UserCategoryFolder(categoryId);
  return folder.empty() ? folder : folder + "/" + ToUtf8(key) + kTokenFileSuffix;
}

// ---- user token files: one "key<TAB>name<TAB>value" line per value ----

std::string Escape(const std::u16string& text) {
  std::string out;
  // Working byte by byte is sound on UTF-8, since bytes of multi-byte characters never equal an
  // ASCII one. Once tabs and line breaks are escaped, a raw tab can only be a field separator and
  // a raw newline only the end of a record.
  for (char c : ToUtf8(text)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::u16string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char next = text[++i];
    // An unknown escape yields the character itself, which is also how a doubled backslash becomes
    // a single one.
    out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return FromUtf8(out);
}

std::string SerializeToken(const TokenData& data) {
  std::string out;
  // The token's own values go out with an empty key field, which ReadTokenFile takes as the sign
  // to put them back in data.values. A nested key without values writes no line and so is gone
  // after the next read.
  auto write = [&out](const std::u16string& key, const TokenValues& values) {
    for (const auto& [name, value] : values) {
      out += Escape(key) + "\t" + Escape(name) + "\t" + Escape(value) + "\n";
    }
  };
  write(u"", data.values);
  for (const auto& [key, values] : data.keys) write(key, values);
  return out;
}

bool ReadTokenFile(const std::string& path, TokenData& data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  // Adds to what `data` already holds and leaves its id alone, so callers set the id themselves.
  // When a key and name occur twice, the later line wins. An empty file is a valid token without
  // values.
  while (std::getline(in, line)) {
    size_t first = line.find('\t');
    // Passes npos on when there is no first tab, so the one check below covers both missing
    // separators. Tabs after the second stay in the value.
    size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
    if (second == std::string::npos) continue;  // not ours: skip the line
    std::u16string key = Unescape(line.substr(0, first));
    std::u16string name = Unescape(line.substr(first + 1, second - first - 1));
    std::u16string value = Unescape(line.substr(second + 1));
    (key.empty() ? data.values : data.keys[key])[name] = value;
  }
  return true;
}

// Writes beside the target and renames, so a reader never sees half a token.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  // The temporary file sits in the target's folder, so the rename stays within one file system and
  // is atomic. Its name ends in the process id, not in the token suffix, so ListFiles never
  // reports one left behind by a crash.
  std::string temp = path + ".tmp." + std::to_string(getpid());
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // A short write counts as failure; the old file then stays untouched.
  bool ok = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // The call stands before `ok` in this line and the next so that it runs even after an earlier
  // failure; the other way round, a failed write would leave the descriptor open. Syncing before
  // the rename keeps the new name from pointing at data that has not reached the disk.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

std::vector<std::string> ListFiles(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name[0] != '.' && EndsWith(name, suffix)) names.push_back(name);
  }
  closedir(dir);
  // readdir gives no particular order; sorting makes enumeration, and with it the default token,
  // the same on every run.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<TokenData> ReadUserTokens(const std::u16string& categoryId) {
  std::vector<TokenData> tokens;
  std::string folder = UserCategoryFolder(categoryId);
  for (const std::string& name : ListFiles(folder, kTokenFileSuffix)) {
    TokenData data;
    std::string key = name.substr(0, name.size() - std::strlen(kTokenFileSuffix));
    data.id = categoryId + kTokensInfix + FromUtf8(key);
    // A file that cannot be opened, perhaps because it was removed since the listing, is left out
    // without an error.
    if (ReadTokenFile(folder + "/" + name, data)) tokens.push_back(std::move(data));
  }
  return tokens;
}

// ---- machine tokens ----

// A recognizer descriptor: "Name=Value" lines, '#' comments. "Description"
// is the default value, "Attribute.X" goes to the Attributes key, anything
// else (model paths) is a value of the token. Relative paths are taken from
// the descriptor's folder.
TokenData ReadDescriptor(const std::string& folder, const std::string& fileName) {
  TokenData data;
  std::string stem = fileName.substr(0, fileName.size() - std::strlen(kDescriptorSuffix));
  data.id = std::u16string(kRecognizersCategory) + kTokensInfix + FromUtf8(stem);
  std::ifstream in(folder + "/" + fileName);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits, so a value may contain more of them. Lines without one are ignored.
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::u16string name = Trim(FromUtf8(line.substr(0, equals)));
    std::u16string value = Trim(FromUtf8(line.substr(equals + 1)));
    if (name == u"Description") {
      data.values[u""] = value;
    } else if (name.starts_with(u"Attribute.")) {
      // 10 is the length of "Attribute.", so "Attribute.Gender=Female" is stored as "Gender" in
      // the attributes key, where Meets looks for it.
      data.keys[kAttributesKey][name.substr(10)] = value;
    } else {
      // Only names ending in "Path" are resolved: in folder "/m", "ModelPath=en" becomes "/m/en",
      // while "/x/en" and an empty value stay as they are.
      bool isPath = name.ends_with(u"Path") && !value.empty() && value[0] != u'/';
      data.values[name] = isPath ? FromUtf8(folder) + u"/" + value : value;
    }
  }
  return data;
}

// One slot of the source table; a null source marks it as free, whatever its category says.
struct SourceEntry {
  std::u16string categoryId;
  TokenSource source;
};
// Filled by the libraries that own the sources.
std::array<SourceEntry, 4> tokenSources;
// Holds the caller's pointer, not a copy; see SetUserTokenFolderName.
const char* userFolderName = "speech-engine";

const TokenSource* FindSource(const std::u16string& categoryId) {
  for (const SourceEntry& entry : tokenSources) {
    if (entry.source != nullptr && entry.categoryId == categoryId) return &entry.source;
  }
  return nullptr;
}

bool IsKnownMachineCategory(const std::u16string& id) {
  // The recognizer category is known even before a source is registered for it, so it opens and
  // simply enumerates nothing.
  return id == kRecognizersCategory || FindSource(id) != nullptr;
}

std::vector<TokenData> ReadCategory(const std::u16string& categoryId) {
  // The user prefix is tested first, so a source registered under a user category would never be
  // asked.
  if (IsUserCategory(categoryId)) return ReadUserTokens(categoryId);
  if (const TokenSource* source = FindSource(categoryId)) return (*source)();
  return {};
}

// ---- attribute conditions ----

struct Condition {
  std::u16string name;
  std::u16string value;
  // Present asks only that the attribute exists; the other two compare its value.
  enum { Present, Equals, NotEquals } kind = Present;
};

std::vector<Condition> ParseConditions(const char16_t* text) {
  std::vector<Condition> conditions;
  if (text == nullptr) return conditions;
  // A null text has already returned no conditions, and blank parts are skipped below, so "" and
  // ";;" also ask for nothing.
  for (const std::u16string& part : Split(text, u';')) {
    std::u16string item = Trim(part);
    if (item.empty()) continue;
    Condition condition;
    size_t equals = item.find(u'=');
    if (equals == std::u16string::npos) {
      condition.name = item;
    } else {
      // In "Gender!=Male" the '=' is at 7 and the '!' at 6, so the name is the first 6 characters.
      // Without this the '!' would end up in the name and the condition would look for an
      // attribute called "Gender!".
      bool negated = equals > 0 && item[equals - 1] == u'!';
      condition.kind = negated ? Condition::NotEquals : Condition::Equals;
      condition.name = Trim(item.substr(0, negated ? equals - 1 : equals));
      condition.value = Trim(item.substr(equals + 1));
    }
    conditions.push_back(condition);
  }
  return conditions;
}

bool ValueListed(const std::u16string& list, const std::u16string& value) {
  // An attribute may list several values: "409;9" satisfies both "Language=409" and "Language=9".
  // The comparison ignores ASCII case.
  for (const std::u16string& item : Split(list, u';')) {
    if (Lower(Trim(item)) == Lower(value)) return true;
  }
  return false;
}

bool Meets(const TokenData& data, const Condition& condition) {
  auto key = data.keys.find(kAttributesKey);
  const TokenValues* attributes = key == data.keys.end() ? nullptr : &key->second;
  // The default-constructed iterator only fills the type when there are no attributes; `present`
  // is then false before it could be compared or dereferenced.
  auto found = attributes ? attributes->find(condition.name) : TokenValues::const_iterator{};
  bool present = attributes && found != attributes->end();
  switch (condition.kind) {
    case Condition::Present:
      return present;
    case Condition::Equals:
      return present && ValueListed(found->second, condition.value);
    case Condition::NotEquals:
      // A token that lacks the attribute altogether also meets a "!=" condition.
      return !present || !ValueListed(found->second, condition.value);
  }
  return false;
}

}  // namespace

// ---- ObjectToken ----

ObjectToken::ObjectToken(TokenData data, bool writable)
    : data_(std::move(data)), writable_(writable) {}

std::u16string ObjectToken::CategoryId() const {
  std::u16string category, key;
  // An id that does not split gives an empty category.
  return SplitTokenId(data_.id, category, key) ? category : std::u16string();
}

HRESULT ObjectToken::GetStringValue(const char16_t* name, std::u16string& value) const {
  // A null name means the default value, stored under the empty name.
  auto found = data_.values.find(name ? name : u"");
  if (found == data_.values.end()) return SPERR_NOT_FOUND;
  value = found->second;
  return mediacore::S_OK;
}

HRESULT ObjectToken::SetStringValue(const char16_t* name, const char16_t* value) {
  // Once removed, the object refuses changes; otherwise the write below would bring the deleted
  // file back.
  if (!writable_ || removed_) return E_ACCESSDENIED;
  if (value == nullptr) return mediacore::E_POINTER;
  std::u16string category, key;
  if (!SplitTokenId(data_.id, category, key)) return mediacore::E_FAIL;
  TokenData current;  // another object may have changed the file meanwhile
  current.id = data_.id;
  // The fresh file contents replace everything held in memory, so only the one value set here
  // overrides what others wrote. If the file cannot be read, the values in memory are kept and
  // written out again.
  if (ReadTokenFile(TokenFilePath(category, key), current)) data_ = std::move(current);
  data_.values[name ? name : u""] = value;
  return Persist();
}

HRESULT ObjectToken::GetKeyValue(const char16_t* key, const char16_t* name,
                                 std::u16string& value) const {
  // A null key is looked up as the empty key among the nested ones; it does not reach the token's
  // own values, which GetStringValue serves.
  auto found = data_.keys.find(key ? key : u"");
  if (found == data_.keys.end()) return SPERR_NOT_FOUND;
  auto entry = found->second.find(name ? name : u"");
  if (entry == found->second.end()) return SPERR_NOT_FOUND;
  value = entry->second;
  return mediacore::S_OK;
}

HRESULT ObjectToken::Persist() const {
  std::u16string category, key;
  // The key becomes a file name here, so it is checked at this point whichever way the token was
  // made; Remove does the same before it deletes.
  if (!SplitTokenId(data_.id, category, key) || !IsSafeKeyName(key)) return mediacore::E_INVALIDARG;
  if (!MakeUserCategoryFolder(category)) return mediacore::E_FAIL;
  return WriteFileAtomically(TokenFilePath(category, key), SerializeToken(data_))
             ? mediacore::S_OK
             : mediacore::E_FAIL;
}

HRESULT ObjectToken::Remove() {
  if (!writable_) return E_ACCESSDENIED;
  std::u16string category, key;
  if (!SplitTokenId(data_.id, category, key) || !IsSafeKeyName(key)) return mediacore::E_INVALIDARG;
  removed_ = true;
  std::string path = TokenFilePath(category, key);
  // A file that is already gone counts as removed, so removing twice succeeds.
  return unlink(path.c_str()) == 0 || errno == ENOENT ? mediacore::S_OK : mediacore::E_FAIL;
}

bool ObjectToken::MatchesAttributes(const char16_t* attributes) const {
  // All conditions must hold; with none, as for a null text, every token matches.
  for (const Condition& condition : ParseConditions(attributes)) {
    if (!Meets(data_, condition)) return false;
  }
  return true;
}

int ObjectToken::CountMatchingAttributes(const char16_t* attributes) const {
  int count = 0;
  // Meets yields 0 or 1, so the sum is the number of conditions met, each with equal weight. A
  // null text gives 0.
  for (const Condition& condition : ParseConditions(attributes)) count += Meets(data_, condition);
  return count;
}

// ---- descriptions ----

uint32_t UserUiLanguage() {
  const mediacore::LocaleId locale = mediacore::GetSystemDefaultLCID();
  mediacore::LocaleParts parts;
  if (!mediacore::SplitLocale(locale, parts)) return 0x409;
  // Language and territory together are tried first, then the language alone; an id of 0 means no
  // match and moves on to the next step.
  if (uint32_t id = LanguageIdFromIsoNames(parts.language, parts.territory)) return id;
  if (uint32_t id = LanguageIdFromIsoNames(parts.language, "")) return id;
  return 0x409;
}

HRESULT GetDescription(const ObjectToken& token, std::u16string& description) {
  char name[16];
  // Value names for languages are the id in lowercase hex without prefix or padding: 0x409 asks
  // for the value "409". If the token has none, its default value serves as the description.
  std::snprintf(name, sizeof name, "%x", UserUiLanguage());
  if (mediacore::SUCCEEDED(token.GetStringValue(FromUtf8(name).c_str(), description))) {
    return mediacore::S_OK;
  }
  return token.GetStringValue(nullptr, description);
}

// ---- enumeration ----

HRESULT EnumTokens::Next(std::shared_ptr<ObjectToken>& token) {
  if (next_ >= tokens_.size()) {
    token.reset();
    // S_FALSE is a success code, so callers must compare with S_OK to notice the end; SUCCEEDED
    // would accept it with a null token.
    return mediacore::S_FALSE;
  }
  token = tokens_[next_++];
  return mediacore::S_OK;
}

HRESULT EnumTokens::GetCount(unsigned long& count) const {
  // The count covers the whole enumeration, however many tokens Next has already handed out.
  count = static_cast<unsigned long>(tokens_.size());
  return mediacore::S_OK;
}

HRESULT TokenCategory::Open(const char16_t* categoryId, bool create,
                            std::shared_ptr<TokenCategory>& category) {
  category.reset();
  if (categoryId == nullptr) return mediacore::E_POINTER;
  std::u16string id = categoryId;
  if (IsUserCategory(id)) {
    // Without `create`, a user category opens even if its folder does not exist; it then
    // enumerates as empty.
    if (create && !MakeUserCategoryFolder(id)) return mediacore::E_FAIL;
  } else if (!IsKnownMachineCategory(id)) {
    return SPERR_NOT_FOUND;
  }
  category.reset(new TokenCategory(id));
  return mediacore::S_OK;
}

HRESULT TokenCategory::EnumTokens(const char16_t* required, const char16_t* optional,
                                  std::shared_ptr<speech::EnumTokens>& tokens) const {
  bool writable = IsUserCategory(id_);
  std::vector<std::shared_ptr<ObjectToken>> matches;
  for (TokenData& data : ReadCategory(id_)) {
    auto token = std::make_shared<ObjectToken>(std::move(data), writable);
    if (token->MatchesAttributes(required)) matches.push_back(token);
  }
  // Tokens meeting more optional conditions come first. The sort is stable, so ties keep the order
  // in which the category was read, and a null `optional`, which scores every token 0, changes
  // nothing.
  std::stable_sort(matches.begin(), matches.end(), [optional](const auto& a, const auto& b) {
    return a->CountMatchingAttributes(optional) > b->CountMatchingAttributes(optional);
  });
  // The qualifier is needed because a plain EnumTokens inside this class names the method.
  tokens = std::make_shared<speech::EnumTokens>(std::move(matches));
  return mediacore::S_OK;
}

HRESULT TokenCategory::GetDefaultToken(std::shared_ptr<ObjectToken>& token) const {
  std::shared_ptr<speech::EnumTokens> all;
  HRESULT hr = EnumTokens(nullptr, nullptr, all);
  if (mediacore::FAILED(hr)) return hr;
  // The default is simply the first token in reading order, so a source decides it by what it
  // returns first. An empty category makes Next return S_FALSE, which is reported as not found.
  return all->Next(token) == mediacore::S_OK ? mediacore::S_OK : SPERR_NOT_FOUND;
}

HRESULT OpenToken(const char16_t* tokenId, bool create, std::shared_ptr<ObjectToken>& token) {
  token.reset();
  if (tokenId == nullptr) return mediacore::E_POINTER;
  std::u16string category, key;
  if (!SplitTokenId(tokenId, category, key)) return mediacore::E_INVALIDARG;
  if (!IsUserCategory(category)) {
    // Machine tokens have no file to open directly, so the whole category is read and searched.
    // `create` has no effect on them.
    for (TokenData& data : ReadCategory(category)) {
      if (data.id == tokenId) token = std::make_shared<ObjectToken>(std::move(data), false);
    }
    return token ? mediacore::S_OK : SPERR_NOT_FOUND;
  }
  if (!IsSafeKeyName(key)) return mediacore::E_INVALIDARG;
  TokenData data;
  data.id = tokenId;
  // When there is no file, `data` keeps just the id, and with `create` that empty token is written
  // out at the end.
  bool exists = ReadTokenFile(TokenFilePath(category, key), data);
  if (!exists && !create) return SPERR_NOT_FOUND;
  token = std::make_shared<ObjectToken>(std::move(data), true);
  return exists ? mediacore::S_OK : token->Persist();
}

void RegisterTokenSourceUnlessSet(const char16_t* categoryId, TokenSource source) {
  if (categoryId == nullptr) return;
  // The first registration wins here, whereas RegisterTokenSource replaces an earlier source of
  // the same category.
  for (const SourceEntry& entry : tokenSources) {
    if (entry.source != nullptr && entry.categoryId == categoryId) return;
  }
  RegisterTokenSource(categoryId, source);
}

void RegisterTokenSource(const char16_t* categoryId, TokenSource source) {
  if (categoryId == nullptr) return;
  for (SourceEntry& entry : tokenSources) {
    // Slots fill from the front, so as long as no null source is registered, a category's own slot
    // is reached before a free one and is overwritten. When all slots belong to other categories,
    // the call changes nothing.
    if (entry.source == nullptr || entry.categoryId == categoryId) {
      entry = SourceEntry{categoryId, source};
      return;
    }
  }
}

std::vector<TokenData> FolderRecognizerTokens(const std::string& folder) {
  std::vector<TokenData> tokens;
  if (folder.empty()) return tokens;
  for (const std::string& name : ListFiles(folder, kDescriptorSuffix)) {
    tokens.push_back(ReadDescriptor(folder, name));
  }
  // Tokens with "Default=yes" move to the front, where GetDefaultToken would pick them up; within
  // both groups the file name order is kept.
  std::stable_partition(tokens.begin(), tokens.end(), [](const TokenData& token) {
    auto found = token.values.find(u"Default");
    return found != token.values.end() && Lower(found->second) == u"yes";
  });
  return tokens;
}

void SetUserTokenFolderName(const char* name) {
  // The string must stay valid for as long as paths are built from it. Paths are computed on each
  // call, so a change also redirects tokens that are already open. Null or empty keeps the current
  // name.
  if (name != nullptr && name[0] != '\0') userFolderName = name;
}

std::string UserTokenFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative XDG_DATA_HOME is ignored, as it would make the location depend on the working
  // directory.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // The account's entry in the user database stands in when HOME is unset or relative.
    if (home == nullptr || home[0] != '/') {
      const passwd* user = getpwuid(getuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return {};  // never fall back to a shared folder
    base = std::string(home) + "/.local/share";
  }
  return base + "/" + userFolderName;
}

}  // namespace speech
