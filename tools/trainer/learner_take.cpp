#include <cstdio>
#include <vector>

#include "mediacore/platform/process.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"
#include "speech/voice/markup.h"
#include "trainer.h"

namespace trainer {
namespace {

// The endpointer learns the noise floor from the first 250 ms of a take; a
// learner also starts speaking a moment after pressing record.
constexpr double kLeadInSeconds = 0.6;

// What the voice program reads: the text itself, or for a transcription
// between slashes its phones in the program's phoneme notation.
std::string SpokenInput(const std::string& prompt) {
  if (IsTranscription(prompt)) {
    if (auto phonemes = speech::PhonemesOfSymbols(prompt.substr(1, prompt.size() - 2)))
      return "[[" + *phonemes + "]]";
  }
  return prompt;
}

// Runs the voice program with the prompt on its standard input, so that no
// prompt can be taken for an option or reach a shell.
bool SpeakWithVoiceProgram(const std::string& input, const std::string& wav) {
  return mediacore::RunProgram({"espeak-ng", "-v", "en-gb", "-s", "150", "-w", wav}, {input});
}

bool PrependSilence(const std::filesystem::path& wav) {
  mediacore::WavData data;
  const std::u16string path = wav.u16string();
  if (mediacore::ReadWavFile(path.c_str(), data) != mediacore::S_OK) return false;
  const size_t leadBytes =
      static_cast<size_t>(kLeadInSeconds * data.format.samplesPerSec) * data.format.blockAlign;
  std::vector<uint8_t> samples(leadBytes, 0);
  samples.insert(samples.end(), data.samples.begin(), data.samples.end());
  mediacore::WavWriter writer;
  if (writer.Open(path.c_str(), data.format) != mediacore::S_OK) return false;
  if (writer.Write(samples.data(), samples.size()) != mediacore::S_OK) return false;
  return writer.Close() == mediacore::S_OK;
}

}  // namespace

bool MakeLearnerTake(const std::string& prompt, const std::filesystem::path& wav) {
  return SpeakWithVoiceProgram(SpokenInput(prompt), wav.string()) && PrependSilence(wav);
}

}  // namespace trainer
