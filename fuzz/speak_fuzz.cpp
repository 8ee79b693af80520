// Spoken text as a host passes it, through the markup to the synthesiser
// itself: the first byte picks a voice (scripts differ in what a voice reads),
// the rest are UTF-16 units. Each input speaks at most a few seconds. The
// Burmese voice is among them to show it stays refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "speech/voice/engine.h"
#include "speech/voice/markup.h"

namespace {

class BoundedSink : public speech::EngineSink {
 public:
  bool OnAudio(const int16_t*, size_t count) override {
    samples_ += count;
    return samples_ < 5 * static_cast<size_t>(speech::EngineSampleRate());
  }
  void OnEvent(const speech::EngineEvent&) override {}

 private:
  size_t samples_ = 0;
};

constexpr const char* kVoices[] = {"gmw/en-US", "gmw/en-GB-x-rp+f3", "dra/ta",
                                   "zle/ru",    "sit/cmn",           "sit/my"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::optional<std::string> input = speech::TranslateSpokenText(fuzz::Units({data + 1, size - 1}));
  if (!input) return 0;
  BoundedSink sink;
  speech::EngineSpeak(*input, {kVoices[data[0] % std::size(kVoices)], 450, 100}, sink);
  return 0;
}
