#include "mediacore/platform/locale.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace mediacore;

namespace {

// The system's configured locale is read when no variable names a language;
// the files here stand in for /etc/locale.conf and /etc/default/locale.
TEST(Locale, SystemFilesThenUsEnglishWhenNoVariableNamesALanguage) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("locale_test_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string conf = (folder / "locale.conf").string();
  const std::string debian = (folder / "default-locale").string();
  const std::string missing = (folder / "missing").string();
  struct Case {
    const char* name;
    const char* lang;      // the LANG variable, null: unset
    const char* confText;  // null: no such file
    const char* debianText;
    const char* expected;
  };
  const Case cases[] = {
      {"variable wins", "de_DE.UTF-8", "LANG=fr_FR.UTF-8\n", nullptr, "de_DE.UTF-8"},
      {"C.UTF-8 passed over", "C.UTF-8", "LANG=fr_FR.UTF-8\n", nullptr, "fr_FR.UTF-8"},
      {"quoted, after a comment", nullptr, nullptr, "#  File generated\nLANG=\"pt_BR.UTF-8\"\n",
       "pt_BR.UTF-8"},
      {"messages before lang", nullptr, "LANG=fr_FR\nLC_MESSAGES=it_IT\n", nullptr, "it_IT"},
      {"file naming no language skipped", nullptr, "LANG=C.UTF-8\n", "LANG=nl_NL\n", "nl_NL"},
      {"prefix of a key is not the key", nullptr, "XLANG=fr_FR\nLANGUAGE=fr\n", nullptr, "en_US"},
      {"nothing anywhere", nullptr, nullptr, nullptr, "en_US"},
      {"only C anywhere", "POSIX", "LANG=C\n", "LC_ALL=C.UTF-8\n", "en_US"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(conf);
    std::filesystem::remove(debian);
    if (c.confText) std::ofstream(conf) << c.confText;
    if (c.debianText) std::ofstream(debian) << c.debianText;
    const char* values[] = {nullptr, "", c.lang};
    const char* files[] = {missing.c_str(), conf.c_str(), debian.c_str()};
    EXPECT_EQ(ChooseLocale(values, files).name, c.expected) << c.name;
  }
  std::filesystem::remove_all(folder);
}

TEST(Locale, TheUsersLocaleAlwaysNamesALanguage) {
  std::u16string tag;
  EXPECT_EQ(GetRfc1766FromLcid(GetSystemDefaultLCID(), tag), S_OK);
  EXPECT_FALSE(tag.empty());
}

}  // namespace
