#pragma once
// The user's locale, read in one place for the whole engine: the language
// tag of the media files and the language of the user interface both come
// from here.
#include <span>
#include <string>
#include <string_view>

#include "mediacore/platform/result.h"

namespace mediacore {

// A locale as the environment names it ("en_US.UTF-8", "de_DE@euro", "C").
struct LocaleId {
  std::string name;
};

// language[_territory] of a locale name, without codeset and modifier.
struct LocaleParts {
  std::string_view language;
  std::string_view territory;
};

// The locale variables, in the order they are read.
inline constexpr const char* kLocaleVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
// Where the system keeps its configured locale, in the order they are read.
inline constexpr const char* kSystemLocaleFiles[] = {"/etc/locale.conf", "/etc/default/locale"};
// The conventions of the C locale are those of US English.
inline constexpr const char* kFallbackLocale = "en_US";

// The first of `values` (one per kLocaleVariables entry, null or empty when
// unset) that names a language; else the first line LC_ALL=, LC_MESSAGES= or
// LANG= (in that order, value optionally quoted) naming one in the first of
// `files` that has such a line; else kFallbackLocale. "C", "POSIX" and
// "C.UTF-8" name no language and are passed over.
LocaleId ChooseLocale(std::span<const char* const> values, std::span<const char* const> files);

// ChooseLocale of the environment and kSystemLocaleFiles: always names a
// language. Reads the environment; call from one thread at a time with
// respect to setenv.
LocaleId GetSystemDefaultLCID();

// Language and territory of a locale that names a language; false (parts
// left empty) for "C", "POSIX", empty or malformed names.
bool SplitLocale(const LocaleId& locale, LocaleParts& parts);

// "en_US.UTF-8" -> u"en-US", "fr" -> u"fr". A locale without a language tag
// ("C", "POSIX", empty, malformed) gives E_FAIL and leaves `tag` untouched.
HRESULT GetRfc1766FromLcid(const LocaleId& locale, std::u16string& tag);

}  // namespace mediacore
