// A voice file of the voice folder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "speech/voice/voice_tokens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  speech::ParseVoiceFile(u"Voices\\Tokens\\fuzz", std::string(fuzz::Text(data, size)));
  return 0;
}
