#pragma once
// The synthesiser behind every voice. It keeps process-wide state and is not
// re-entrant, so all access goes through these functions, which serialise it;
// each voice synthesises from its own worker thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "mediacore/platform/result.h"

namespace speech {

using mediacore::HRESULT;

struct EngineVoice {
  std::string identifier;  // what EngineSettings::voice takes, e.g. "gmw/en-US"
  std::string name;
  int gender = 0;                      // 1 male, 2 female, 0 unknown
  std::vector<std::string> languages;  // main language first, e.g. "en-us", "en"
};

struct EngineSettings {
  std::string voice;
  int wordsPerMinute = 175;
  int volume = 100;  // 0..100
};

// What a synthesis reports, positions in samples from the start of the text.
struct EngineEvent {
  enum Kind { Word, Phoneme } kind = Word;
  uint64_t sample = 0;
  int textPosition = 0;  // Word: 0-based character position in the input
  int length = 0;        // Word: characters
  std::string phoneme;   // Phoneme: the synthesiser's name for it
};

class EngineSink {
 public:
  virtual ~EngineSink() = default;
  // 16-bit mono samples at EngineSampleRate(); false stops the synthesis.
  virtual bool OnAudio(const int16_t* samples, size_t count) = 0;
  virtual void OnEvent(const EngineEvent& event) = 0;
};

inline constexpr int kEngineMinimumRate = 80;  // words per minute
inline constexpr int kEngineNormalRate = 175;
inline constexpr int kEngineMaximumRate = 450;  // event positions are wrong above it

// Output sample rate; 0 when the synthesiser cannot start (no data installed).
int EngineSampleRate();
std::vector<EngineVoice> ListEngineVoices();
// Whether the synthesiser can take this voice.
bool EngineHasVoice(const std::string& identifier);
// Speaks UTF-8 text in which [[...]] holds the synthesiser's own phoneme
// names; no other markup is interpreted, and what the voice cannot read is
// spoken as a space (ReadableByVoice). Blocks until done or stopped by the
// sink. E_FAIL when the synthesiser or the voice is unavailable.
HRESULT EngineSpeak(const std::string& text, const EngineSettings& settings, EngineSink& sink);

}  // namespace speech
