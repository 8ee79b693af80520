#pragma once
// The system default locale and its RFC 1766 language tag.
#include <string>

#include "mediacore/platform/result.h"

namespace mediacore {

// A locale as the environment names it ("en_US.UTF-8", "de_DE@euro", "C").
struct LocaleId {
  std::string name;
};

// The default locale of messages: the first non-empty of LC_ALL, LC_MESSAGES, LANG
// (empty when none is set). Reads the environment; call from one thread at a time
// with respect to setenv.
LocaleId GetSystemDefaultLCID();

// "en_US.UTF-8" -> u"en-US", "fr" -> u"fr". A locale without a language tag
// ("C", "POSIX", empty, malformed) gives E_FAIL and leaves `tag` untouched.
HRESULT GetRfc1766FromLcid(const LocaleId& locale, std::u16string& tag);

}  // namespace mediacore
