#pragma once
// Each test gets working files and language data of its own, so tests can
// run side by side; the library's state is reset after each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "mediacore/platform/text.h"
#include "vocalis.h"

namespace vocalis_test {

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model files carry the messages locale's language.
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    char pattern[] = "/tmp/vocalis-test.XXXXXX";
    root_ = mkdtemp(pattern);
    // Working files live under XDG_RUNTIME_DIR; keep the sound server where it was.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && !std::getenv("PULSE_RUNTIME_PATH")) {
      setenv("PULSE_RUNTIME_PATH", (std::string(runtime) + "/pulse").c_str(), 1);
    }
    std::filesystem::create_directories(root_ / "run");
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    std::filesystem::create_directories(AudioFolder());
    dataFolder_ = mediacore::FromUtf8((root_ / "data").string() + "/");
  }

  void TearDown() override {
    ttsReset();
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  std::filesystem::path AudioFolder() const { return root_ / "data/langs/en_US/audio"; }
  const char16_t* DataFolder() const { return dataFolder_.c_str(); }
  std::filesystem::path Root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::u16string dataFolder_;
};

}  // namespace vocalis_test
