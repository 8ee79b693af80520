#pragma once
// The trainer: a host of both libraries on the command line. It drives them
// through their exports only, as any host program would.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mediacore {
class DeviceMoniker;
}
namespace speech {
class Engine;
class RecoGrammar;
}  // namespace speech

namespace trainer {

// Exit codes, one per kind of failure (documented in trainer(1)).
enum class Exit : int {
  Ok = 0,
  Usage = 2,       // the command line is wrong
  Input = 3,       // a file or folder named on it is missing or unusable
  Device = 4,      // no capture device, or the device failed
  Recognizer = 5,  // no recognizer for the language, or no result
  Voice = 6,       // no voice, or the model could not be made
  Display = 7,     // the Audio Setup dialog cannot be shown
};

// A failure with the code the program ends with and what to tell the user.
class Failure : public std::runtime_error {
 public:
  Failure(Exit code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Exit Code() const { return code_; }

 private:
  Exit code_;
};

// Where the attempt comes from: the microphone when there is one, else the
// virtual one (Auto); only the microphone; only the virtual one.
enum class Microphone { Auto, Real, Virtual };

struct Options {
  std::string command;               // devices, voices, speak, take, round, setup
  std::vector<std::string> prompts;  // UTF-8, as given
  bool json = false;
  bool step = false;
  Microphone microphone = Microphone::Auto;
  std::filesystem::path takeWav;  // the attempt for the virtual microphone; empty: spoken
  int32_t difficulty = 0;
  std::filesystem::path dataFolder;  // with its trailing separator
  std::filesystem::path outFolder;   // where pictures and spoken takes are kept
  int32_t maxTakeMs = 10000;
};

// Parses and checks the command line; Failure(Usage) for anything wrong.
// `help` is set (and nothing else checked) for --help.
Options ParseOptions(int argc, char** argv, bool& help);
void PrintUsage(std::FILE* out);
// A prompt of phones between slashes ("/w ao t er/"): spoken, never recognised.
bool IsTranscription(const std::string& prompt);

// Checks made before either library is started, so that a bad file is named
// as such and not reported as a failure of whatever read it later.
void CheckDataFolder(const std::filesystem::path& folder);
void CheckTakeFile(const std::filesystem::path& wav);
// A warning when the file does not begin with the quiet a virtual microphone
// needs (the endpointer learns the noise floor there); empty when it does.
std::string TakeStartWarning(const std::filesystem::path& wav);
void PrepareOutFolder(const std::filesystem::path& folder);
// Points the recognition library (and the trainer's own phone scorer) at the
// recognizers of the data folder in use, unless the user named others.
void UseTheDataFoldersRecognizers(const std::filesystem::path& dataFolder);

// UTF-16 buffers of the exports' size.
using TextBuffer = char16_t[260];
void ToBuffer(const std::string& utf8, TextBuffer& buffer);
std::string Utf8(const char16_t* text);

// The reason a library wrote to its diagnostic channel since the last call
// (the trainer points AURALIS_LOG / VOCALIS_LOG at a file of its own unless
// the user set them); empty when it said nothing.
void OpenDiagnostics(const std::filesystem::path& folder);
std::string DiagnosticSince(const char* variable);

// The first language of each voice by name ("809" for a British voice that
// also speaks the generic English of 409), from the synthesis library's
// catalogue; empty for a voice it does not offer.
class VoiceLanguages {
 public:
  VoiceLanguages();
  std::string Of(const std::string& name) const;

 private:
  std::map<std::string, std::string> languages_;  // first one by name
};

// --- The model word (vocalis).

struct Phone {
  std::string symbol;  // "g-" for a closure, "g" for its release, "_" for silence
  int32_t startMs = 0;
  int32_t durationMs = 0;
};

struct ModelResult {
  int32_t durationMs = 0;
  std::vector<Phone> timeline;
  std::string picture;  // the kept copy; empty when there was none
};

// ttsInit with the data folder; Failure(Voice) with the cause.
void StartVoice(const Options& options);
// Speaks the model, keeps its picture as `pictureName` in the out folder.
ModelResult MakeModel(const std::string& prompt, const Options& options,
                      const std::string& pictureName);
void PlayModel();
// Steps through the model on key presses: n next, p previous, r replay, q quit.
void StepThroughModel(const ModelResult& model);

// --- The attempt (auralis).

// One sound of the prompt as the recognizer aligned and scored it.
struct SoundDetail {
  std::string phone;    // the prompt's phone
  std::string heardAs;  // the best competing phone over the same stretch
  std::string word;     // the prompt's word it belongs to
  int32_t startMs = 0;  // from the start of the take
  int32_t durationMs = 0;
  int32_t score = 0;  // 0..100
};

struct TakeResult {
  int32_t windowMs = 0;
  bool haveResult = false;
  std::string text;
  bool matched = false;
  int32_t score = 0;
  std::vector<SoundDetail> sounds;  // per phone of the prompt, where the recognizer gives them
  std::string weakestSound;         // "iy as ih"; empty without per-phone detail
  std::string picture;
  std::string source;  // the device or file the attempt came from
};

// The take the recognition library recognised: channel 0 at its rate.
struct TakeAudio {
  std::vector<int16_t> samples;
  uint32_t sampleRate = 0;
};
// Reads it from the library's working folder (the folder of its picture),
// where it stays until asrReset; nothing when it is not there.
std::optional<TakeAudio> ReadLibraryTake(const std::filesystem::path& workingFolder);

struct ScoredTake {
  int32_t score = 0;  // 0..100, as asrGetResult gives it
  std::vector<SoundDetail> sounds;
};

// The trainer's own copy of the phone scorer: the recognizer of a language
// (from $AURALIS_RECOGNIZERS, which the trainer points at the data folder's)
// with the data folder's command grammar, loaded once and kept for the
// takes that follow.
class SoundScorer {
 public:
  SoundScorer();
  ~SoundScorer();
  SoundScorer(const SoundScorer&) = delete;
  SoundScorer& operator=(const SoundScorer&) = delete;
  // false when the language has no recognizer or grammar there.
  bool Open(const std::filesystem::path& dataFolder, const std::string& language);
  // The take scored against the prompt as the library scores it at
  // difficulty 0; nothing when the prompt cannot be aligned at all.
  std::optional<ScoredTake> Score(const std::string& prompt, const TakeAudio& take);

 private:
  std::string language_;
  std::shared_ptr<speech::Engine> engine_;
  std::unique_ptr<speech::RecoGrammar> grammar_;
};

// The lowest-scoring of `sounds`; null when there are none.
const SoundDetail* WeakestSound(const std::vector<SoundDetail>& sounds);

// The capture devices in the order the recognition library binds them.
std::vector<std::shared_ptr<mediacore::DeviceMoniker>> ListCaptureDevices();

// The microphone when there is a capture device, else the virtual one;
// decided once, before the trainer adds a virtual device of its own.
Microphone ResolveMicrophone(Microphone wanted);

// Starts auralis, records one attempt at the prompt, gets its result, keeps
// its picture as `pictureName`, plays it and resets auralis.
// The per-sound detail comes from `scorer`, kept only where its score of the
// same take is the library's.
TakeResult TakeAttempt(const std::string& prompt, const Options& options,
                       const std::string& pictureName, bool live, SoundScorer& scorer);

// The learner's attempt at the prompt spoken by another voice than the
// model's into a WAV file with a lead-in of silence; a transcription between
// slashes is spoken as its phones. false when the voice program fails.
bool MakeLearnerTake(const std::string& prompt, const std::filesystem::path& wav);

// Waits while a transport state export answers running (4); false when it
// still runs after `limitMs`.
bool WaitWhileRunning(int32_t (*state)(), int32_t limitMs);

// Copies a picture a library made into the out folder; the kept path, or
// empty when there was none.
std::string KeepPicture(const char16_t* libraryPath, const std::filesystem::path& outFolder,
                        const std::string& name);

// A file name part for a prompt ("good morning" -> "good-morning").
std::string Slug(const std::string& prompt);

// --- Commands.
int RunCommand(const Options& options);

}  // namespace trainer
