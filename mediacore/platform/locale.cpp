#include "mediacore/platform/locale.h"

#include <cstdlib>
#include <string_view>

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
  return name.substr(0, name.find_first_of(".@"));
}

}  // namespace

LocaleId GetSystemDefaultLCID() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return LocaleId{value};
  }
  return LocaleId{};
}

HRESULT GetRfc1766FromLcid(const LocaleId& locale, std::u16string& tag) {
  std::string_view core = LanguageAndTerritory(locale.name);
  std::string_view language = core.substr(0, core.find('_'));
  std::string_view territory;
  if (language.size() < core.size()) territory = core.substr(language.size() + 1);
  // "C" and "POSIX" fail here: a language is two or three lower-case letters.
  if (language.size() < 2 || language.size() > 3 || !AllLower(language)) return E_FAIL;
  bool territoryOk = territory.empty() || (territory.size() == 2 && AllUpper(territory)) ||
                     (territory.size() == 3 && AllDigits(territory));
  if (!territoryOk) return E_FAIL;
  std::u16string result(language.begin(), language.end());
  if (!territory.empty()) {
    result += u'-';
    result.append(territory.begin(), territory.end());
  }
  tag = std::move(result);
  return S_OK;
}

}  // namespace mediacore
