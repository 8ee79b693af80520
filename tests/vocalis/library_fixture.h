#pragma once
// Each test gets working files and language data of its own, so tests can
// run side by side; the library's state is reset after each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "mediacore/platform/wave_format.h"
#include "model_files.h"
#include "vocalis.h"

namespace vocalis_test {

// A voice file of a controlled catalogue: its name and its text.
struct VoiceFile {
  const char* fileName;
  const char* text;
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFixtureEnvironment();
    char pattern[] = "/tmp/vocalis-test.XXXXXX";
    root_ = mkdtemp(pattern);
    // Working files live under XDG_RUNTIME_DIR; keep the sound server where it was.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime && !std::getenv("PULSE_RUNTIME_PATH")) {
      setenv("PULSE_RUNTIME_PATH", (std::string(runtime) + "/pulse").c_str(), 1);
    }
    std::filesystem::create_directories(root_ / "run");
    setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
    std::filesystem::create_directories(AudioFolder());
    dataFolder_ = mediacore::FromUtf8((root_ / "data").string() + "/");
  }

  void TearDown() override {
    ttsReset();
    unsetenv("VOCALIS_VOICES");
    std::error_code error;
    std::filesystem::remove_all(root_, error);
  }

  std::filesystem::path AudioFolder() const { return root_ / "data/langs/en_US/audio"; }
  const char16_t* DataFolder() const { return dataFolder_.c_str(); }
  std::filesystem::path Root() const { return root_; }

  // Replaces the installed voices by these voice files, taken in name order.
  void UseVoices(const std::vector<VoiceFile>& voices) {
    std::filesystem::path folder = root_ / "voices";
    std::filesystem::create_directories(folder);
    for (const VoiceFile& voice : voices) std::ofstream(folder / voice.fileName) << voice.text;
    setenv("VOCALIS_VOICES", folder.c_str(), 1);
  }

  // A prepared model (or phoneme recording) "<name>.pro" in the audio folder.
  void WriteModel(const std::string& name, const std::u16string& description, uint32_t durationMs) {
    WriteModelFile(AudioFolder() / (name + ".pro"), description, durationMs);
  }

 private:
  std::filesystem::path root_;
  std::u16string dataFolder_;
};

}  // namespace vocalis_test
