#pragma once
// Small generated media files for the graph and transport tests.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mediacore/platform/text.h"
#include "tests/codec/scoped_environment.h"

namespace fixtures {

// A per-test directory under the build tree, removed by nobody (small files).
std::string Directory();
// 16-bit PCM tone, `channels` interleaved, `ms` long.
std::vector<uint8_t> Tone(uint32_t rate, uint16_t channels, uint32_t ms);
// Writes a WAV / ASF file and returns its UTF-16 path.
std::u16string WriteWav(const std::string& name, uint32_t rate, uint16_t channels, uint32_t ms);
std::u16string WriteAsf(const std::string& name, uint32_t rate, uint16_t channels, uint32_t ms);

// True when the private daemon that scripts/with-pulse starts (found through
// PULSE_RUNTIME_PATH) answers and has an output; from then on PULSE_SERVER
// names it, so the PulseAudio cases never reach any other server.
bool SoundServerReachable();

// Points libpulse at a socket nobody listens on for the scope, so that the
// graph sees a machine without audio output.
class NoSoundServer : public test_support::ScopedEnvironment {
 public:
  NoSoundServer();
};

}  // namespace fixtures
