#pragma once
// Model files for fixtures: a quiet tone at 16 kHz as a prepared model (or
// phoneme recording) with the "Description" given.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "mediacore/platform/wave_format.h"
#include "vocalis/model/prepared_model.h"

namespace vocalis_test {

// The model files carry the messages locale's language; the installed voices
// are used unless a test names its own.
inline void SetFixtureEnvironment() {
  setenv("LC_MESSAGES", "en_US.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("VOCALIS_VOICES");
}

inline std::vector<uint8_t> Tone(uint32_t durationMs) {
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < durationMs * 16; ++i) {
    auto sample = static_cast<int16_t>(3000 * std::sin(i * 2 * 3.14159265 * 220 / 16000));
    bytes.push_back(static_cast<uint8_t>(sample & 0xFF));
    bytes.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
  }
  return bytes;
}

inline void WriteModelFile(const std::filesystem::path& path, const std::u16string& description,
                           uint32_t durationMs) {
  std::u16string target = mediacore::FromUtf8(path.string());
  ASSERT_EQ(vocalis::WritePreparedModel(target.c_str(), mediacore::MakePcmWaveFormat(16000, 1, 16),
                                        Tone(durationMs), description),
            0)
      << path;
}

}  // namespace vocalis_test
