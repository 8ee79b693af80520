#pragma once
// One trainer round as a host plays it: the model word from vocalis, then the
// learner's attempt through auralis.
#include <cstdint>
#include <filesystem>
#include <string>

namespace trainer {

// Where the attempt comes from: the microphone when there is one, else the
// virtual one (Auto); only the microphone; only the virtual one.
enum class Microphone { Auto, Real, Virtual };

struct RoundOptions {
  std::u16string prompt = u"hello";
  std::filesystem::path dataFolder;  // with its trailing separator
  std::filesystem::path outFolder;   // where the pictures and the take are kept
  std::filesystem::path takeWav;     // the attempt fed to a virtual microphone; empty = make one
  Microphone microphone = Microphone::Auto;
  int32_t difficulty = 0;
  int32_t maxTakeMs = 8000;
};

// UTF-16 buffers of the exports' size.
using TextBuffer = char16_t[260];

std::string Utf8(const char16_t* text);

// Speaks the model word, prints its timeline, plays it and keeps its picture.
bool PlayModelRound(const RoundOptions& options);

// Records the attempt, prints the speech window and the result, plays the
// trimmed take and keeps its picture.
bool PlayTakeRound(const RoundOptions& options);

// The learner's attempt at the prompt, spoken by another voice than the
// model's, written as a WAV file with a lead-in of silence; false when the
// voice program cannot be run.
bool MakeLearnerTake(const std::u16string& prompt, const std::filesystem::path& wav);

// Waits while a transport state export answers running (4); false when it
// still runs after `limitMs`.
bool WaitWhileRunning(int32_t (*state)(), int32_t limitMs);

// Copies a picture the library made into the output folder under `name`.
void KeepPicture(const char16_t* libraryPath, const std::filesystem::path& outFolder,
                 const char* name);

}  // namespace trainer
