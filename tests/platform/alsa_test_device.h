#pragma once
// An ALSA configuration of a test's own and no sound server, so that the
// ALSA backend is the one in use: the default PCM captures from a raw file
// (16-bit mono at whatever rate it is opened with; then silence) and plays
// into another, through ALSA's own file and null plugins. A second capture
// PCM, "microphone", is listed by name.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/codec/scoped_environment.h"

namespace test_support {

class AlsaTestDevice {
 public:
  explicit AlsaTestDevice(const std::vector<uint8_t>& captured = {}) : dir_(MakeDirectory()) {
    std::ofstream(dir_ / "in.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(captured.data()),
               static_cast<std::streamsize>(captured.size()));
    std::ofstream(dir_ / "asound.conf") << Configuration();
    env_.Set("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str());
    env_.Set("PULSE_SERVER", ("unix:" + (dir_ / "no-server").string()).c_str());
  }
  ~AlsaTestDevice() {
    std::error_code error;
    std::filesystem::remove_all(dir_, error);
  }

  // Everything played so far.
  std::vector<uint8_t> Played() const {
    std::ifstream in(dir_ / "out.raw", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string Configuration() const {
    const std::string in = (dir_ / "in.raw").string();
    const std::string out = (dir_ / "out.raw").string();
    return "pcm.!default {\n"
           "  type asym\n"
           "  playback.pcm \"speaker\"\n"
           "  capture.pcm \"device_in\"\n"
           "  hint.description \"Test device\"\n"
           "}\n"
           "pcm.speaker { type file slave.pcm \"nothing\" file \"" +
           out +
           "\" format \"raw\" }\n"
           "pcm.device_in { type file slave.pcm \"nothing\" file \"/dev/null\" infile \"" +
           in +
           "\" format \"raw\" }\n"
           "pcm.microphone { type file slave.pcm \"nothing\" file \"/dev/null\" infile \"" +
           in +
           "\" format \"raw\" hint { show on description \"Test microphone\" } }\n"
           "pcm.nothing { type null }\n";
  }
  static std::filesystem::path MakeDirectory() {
    char pattern[] = "/tmp/engine-alsa.XXXXXX";
    return mkdtemp(pattern) ? pattern : "/nonexistent";
  }
  std::filesystem::path dir_;
  ScopedEnvironment env_;
};

}  // namespace test_support
