#include "speech/phone_score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "speech/score_calibration.h"

namespace speech {
namespace {

// A phone fitting its frames no worse than this (nats per frame against its
// rivals) is something of the prompt said.
constexpr double kSpokenPhoneFloor = -8.0;

constexpr size_t kFrameSamples = 160;  // 10 ms at 16 kHz
// Frames quieter than this (RMS in sample steps, about -66 dBFS) are silence
// whatever the take's level; a take with none louder holds no speech.
constexpr double kQuietFloorRms = 16.0;
// Frames this far below the take's loudest frame (dB) are silence around the
// speech.
constexpr double kSpeechRangeDb = 30.0;
// Speech rises and falls with its syllables: a sound whose frame energies
// spread less than this (standard deviation, dB) is a steady tone or noise.
constexpr double kLeastSpeechSpreadDb = 3.0;

double SoftMin(const std::vector<double>& values, double sharpness) {
  if (values.empty()) return -std::numeric_limits<double>::infinity();
  double lowest = *std::min_element(values.begin(), values.end());
  double sum = 0;
  for (double value : values) sum += std::exp(-sharpness * (value - lowest));
  return lowest - std::log(sum / static_cast<double>(values.size())) / sharpness;
}

const PhoneFit& FitOf(const std::string& phone) {
  const ScoreCalibration& calibration = Calibration();
  auto found = std::find_if(calibration.phones.begin(), calibration.phones.end(),
                            [&](const PhoneFit& fit) { return fit.phone == phone; });
  return found != calibration.phones.end() ? *found : calibration.otherPhone;
}

// A phone's log ratio against its fit in takes of the right word. Short
// phones count in full: a prompt that does not fit the take is squeezed into
// phones of the fewest frames.
double Against(const std::string& phone, double logRatio) {
  const PhoneFit& fit = FitOf(phone);
  return (logRatio - fit.mean) / fit.spread;
}

// The rivals' acoustic score spread evenly over each stretch's frames.
std::vector<double> PerFrame(const std::vector<TimedPhone>& rivals, int frames) {
  std::vector<double> perFrame(static_cast<size_t>(std::max(frames, 0)), 0.0);
  for (const TimedPhone& stretch : rivals) {
    int length = stretch.endFrame - stretch.startFrame + 1;
    if (length <= 0) continue;
    for (int f = std::max(stretch.startFrame, 0); f <= stretch.endFrame && f < frames; ++f) {
      perFrame[static_cast<size_t>(f)] = stretch.acoustic / length;
    }
  }
  return perFrame;
}

// The rival covering most of the frames [start, end].
std::string MostHeard(const std::vector<TimedPhone>& rivals, int start, int end) {
  std::map<std::string, int> overlap;
  for (const TimedPhone& stretch : rivals) {
    int frames = std::min(end, stretch.endFrame) - std::max(start, stretch.startFrame) + 1;
    if (frames > 0) overlap[stretch.phone] += frames;
  }
  auto best = std::max_element(overlap.begin(), overlap.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  return best != overlap.end() ? best->first : std::string();
}

int LastFrame(const std::vector<TimedPhone>& stretches) {
  int last = -1;
  for (const TimedPhone& stretch : stretches) last = std::max(last, stretch.endFrame);
  return last;
}

double FrameEnergyDb(const std::vector<int16_t>& samples, size_t frame) {
  double sum = 0;
  size_t begin = frame * kFrameSamples, end = std::min(samples.size(), begin + kFrameSamples);
  for (size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return 10 * std::log10(sum / static_cast<double>(std::max<size_t>(end - begin, 1)) + 1e-9);
}

// Standard deviation.
double Spread(const std::vector<double>& values) {
  if (values.empty()) return 0;
  double mean = 0, square = 0;
  for (double v : values) mean += v;
  mean /= static_cast<double>(values.size());
  for (double v : values) square += (v - mean) * (v - mean);
  return std::sqrt(square / static_cast<double>(values.size()));
}

}  // namespace

std::vector<PhoneScore> ScorePhones(const std::vector<TimedPhone>& aligned,
                                    const std::vector<TimedPhone>& rivals) {
  std::vector<double> rivalPerFrame =
      PerFrame(rivals, std::max(LastFrame(rivals), LastFrame(aligned)) + 1);
  std::vector<PhoneScore> scores;
  for (const TimedPhone& phone : aligned) {
    int frames = phone.endFrame - phone.startFrame + 1;
    if (frames <= 0 || phone.startFrame < 0) continue;
    double reference = 0;
    for (int f = phone.startFrame; f <= phone.endFrame; ++f)
      reference += rivalPerFrame[static_cast<size_t>(f)];
    PhoneScore score;
    score.phone = phone.phone;
    score.heardAs = MostHeard(rivals, phone.startFrame, phone.endFrame);
    score.word = phone.word;
    score.startFrame = static_cast<uint32_t>(phone.startFrame);
    score.frameCount = static_cast<uint32_t>(frames);
    // The alignment can fit a phone's frames better than the rivals' path
    // over them: that is a perfect fit, not a better one.
    score.logRatio = std::min(0.0, (phone.acoustic - reference) / frames);
    score.against = Against(phone.phone, score.logRatio);
    score.score = ConfidenceFromScore(score.against);
    scores.push_back(score);
  }
  return scores;
}

double PhraseScore(const std::vector<PhoneScore>& phones) {
  std::map<uint32_t, std::vector<double>> words;
  for (const PhoneScore& phone : phones) words[phone.word].push_back(phone.against);
  std::vector<double> wordRatios;
  const ScoreCalibration& calibration = Calibration();
  for (const auto& [word, ratios] : words)
    wordRatios.push_back(SoftMin(ratios, calibration.phoneSoftMinSharpness));
  return SoftMin(wordRatios, calibration.wordSoftMinSharpness);
}

float ConfidenceFromScore(double score) {
  const ScoreCalibration& calibration = Calibration();
  double offset = score - calibration.midpoint;
  double width = offset < 0 ? calibration.widthBelow : calibration.widthAbove;
  double confidence = 1.0 / (1.0 + std::exp(-offset / width));
  return static_cast<float>(std::clamp(confidence, 0.0, 1.0));
}

bool AnyPhoneSpoken(const std::vector<PhoneScore>& phones) {
  return std::any_of(phones.begin(), phones.end(),
                     [](const PhoneScore& p) { return p.logRatio >= kSpokenPhoneFloor; });
}

std::optional<FrameSpan> SoundSpan(const std::vector<int16_t>& samples) {
  size_t frames = samples.size() / kFrameSamples;
  std::vector<double> energy(frames);
  for (size_t f = 0; f < frames; ++f) energy[f] = FrameEnergyDb(samples, f);
  double floor = 20 * std::log10(kQuietFloorRms);
  double peak = frames > 0 ? *std::max_element(energy.begin(), energy.end()) : floor - 1;
  if (peak < floor) return std::nullopt;
  double threshold = std::max(floor, peak - kSpeechRangeDb);
  auto loud = [&](double e) { return e >= threshold; };
  FrameSpan span;
  span.first =
      static_cast<size_t>(std::find_if(energy.begin(), energy.end(), loud) - energy.begin());
  span.last =
      frames - 1 -
      static_cast<size_t>(std::find_if(energy.rbegin(), energy.rend(), loud) - energy.rbegin());
  std::vector<double> sound(energy.begin() + static_cast<ptrdiff_t>(span.first),
                            energy.begin() + static_cast<ptrdiff_t>(span.last) + 1);
  if (Spread(sound) < kLeastSpeechSpreadDb) return std::nullopt;
  return span;
}

}  // namespace speech
