#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "auralis.h"
#include "round.h"

namespace trainer {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls an export that answers 1 once; false at the limit.
template <typename Poll>
bool PollUntil(Poll poll, int32_t limitMs) {
  const auto start = Clock::now();
  while (!poll()) {
    if (MsSince(start) > limitMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The attempt comes from a WAV file through a virtual microphone; the
// variable must be set before asrInit enumerates the devices.
bool FeedVirtualMicrophone(const RoundOptions& options) {
  std::filesystem::path wav = options.takeWav;
  if (wav.empty()) {
    wav = options.outFolder / "take.wav";
    if (!MakeLearnerTake(options.prompt, wav)) {
      std::printf("take: could not speak the learner's attempt into %s\n", wav.c_str());
      return false;
    }
  }
  setenv("AURALIS_VIRTUAL_MIC", wav.c_str(), 1);
  std::printf("take: virtual microphone fed with %s\n", wav.c_str());
  return true;
}

// A microphone when there is one (asrInit fails without a capture device),
// else, or when asked, the virtual one.
bool InitRecognition(const RoundOptions& options) {
  TextBuffer folder{};
  options.dataFolder.u16string().copy(folder, 259);
  if (options.microphone != Microphone::Virtual) {
    if (asrInit(folder) == 1) {
      std::printf("take: from the microphone; say \"%s\" now\n",
                  Utf8(options.prompt.c_str()).c_str());
      return true;
    }
    if (options.microphone == Microphone::Real) {
      std::printf("auralis: asrInit failed (no recognizer for the language, or no microphone)\n");
      return false;
    }
    asrReset();
  }
  if (!FeedVirtualMicrophone(options)) return false;
  if (asrInit(folder) != 1) {
    std::printf("auralis: asrInit failed (no recognizer for the language)\n");
    return false;
  }
  return true;
}

bool RecordTake(const RoundOptions& options) {
  TextBuffer prompt{};
  options.prompt.copy(prompt, 259);
  const auto start = Clock::now();
  asrRecord(prompt);
  const bool ended = PollUntil([] { return asrGetEndpointerState() == 1; }, options.maxTakeMs);
  if (ended) {
    std::printf("  end of the utterance detected after %lld ms\n",
                static_cast<long long>(MsSince(start)));
  } else {
    std::printf("  no end of the utterance within %d ms; stopping\n", options.maxTakeMs);
  }
  return asrStop() == 1;
}

void PrintResult() {
  TextBuffer text{};
  int16_t score = 0;
  int32_t match = 0;
  if (!PollUntil([&] { return asrGetResult(text, &score, &match) == 1; }, 15000)) {
    std::printf("  no recognition result\n");
    return;
  }
  std::printf("  recognised \"%s\", match %d, score %d\n", Utf8(text).c_str(), match, score);
}

}  // namespace

bool PlayTakeRound(const RoundOptions& options) {
  if (!InitRecognition(options)) return false;
  asrSetDifficulty(options.difficulty);
  if (!RecordTake(options)) {
    std::printf("  asrStop failed\n");
    return false;
  }
  std::printf("  speech window %d ms\n", asrGetMediaDuration());
  PrintResult();
  TextBuffer image{};
  if (asrGetWaveformImageFileName(image) == 1) KeepPicture(image, options.outFolder, "take.png");
  const auto start = Clock::now();
  asrPlay();
  const bool finished = WaitWhileRunning(asrGetMediaState, asrGetMediaDuration() + 3000);
  std::printf("  played the trimmed take in %lld ms, state %d%s\n",
              static_cast<long long>(MsSince(start)), asrGetMediaState(),
              finished ? "" : " (still running at the limit)");
  return true;
}

}  // namespace trainer
