#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <string_view>

#include "round.h"
#include "speech/voice/phone_set.h"
#include "vocalis.h"

namespace trainer {
namespace {

// Stops are split in the timeline: the closure keeps the phone's identifier
// and the release takes one of 50..57, in this order of closures.
constexpr uint16_t kReleaseOf[] = {37, 17, 18, 29, 19, 41, 25, 30};  // p b ch jh d t g k
constexpr uint16_t kFirstRelease = 50;

bool IsClosure(uint16_t id) {
  for (uint16_t closure : kReleaseOf)
    if (closure == id) return true;
  return false;
}

// "g-" for a closure, "g" for its release, "_" for silence.
std::string Symbol(uint32_t entry) {
  const auto id = static_cast<uint16_t>(entry & 0xFFFF);
  if (id >= kFirstRelease && id < kFirstRelease + std::size(kReleaseOf))
    return std::string(speech::PhoneSymbol(kReleaseOf[id - kFirstRelease]));
  const std::string_view symbol = speech::PhoneSymbol(id);
  if (symbol.empty()) return "?";
  return IsClosure(id) ? std::string(symbol) + "-" : std::string(symbol);
}

// Walks the play window a millisecond at a time; an entry begins where the
// answer changes or where the previous entry's duration has run out, so two
// equal phonemes in a row are still told apart.
void PrintTimeline() {
  const int32_t duration = ttsGetMediaDuration();
  std::printf("  timeline (ms from the window start):");
  uint32_t current = 0;
  int32_t start = 0;
  for (int32_t t = 0; t < duration; ++t) {
    const uint32_t entry = ttsGetPhonemeFromMediaPosition(t);
    const int32_t length = static_cast<int32_t>(current >> 16);
    if (t == 0 || entry != current || t - start >= length) {
      std::printf(" %s@%d", Symbol(entry).c_str(), t);
      current = entry;
      start = t;
    }
  }
  std::printf("\n");
}

}  // namespace

bool PlayModelRound(const RoundOptions& options) {
  TextBuffer folder{};
  options.dataFolder.u16string().copy(folder, 259);
  if (ttsInit(folder) != 1) {
    std::printf("vocalis: ttsInit failed (no usable voice or data folder %s)\n",
                options.dataFolder.c_str());
    return false;
  }
  TextBuffer voice{};
  ttsGetVoice(voice);
  TextBuffer prompt{};
  options.prompt.copy(prompt, 259);
  if (ttsRecord(prompt) != 1) {
    std::printf("vocalis: ttsRecord(\"%s\") failed\n", Utf8(prompt).c_str());
    return false;
  }
  std::printf("model \"%s\" by %s: play window %d ms\n", Utf8(prompt).c_str(), Utf8(voice).c_str(),
              ttsGetMediaDuration());
  PrintTimeline();
  const auto started = std::chrono::steady_clock::now();
  ttsPlay();
  const bool finished = WaitWhileRunning(ttsGetMediaState, ttsGetMediaDuration() + 3000);
  const auto playedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("  played in %lld ms, state %d%s\n", static_cast<long long>(playedMs.count()),
              ttsGetMediaState(), finished ? "" : " (still running at the limit)");
  TextBuffer image{};
  if (ttsGetWaveformImageFileName(image) == 1) KeepPicture(image, options.outFolder, "model.png");
  return true;
}

}  // namespace trainer
