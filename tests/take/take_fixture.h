#pragma once
// Whole takes through the recognition library's exports, on virtual
// microphones fed from WAV files and paced faster than real time. Each test
// gets working files of its own, so tests can run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace take_test {

// A spoken word placed in a take: where the speech really is (20-ms frames
// louder than the background), in ms of the take.
struct SpokenTake {
  std::string wavPath;
  int32_t speechStartMs = 0;
  int32_t speechEndMs = 0;
};

// Speaks `word` with the espeak-ng program and writes it, after `leadMs` of
// silence, into `wavPath`. Empty wavPath in the result when the program fails.
SpokenTake SpeakIntoTake(const std::string& word, int wordsPerMinute, int32_t leadMs,
                         const std::string& wavPath);

// Runs a program (no shell) and gives its standard output; false unless it
// exits with 0.
bool RunProgram(const std::vector<std::string>& args, std::string* output = nullptr);

// Polls `done` every millisecond for at most `ms`.
bool WaitFor(const std::function<bool()>& done, int ms = 5000);

// 605 x 136 PNG at `path`.
bool IsWaveformPng(const std::filesystem::path& path);

// The result of the last take, once the recognizer has told it (polled
// through asrGetResult for at most 10 s).
struct Heard {
  bool arrived = false;
  std::string text;
  int16_t score = 0;
  int32_t matched = 0;
};
Heard WaitForResult();

// Plays the window to its end; false when the graph does not stop in time.
bool PlayToTheEnd();

// The next event of the capture graph (0 when none comes within 3 s).
int32_t NextCaptureEvent();

class TakeTest : public ::testing::Test {
 protected:
  static constexpr double kSpeed = 5.0;  // pacing of the virtual microphones

  void SetUp() override;
  void TearDown() override;

  // Lists exactly the devices of `config` (the virtual-microphone format, each
  // line paced at kSpeed unless it says otherwise).
  void UseDevices(const std::string& config);
  // The word every whole take speaks, placed from about 0.6 s (made once per process).
  const SpokenTake& Word();

  // asrInit on the source tree's language data and recognizer descriptors.
  bool Init();
  struct TakeRun {
    int32_t stopResult = 0;
    double endpointedAtMs = -1;  // take time when asrGetEndpointerState first gave 1
    int32_t windowEndAtEndpoint = 0;
    double stoppedAtMs = 0;  // take time when asrStop was called (late on a busy machine)
  };
  // A take of about `takeMs` of take time (the devices paced at `speed`):
  // asrRecord, poll, asrStop.
  TakeRun RecordTake(int32_t takeMs, const char16_t* prompt = u"watermelon", double speed = kSpeed);

  std::filesystem::path WorkingFile(const char* name) const;
  // asrGetWaveformImageFileName names the take's picture, and it is one.
  bool ImageIsReady() const;
  std::filesystem::path Root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace take_test
