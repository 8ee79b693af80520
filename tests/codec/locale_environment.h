#pragma once
// The locale variables for one scope, restored afterwards. The language tag of
// the files we write comes from the environment's locale, so any test that
// writes through the encoding profile pins it instead of taking the machine's.
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class LocaleEnvironment {
 public:
  // Null unsets a variable.
  LocaleEnvironment(const char* all, const char* messages, const char* lang) {
    Set("LC_ALL", all);
    Set("LC_MESSAGES", messages);
    Set("LANG", lang);
  }
  // The messages locale the profile tests expect (tag en-US), whatever the machine has.
  static LocaleEnvironment English() { return LocaleEnvironment(nullptr, "en_US.UTF-8", nullptr); }

  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;
  ~LocaleEnvironment() {
    for (auto& [name, value] : saved_) Put(name.c_str(), value ? value->c_str() : nullptr);
  }

 private:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Put(name, value);
  }
  static void Put(const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test_support
