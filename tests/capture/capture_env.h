#pragma once
// Capture devices for a test: virtual microphones from a configuration text,
// with the sound server out of reach so that only they are listed.
#include <cstdlib>
#include <fstream>
#include <string>

#include "mediacore/platform/files.h"

namespace capture_test {

inline std::string TempPath(const char* name) {
  char16_t dir[mediacore::kMaxPath];
  if (!mediacore::GetTempDirectory(dir)) return name;
  return mediacore::ToUtf8(dir) + name;
}

// Lists exactly the devices of `config` (the virtual-microphone format).
inline void UseVirtualDevices(const std::string& config) {
  const std::string path = TempPath("capture_test_mics.conf");
  std::ofstream(path) << config;
  setenv("AURALIS_VIRTUAL_MICS", path.c_str(), 1);
  unsetenv("AURALIS_VIRTUAL_MIC");
  setenv("PULSE_SERVER", "unix:/nonexistent/capture-test-socket", 1);
}

}  // namespace capture_test
