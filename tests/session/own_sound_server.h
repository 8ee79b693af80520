#pragma once
// A PulseAudio daemon of a test's own (the shared test daemon must stay up
// for the others), named in PULSE_SERVER for the scope; Kill ends it.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/codec/scoped_environment.h"

namespace test_support {

class OwnSoundServer {
 public:
  // Under /tmp: a socket path must stay short.
  OwnSoundServer() : dir_(MakeDirectory()) {
    env_ = "XDG_RUNTIME_DIR='" + dir_ + "' PULSE_RUNTIME_PATH='" + dir_ +
           "/pulse' PULSE_STATE_PATH='" + dir_ + "/state' PULSE_SERVER= ";
    std::system((env_ +
                 "pulseaudio -D -n --exit-idle-time=-1 --use-pid-file=yes "
                 "--load=module-null-sink --load=module-native-protocol-unix "
                 "--log-target=file:'" +
                 dir_ + "/log' 2>/dev/null")
                    .c_str());
    server_.Set("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str());
  }
  ~OwnSoundServer() {
    Kill();
    std::filesystem::remove_all(dir_);
  }
  void Kill() { std::system((env_ + "pulseaudio --kill 2>/dev/null").c_str()); }
  // pactl on this server with `args` (quoted as for a shell); true on success.
  bool Pactl(const std::string& args) const {
    return std::system(
               ("PULSE_SERVER='unix:" + dir_ + "/pulse/native' pactl " + args + " >/dev/null 2>&1")
                   .c_str()) == 0;
  }

 private:
  static std::string MakeDirectory() {
    char pattern[] = "/tmp/engine-loss.XXXXXX";
    return mkdtemp(pattern) ? pattern : "/nonexistent";
  }
  std::string dir_;
  std::string env_;
  test_support::ScopedEnvironment server_;
};

}  // namespace test_support
