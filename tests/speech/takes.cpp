/*
 * Produces the audio the recognition tests feed in: a phrase is spoken by an external program into
 * a WAV file in a temporary folder, read back, padded with silence and optionally mixed with
 * noise. The level and noise helpers work on plain sample vectors and can be applied to a finished
 * take. Noise comes from seeded generators, so one seed gives the same noise on each run of a
 * build.
 */
#include "takes.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <utility>

#include "mediacore/platform/process.h"
#include "mediacore/platform/text.h"
#include "mediacore/platform/wav.h"

namespace speech_test {

TempFolder::TempFolder() {
  const char* base = std::getenv("TMPDIR");
  // A relative or unset TMPDIR falls back to /tmp, so the folder's path is absolute.
  std::string pattern =
      std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/speech-test-XXXXXX";
  // mkdtemp replaces the X's inside pattern itself; on failure path_ stays empty, which the
  // destructor takes as nothing to remove.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  // The temporary stream closes at the end of this statement, so the content is flushed before the
  // caller gets the path.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

namespace {

bool RunEspeak(const SpokenText& request, const std::string& wavPath) {
  std::string rate = std::to_string(request.wordsPerMinute);
  // The "--" ends the options, so a text starting with a dash is still spoken.
  std::vector<std::string> args{"espeak-ng", "-v",    request.voice, "-s",        rate,
                                "-w",        wavPath, "--",          request.text};
  return mediacore::RunProgram(args);
}

}  // namespace

Take SpeakTake(const SpokenText& request, const TempFolder& folder) {
  Take take;
  std::string path = folder.Path() + "/take.wav";
  mediacore::WavData wav;
  // Anything but 16-bit mono counts as failure, because the cast below reads one int16_t per
  // frame.
  if (!RunEspeak(request, path) ||
      mediacore::FAILED(mediacore::ReadWavFile(mediacore::FromUtf8(path).c_str(), wav)) ||
      wav.format.channels != 1 || wav.format.bitsPerSample != 16) {
    return take;
  }
  take.rate = wav.format.samplesPerSec;
  // A quarter second: 5512 samples at 22050 Hz.
  size_t pad = take.rate / 4;
  const auto* samples = reinterpret_cast<const int16_t*>(wav.samples.data());
  take.samples.assign(pad, 0);
  take.samples.insert(take.samples.end(), samples, samples + wav.frameCount);
  take.samples.insert(take.samples.end(), pad, 0);
  // Added after the padding, so the noise covers the silent edges too.
  if (request.snrDb != 0) AddNoise(take.samples, request.snrDb);
  return take;
}

void AddNoise(std::vector<int16_t>& samples, double snrDb, uint32_t seed) {
  double power = 0;
  size_t active = 0;
  for (int16_t s : samples) {
    // Near-silent samples stay out of the average, so pauses and padding don't lower the measured
    // speech power.
    if (std::abs(s) > 64) power += double(s) * s, ++active;
  }
  if (active == 0) return;
  // At 20 dB the noise power is a hundredth of the speech power, so its RMS is a tenth.
  double noiseRms = std::sqrt(power / active / std::pow(10.0, snrDb / 10.0));
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, noiseRms);
  for (int16_t& s : samples) {
    double value = std::round(s + noise(random));
    s = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
}

std::vector<double> PinkNoise(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> white(0.0, 1.0);
  std::vector<double> pink(count);
  double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, power = 0;
  for (double& value : pink) {
    double w = white(random);
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.96900 * b2 + w * 0.1538520;
    b3 = 0.86650 * b3 + w * 0.3104856;
    b4 = 0.55000 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.0168980;
    value = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    // Set after value is summed, so this term enters one sample late.
    b6 = w * 0.115926;
    power += value * value;
  }
  // The max avoids dividing by zero when count is 0.
  double rms = std::sqrt(power / std::max<size_t>(count, 1));
  for (double& value : pink) value /= rms;
  return pink;
}

std::vector<int16_t> AtLevel(std::vector<int16_t> samples, double db) {
  double gain = std::pow(10.0, db / 20.0);
  for (int16_t& s : samples)
    s = static_cast<int16_t>(std::clamp(std::round(s * gain), -32768.0, 32767.0));
  return samples;
}

std::vector<int16_t> AtPeak(std::vector<int16_t> samples, int peak) {
  // Starting at 1 keeps the ratio finite for empty or all-zero input, which stays silent.
  int loudest = 1;
  for (int16_t s : samples) loudest = std::max(loudest, std::abs(int{s}));
  // A loudest sample of 8192 and a peak of 16384 give about 6.02 dB, a gain of 2.
  return AtLevel(std::move(samples), 20 * std::log10(static_cast<double>(peak) / loudest));
}

}  // namespace speech_test
