/*
 * Picks the user's locale and turns it into a language tag. Candidates from the environment come
 * first, then those from the system's configuration files, then a fixed fallback. SplitLocale is
 * the single test of whether a name denotes a language, used both to filter candidates and to
 * build the tag. The chosen name keeps its codeset and modifier; they are dropped only when it is
 * split.
 */
#include "mediacore/platform/locale.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

namespace mediacore {
namespace {

bool AllLower(std::string_view s) {
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}
bool AllUpper(std::string_view s) {
  for (char c : s)
    if (c < 'A' || c > 'Z') return false;
  return true;
}
bool AllDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// language[_territory][.codeset][@modifier]; the codeset and modifier do not
// belong in the tag.
std::string_view LanguageAndTerritory(std::string_view name) {
  // With neither mark present the search gives npos and the whole name is kept; "de_DE@euro"
  // becomes "de_DE".
  return name.substr(0, name.find_first_of(".@"));
}

bool NamesLanguage(std::string_view name) {
  LocaleParts parts;
  return SplitLocale(LocaleId{std::string(name)}, parts);
}

std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The value of `key=` in a file of KEY=value lines ('#' comments), if any.
std::optional<std::string> ValueIn(const std::string& text, std::string_view key) {
  std::string_view rest(text);
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    // The extra 1 skips the newline; the min covers a last line that has none.
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Requiring '=' right after the key keeps LANG from matching a LANGUAGE= line, and the size
    // check keeps that index in range.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return std::string(Unquoted(line.substr(key.size() + 1)));
    }
  }
  return std::nullopt;
}

std::optional<LocaleId> FromSystemFile(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* key : kLocaleVariables) {
    std::optional<std::string> value = ValueIn(text, key);
    // A value such as "C" does not end the search; the next key is tried.
    if (value && NamesLanguage(*value)) return LocaleId{*value};
  }
  return std::nullopt;
}

}  // namespace

bool SplitLocale(const LocaleId& locale, LocaleParts& parts) {
  // The views set below point into locale.name, so parts must not outlive the locale or a change
  // to its name.
  parts = {};
  std::string_view core = LanguageAndTerritory(locale.name);
  std::string_view language = core.substr(0, core.find('_'));
  std::string_view territory;
  if (language.size() < core.size()) territory = core.substr(language.size() + 1);
  // "C" and "POSIX" fail here: a language is two or three lower-case letters.
  if (language.size() < 2 || language.size() > 3 || !AllLower(language)) return false;
  // Either two capitals or three digits: "en_US" and "es_419" pass, "en_us" does not.
  bool territoryOk = territory.empty() || (territory.size() == 2 && AllUpper(territory)) ||
                     (territory.size() == 3 && AllDigits(territory));
  if (!territoryOk) return false;
  parts = {language, territory};
  return true;
}

LocaleId ChooseLocale(std::span<const char* const> values, std::span<const char* const> files) {
  for (const char* value : values) {
    if (value != nullptr && NamesLanguage(value)) return LocaleId{value};
  }
  for (const char* path : files) {
    if (std::optional<LocaleId> configured = FromSystemFile(path)) return *configured;
  }
  return LocaleId{kFallbackLocale};
}

LocaleId GetSystemDefaultLCID() {
  // Filled in the order of kLocaleVariables, which gives LC_ALL precedence; unset variables stay
  // null and ChooseLocale skips them.
  const char* values[std::size(kLocaleVariables)];
  for (size_t i = 0; i < std::size(kLocaleVariables); ++i) {
    values[i] = std::getenv(kLocaleVariables[i]);
  }
  return ChooseLocale(values, kSystemLocaleFiles);
}

HRESULT GetRfc1766FromLcid(const LocaleId& locale, std::u16string& tag) {
  LocaleParts parts;
  if (!SplitLocale(locale, parts)) return E_FAIL;
  std::u16string result(parts.language.begin(), parts.language.end());
  if (!parts.territory.empty()) {
    result += u'-';
    result.append(parts.territory.begin(), parts.territory.end());
  }
  // Assigned only after the split has succeeded, so a failure leaves the caller's tag as it was.
  tag = std::move(result);
  return S_OK;
}

}  // namespace mediacore
