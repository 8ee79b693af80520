#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "speech/voice/phone_set.h"
#include "terminal.h"
#include "trainer.h"
#include "vocalis.h"

namespace trainer {
namespace {

// "g-" for a closure, "g" for its release, "_" for silence.
std::string Symbol(uint32_t entry) {
  const auto id = static_cast<uint16_t>(entry & 0xFFFF);
  if (const std::optional<uint16_t> phone = speech::PhoneOfRelease(id))
    return std::string(speech::PhoneSymbol(*phone));
  const std::string_view symbol = speech::PhoneSymbol(id);
  if (symbol.empty()) return "?";
  return speech::ReleaseOf(id) ? std::string(symbol) + "-" : std::string(symbol);
}

// Walks the play window a millisecond at a time; an entry begins where the
// answer changes or where the previous entry's duration has run out, so two
// equal phonemes in a row are still told apart.
std::vector<Phone> ReadTimeline() {
  const int32_t duration = ttsGetMediaDuration();
  std::vector<Phone> timeline;
  uint32_t current = 0;
  int32_t start = 0;
  for (int32_t t = 0; t < duration; ++t) {
    const uint32_t entry = ttsGetPhonemeFromMediaPosition(t);
    const int32_t length = static_cast<int32_t>(current >> 16);
    if (t == 0 || entry != current || t - start >= length) {
      if (!timeline.empty()) timeline.back().durationMs = t - timeline.back().startMs;
      timeline.push_back({Symbol(entry), t, 0});
      current = entry;
      start = t;
    }
  }
  if (!timeline.empty()) timeline.back().durationMs = duration - timeline.back().startMs;
  return timeline;
}

std::string Cause(const char* fallback) {
  const std::string said = DiagnosticSince("VOCALIS_LOG");
  return said.empty() ? fallback : said;
}

}  // namespace

void StartVoice(const Options& options) {
  TextBuffer folder{};
  ToBuffer(options.dataFolder.string(), folder);
  if (ttsInit(folder) != 1)
    throw Failure(Exit::Voice, "vocalis: ttsInit failed: " + Cause("no usable voice"));
}

ModelResult MakeModel(const std::string& prompt, const Options& options,
                      const std::string& pictureName) {
  TextBuffer text{};
  ToBuffer(prompt, text);
  if (ttsRecord(text) != 1)
    throw Failure(Exit::Voice, "vocalis: the model of \"" + prompt +
                                   "\" could not be made: " + Cause("the voice failed"));
  ModelResult model;
  model.durationMs = ttsGetMediaDuration();
  model.timeline = ReadTimeline();
  TextBuffer image{};
  if (ttsGetWaveformImageFileName(image) == 1)
    model.picture = KeepPicture(image, options.outFolder, pictureName);
  return model;
}

void PlayModel() {
  ttsPlay();
  WaitWhileRunning(ttsGetMediaState, ttsGetMediaDuration() + 3000);
}

void StepThroughModel(const ModelResult& model) {
  std::printf("step: n next, p previous, r replay the word, q quit\n");
  KeyReader keys;
  for (;;) {
    const int key = keys.Wait();
    if (key == 'q' || key == KeyReader::kEnd) break;
    if (key == 'n' || key == ' ') ttsNext();
    if (key == 'p') ttsPrevious();
    if (key == 'r') {
      ttsStop();
      PlayModel();
      continue;
    }
    if (key != 'n' && key != ' ' && key != 'p') continue;
    const int32_t at = ttsGetMediaPosition();
    for (const Phone& phone : model.timeline) {
      if (at >= phone.startMs && at < phone.startMs + phone.durationMs) {
        std::printf("  %-3s at %4d ms, %3d ms\n", phone.symbol.c_str(), phone.startMs,
                    phone.durationMs);
        break;
      }
    }
  }
}

}  // namespace trainer
