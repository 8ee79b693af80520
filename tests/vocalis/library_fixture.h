#pragma once
// Each test gets working files and language data of its own, so tests can
// run side by side; the library's state is reset after each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "mediacore/platform/wave_format.h"
#include "vocalis.h"
#include "vocalis/model/prepared_model.h"

namespace vocalis_test {

// A voice file of a controlled catalogue: its name and its text.
struct VoiceFile {
  const char* fileName;
  const char* text;
};

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model files carry the messages locale's language.
    setenv("LC_MESSAGES", "en_US.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("VOCALIS_VOICES");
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

  // A prepared model (or phoneme recording) "<name>.pro" in the audio
  // folder: a quiet tone of `durationMs` at 16 kHz, `description` as given.
  static std::vector<uint8_t> Tone(uint32_t durationMs) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < durationMs * 16; ++i) {
      auto sample = static_cast<int16_t>(3000 * std::sin(i * 2 * 3.14159265 * 220 / 16000));
      bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
      bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
    }
    return bytes;
  }

  void WriteModel(const std::string& name, const std::u16string& description, uint32_t durationMs) {
    std::u16string path = mediacore::FromUtf8((AudioFolder() / (name + ".pro")).string());
    ASSERT_EQ(vocalis::WritePreparedModel(path.c_str(), mediacore::MakePcmWaveFormat(16000, 1, 16),
                                          Tone(durationMs), description),
              0)
        << name;
  }

 private:
  std::filesystem::path root_;
  std::u16string dataFolder_;
};

}  // namespace vocalis_test
