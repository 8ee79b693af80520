#pragma once
// Capture devices for a test: virtual microphones from a configuration text,
// with the sound server out of reach so that only they are listed.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "mediacore/platform/files.h"

namespace capture_test {

// A file of this test process in the private temporary directory; ctest runs
// the cases of one program as parallel processes, so names carry the pid.
inline std::string TempPath(const std::string& name) {
  char16_t dir[mediacore::kMaxPath];
  const std::string unique = std::to_string(getpid()) + "_" + name;
  if (!mediacore::GetTempDirectory(dir)) return unique;
  return mediacore::ToUtf8(dir) + unique;
}

// The recorded files carry the messages locale's language: fix it so that
// the ambient locale (C in containers) does not decide whether a build works.
inline void UseFixedLocale() {
  setenv("LC_MESSAGES", "en_US.UTF-8", 1);
  unsetenv("LC_ALL");
}

// Lists exactly the devices of `config` (the virtual-microphone format).
inline void UseVirtualDevices(const std::string& config) {
  UseFixedLocale();
  const std::string path = TempPath("capture_test_mics.conf");
  std::ofstream(path) << config;
  setenv("AURALIS_VIRTUAL_MICS", path.c_str(), 1);
  unsetenv("AURALIS_VIRTUAL_MIC");
  setenv("PULSE_SERVER", "unix:/nonexistent/capture-test-socket", 1);
}

}  // namespace capture_test
