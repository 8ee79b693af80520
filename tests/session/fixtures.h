#pragma once
// Small generated media files for the graph and transport tests.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"

namespace fixtures {

// A per-test directory under the build tree, removed by nobody (small files).
std::string Directory();
// 16-bit PCM tone, `channels` interleaved, `ms` long.
std::vector<uint8_t> Tone(uint32_t rate, uint16_t channels, uint32_t ms);
// Writes a WAV / ASF file and returns its UTF-16 path.
std::u16string WriteWav(const std::string& name, uint32_t rate, uint16_t channels, uint32_t ms);
std::u16string WriteAsf(const std::string& name, uint32_t rate, uint16_t channels, uint32_t ms);

// True when a sound server with an output answers (the suite runs under a
// private daemon started by scripts/with-pulse).
bool SoundServerReachable();

// Points libpulse at a socket nobody listens on for the scope, so that the
// graph sees a machine without audio output.
class NoSoundServer {
 public:
  NoSoundServer();
  ~NoSoundServer();

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace fixtures
