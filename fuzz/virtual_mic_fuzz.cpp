// The virtual-microphone configuration.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "mediacore/platform/capture/virtual_mic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mediacore::ParseVirtualMicConfig(std::string(fuzz::Text(data, size)), 1.0);
  return 0;
}
