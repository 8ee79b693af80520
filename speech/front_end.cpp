#include "speech/front_end.h"

#include <ckd_alloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <utility>

namespace speech {
namespace {

// Amplitude of the noise floor, relative to the take's loudest sample (about
// 51 dB below it, a quiet room's through a plain microphone), and its least,
// in sample steps. Much quieter, it lies too little above the rounding of a
// clean take 12 dB quieter, whose score then moves with its level.
constexpr int kDitherBelowPeak = 370;
constexpr double kLeastDitherSteps = 0.5;

// The floor's noise is drawn this loud, and its power scaled to the take's
// floor: loud enough that rounding it to samples does not count.
constexpr double kProbeSteps = 1000;
// The noise the front end's spectra are checked on.
constexpr size_t kProbeSamples = 8000;

// How far the cepstra from the spectra may lie from the front end's own.
constexpr double kMostCepstrumError = 1e-3;

// The floor's half-range in sample steps: uniform noise of this amplitude.
double FloorSteps(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t sample : samples) peak = std::max(peak, std::abs(int{sample}));
  return std::max(kLeastDitherSteps, static_cast<double>(peak) / kDitherBelowPeak);
}

double Variance(double steps) { return steps * steps / 3.0; }

// Uniform noise in [-1, 1], the same sequence from every `random` of one seed.
double Uniform(std::minstd_rand& random) {
  constexpr double kRange = std::minstd_rand::max() - std::minstd_rand::min();
  return 2.0 * static_cast<double>(random() - std::minstd_rand::min()) / kRange - 1.0;
}

// The floor's noise at kProbeSteps, `count` samples: AddDither's sequence.
std::vector<int16_t> ProbeNoise(size_t count) {
  std::vector<int16_t> noise(count);
  std::minstd_rand random(1);
  for (int16_t& sample : noise)
    sample = static_cast<int16_t>(std::round(kProbeSteps * Uniform(random)));
  return noise;
}

// The front end's lifter of cepstrum `i`, which it applies to the first as
// many values of a log spectrum too.
double Lift(int lifter, size_t i) {
  if (lifter <= 0) return 1.0;
  return 1.0 + lifter / 2.0 * std::sin(std::numbers::pi * static_cast<double>(i) / lifter);
}

// The log power of `band` in a row of the spectra front end's output.
double LogPowerOf(const mfcc_t* row, size_t band, size_t cepstra, int lifter) {
  return band < cepstra ? row[band] / Lift(lifter, band) : row[band];
}

bool Run(fe_t* fe, const std::vector<int16_t>& samples, Features& features) {
  fe_start_utt(fe);
  size_t left = samples.size();
  int32 capacity = 0;
  if (fe_process_frames(fe, nullptr, &left, nullptr, &capacity, nullptr) < 0) return false;
  features.rows = static_cast<mfcc_t**>(ckd_calloc_2d(static_cast<size_t>(capacity) + 1,
                                                      static_cast<size_t>(fe_get_output_size(fe)),
                                                      sizeof(mfcc_t)));
  fe_start_utt(fe);
  const int16* data = samples.data();
  features.frames = capacity;
  if (fe_process_frames(fe, &data, &left, features.rows, &features.frames, nullptr) < 0) {
    return false;
  }
  int32 tail = 0;
  fe_end_utt(fe, features.rows[features.frames], &tail);
  features.frames += tail;
  return true;
}

}  // namespace

Features::Features(Features&& other) noexcept
    : rows(std::exchange(other.rows, nullptr)), frames(other.frames) {}

Features::~Features() { ckd_free_2d(rows); }

bool Features::CopyTo(Features& copy, size_t width) const {
  ckd_free_2d(copy.rows);
  copy.rows =
      static_cast<mfcc_t**>(ckd_calloc_2d(static_cast<size_t>(frames) + 1, width, sizeof(mfcc_t)));
  copy.frames = frames;
  if (copy.rows == nullptr) return false;
  // The frames only: a take whose end gave a last frame fills every row
  // of its own, one fewer than the copy has.
  std::memcpy(copy.rows[0], rows[0], static_cast<size_t>(frames) * width * sizeof(mfcc_t));
  return true;
}

// Ours rather than the decoders' dither, whose generator all decoders of the
// process share.
void AddDither(std::vector<int16_t>& samples) {
  double steps = FloorSteps(samples);
  std::minstd_rand random(1);
  for (int16_t& sample : samples) {
    double value = std::round(sample + Uniform(random) * steps);
    sample = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  }
}

std::unique_ptr<FrontEnd> FrontEnd::Of(cmd_ln_t* config) {
  fe_t* cepstra = fe_init_auto_r(config);
  if (cepstra == nullptr) return nullptr;
  // The same parameters, stopping at the log spectrum.
  bool logSpectra = cmd_ln_boolean_r(config, "-logspec");
  cmd_ln_set_boolean_r(config, "-logspec", true);
  fe_t* spectra = fe_init_auto_r(config);
  cmd_ln_set_boolean_r(config, "-logspec", logSpectra);
  std::unique_ptr<FrontEnd> frontEnd(
      new FrontEnd(cepstra, spectra, cmd_ln_int32_r(config, "-lifter")));
  frontEnd->spectralFloor_ = spectra != nullptr && frontEnd->SpectraGiveCepstra();
  return frontEnd;
}

FrontEnd::FrontEnd(fe_t* cepstra, fe_t* spectra, int lifter)
    : cepstra_(cepstra), spectra_(spectra), lifter_(lifter) {}

FrontEnd::~FrontEnd() {
  fe_free(cepstra_);
  if (spectra_ != nullptr) fe_free(spectra_);
}

size_t FrontEnd::Width() const { return static_cast<size_t>(fe_get_output_size(cepstra_)); }

bool FrontEnd::Compute(const std::vector<int16_t>& samples, Features& features) {
  return Run(cepstra_, samples, features);
}

bool FrontEnd::ComputeOverFloor(const std::vector<int16_t>& sound, Features& features) {
  if (!spectralFloor_) {
    std::vector<int16_t> dithered = sound;
    AddDither(dithered);
    return Compute(dithered, features);
  }
  Features spectra, floor;
  if (!Run(spectra_, sound, spectra) || !Run(spectra_, ProbeNoise(sound.size()), floor) ||
      floor.frames != spectra.frames) {
    return false;
  }
  double scale = Variance(FloorSteps(sound)) / Variance(kProbeSteps);
  CepstraOverFloor(spectra, &floor, scale, features);
  return true;
}

// Each band's power from the spectra, the floor's from `floor` at `scale`
// added (none without it), and the cepstra of that as the front end
// computes them.
void FrontEnd::CepstraOverFloor(const Features& spectra, const Features* floor, double scale,
                                Features& features) const {
  size_t width = Width(), bands = static_cast<size_t>(fe_get_output_size(spectra_));
  features.rows = static_cast<mfcc_t**>(
      ckd_calloc_2d(static_cast<size_t>(spectra.frames) + 1, width, sizeof(mfcc_t)));
  features.frames = spectra.frames;
  std::vector<mfcc_t> logPower(bands);
  auto powerOf = [&](const mfcc_t* row, size_t b) {
    double log = LogPowerOf(row, b, width, lifter_);
    return std::isfinite(log) ? std::exp(log) : 0.0;
  };
  for (int32 frame = 0; frame < spectra.frames; ++frame) {
    for (size_t b = 0; b < bands; ++b) {
      double power = powerOf(spectra.rows[frame], b);
      if (floor != nullptr) power += scale * powerOf(floor->rows[frame], b);
      logPower[b] = static_cast<mfcc_t>(std::log(power));
    }
    mfcc_t* cepstrum = features.rows[frame];
    fe_logspec_dct2(spectra_, logPower.data(), cepstrum);
    for (size_t k = 0; k < width; ++k)
      cepstrum[k] = static_cast<mfcc_t>(cepstrum[k] * Lift(lifter_, k));
  }
}

// Whether the cepstra from the spectra are the front end's own, on noise.
bool FrontEnd::SpectraGiveCepstra() {
  std::vector<int16_t> noise = ProbeNoise(kProbeSamples);
  Features spectra, own, fromSpectra;
  if (!Run(spectra_, noise, spectra) || !Compute(noise, own) || spectra.frames != own.frames ||
      spectra.frames == 0) {
    return false;
  }
  CepstraOverFloor(spectra, nullptr, 0, fromSpectra);
  for (int32 frame = 0; frame < own.frames; ++frame) {
    for (size_t k = 0; k < Width(); ++k) {
      double error = std::abs(own.rows[frame][k] - fromSpectra.rows[frame][k]);
      if (!(error <= kMostCepstrumError * (1.0 + std::abs(own.rows[frame][k])))) return false;
    }
  }
  return true;
}

}  // namespace speech
