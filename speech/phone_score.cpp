#include "speech/phone_score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "speech/phone_verdict.h"
#include "speech/score_calibration.h"

namespace speech {
namespace {

// A phone fitting its frames no worse than this (nats per frame against the
// best phone there) is something of the prompt said.
constexpr double kSpokenPhoneFloor = -8.0;
// No phone fits worse than this (nats per frame).
constexpr double kWorstLogRatio = -50.0;

// Frames quieter than this (RMS in sample steps, about -66 dBFS) are silence
// whatever the take's level; a take with none louder holds no speech.
constexpr double kQuietFloorRms = 16.0;
// Frames this far below the take's loudest frame (dB) are silence around the
// speech.
constexpr double kSpeechRangeDb = 30.0;
// Speech rises and falls with its syllables: a sound whose frame energies
// spread less than this (standard deviation, dB) is a steady tone or noise.
constexpr double kLeastSpeechSpreadDb = 3.0;
// In steady noise (a room's hum, a crowd's babble) the sound starts where the
// energy, smoothed over this many frames, rises well clear of the noise: this
// share of the way from the noise's level (that of the take's quieter frames,
// this share of them) to the loudest frame, and no more than so many dB above
// the noise.
// Longer noise before or after the same speech then leaves its frames alone.
// Whether there is noise at all is told by the quietest tenth of the frames
// (in quiet, a short silence around the speech is enough); its level by the
// quietest fifth: the quietest tenth of a crowd's babble lies in the gaps
// between its voices, which are deeper in one stretch of it than in the
// next, so that more of the same babble moved the sound's edges.
constexpr size_t kSmoothingFrames = 5;
constexpr double kQuietQuantile = 0.1;
constexpr double kNoiseQuantile = 0.2;
constexpr double kClearOfNoiseShare = 0.65;
constexpr double kClearOfNoiseDb = 15.0;
// In noise, the sound is the loudest frame's and those within pauses of at
// most this many frames of it: a burst of the noise further away (a voice
// of the crowd) is not the learner's speech.
constexpr size_t kLongestPauseFrames = 50;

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

bool IsPause(const TimedPhone& phone) { return phone.phone == "SIL"; }

// The phones beside an aligned phone (silence at the take's ends and at
// pauses) and where it stands in its word.
struct PhoneContext {
  int left = -1, right = -1;
  WordPosition position = WordPosition::Single;
};

PhoneContext ContextOf(const std::vector<TimedPhone>& aligned, size_t i,
                       const PhoneModels& models) {
  auto phoneAt = [&](size_t at) {
    return at < aligned.size() ? models.CiPhone(aligned[at].phone) : models.Silence();
  };
  auto inWord = [&](size_t at) {
    return at < aligned.size() && !IsPause(aligned[at]) && aligned[at].word == aligned[i].word;
  };
  PhoneContext context;
  context.left = i > 0 ? phoneAt(i - 1) : models.Silence();
  context.right = phoneAt(i + 1);
  bool begins = i == 0 || !inWord(i - 1), ends = !inWord(i + 1);
  context.position = begins && ends ? WordPosition::Single
                     : begins       ? WordPosition::Begin
                     : ends         ? WordPosition::End
                                    : WordPosition::Internal;
  return context;
}

// The model of `base` in the context: its triphone there, of the phone's
// own place in the word or else of another (the model lacks many), and the
// context-independent phone only where it has no triphone for the context
// at all. The aligned phone and its competitors are measured alike.
int ModelIn(const PhoneModels& models, int base, const PhoneContext& context) {
  if (context.left < 0 || context.right < 0) return base;
  int triphone = models.Triphone(base, context.left, context.right, context.position);
  for (WordPosition other :
       {WordPosition::Internal, WordPosition::Begin, WordPosition::End, WordPosition::Single}) {
    if (triphone >= 0) break;
    triphone = models.Triphone(base, context.left, context.right, other);
  }
  return triphone >= 0 ? triphone : base;
}

// A phone's log ratio against its fit in takes of the right word. Short
// phones count in full: a prompt that does not fit the take is squeezed into
// phones of the fewest frames.
double Against(const std::string& phone, double logRatio) {
  const PhoneFit& fit = FitOf(phone);
  return (logRatio - fit.mean) / fit.spread;
}

// The aligned phone against each other phone fitted over its frames.
// Where either fit is none at all, the better one wins by as much as any can.
std::vector<PhoneContest> Contests(const std::string& phone, double own, const EachFit& each,
                                   int frames) {
  std::vector<PhoneContest> contests;
  for (const auto& [other, likelihood] : each) {
    if (other == phone) continue;
    double ratio = std::isfinite(own) && std::isfinite(likelihood) ? (own - likelihood) / frames
                   : own == likelihood                             ? 0.0
                   : own < likelihood                              ? kWorstLogRatio
                                                                   : -kWorstLogRatio;
    contests.push_back({other, std::clamp(ratio, kWorstLogRatio, -kWorstLogRatio)});
  }
  return contests;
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

// Each frame's energy as the mean power of the frames around it, in dB.
std::vector<double> Smoothed(const std::vector<double>& energyDb) {
  std::vector<double> power(energyDb.size()), smoothed(energyDb.size());
  for (size_t f = 0; f < energyDb.size(); ++f) power[f] = std::pow(10.0, energyDb[f] / 10);
  for (size_t f = 0; f < energyDb.size(); ++f) {
    size_t first = f >= kSmoothingFrames / 2 ? f - kSmoothingFrames / 2 : 0;
    size_t end = std::min(energyDb.size(), f + kSmoothingFrames / 2 + 1);
    double sum = 0;
    for (size_t g = first; g < end; ++g) sum += power[g];
    smoothed[f] = 10 * std::log10(sum / static_cast<double>(end - first));
  }
  return smoothed;
}

// The smoothed energy a frame of the sound rises to, clear of the noise
// under it (the level of the take's quieter frames); far below any speech
// when the quiet is silence.
double ClearOfNoiseDb(const std::vector<double>& energyDb, const std::vector<double>& smoothed,
                      double quantile) {
  std::vector<double> sorted = energyDb;
  auto at = sorted.begin() + static_cast<ptrdiff_t>(quantile * static_cast<double>(sorted.size()));
  std::nth_element(sorted.begin(), at, sorted.end());
  double noise = *at;
  double peak = *std::max_element(smoothed.begin(), smoothed.end());
  return noise + std::min(kClearOfNoiseDb, kClearOfNoiseShare * (peak - noise));
}

// From the first to the last `loud` frame reached from `peak` across pauses
// of at most `pause` frames.
template <typename Loud>
FrameSpan SpanAround(size_t frames, size_t peak, size_t pause, Loud loud) {
  FrameSpan span{peak, peak};
  for (size_t f = peak, quiet = 0; f-- > 0 && quiet <= pause;) {
    if (loud(f))
      span.first = f, quiet = 0;
    else
      ++quiet;
  }
  for (size_t f = peak + 1, quiet = 0; f < frames && quiet <= pause; ++f) {
    if (loud(f))
      span.last = f, quiet = 0;
    else
      ++quiet;
  }
  return span;
}

// From the first to the last frame that is `loud`; nothing when none is.
template <typename Loud>
std::optional<FrameSpan> SpanOf(const std::vector<double>& energy, Loud loud) {
  size_t first = 0;
  while (first < energy.size() && !loud(first)) ++first;
  if (first == energy.size()) return std::nullopt;
  size_t last = energy.size() - 1;
  while (!loud(last)) --last;
  return FrameSpan{first, last};
}

}  // namespace

std::vector<SegmentFit> FitPhones(const std::vector<TimedPhone>& aligned, const PhoneModels& models,
                                  const FrameScores& scores, double natsPerUnit,
                                  std::vector<EachFit>* each) {
  std::vector<int> competitors;
  for (int ci = 0; ci < models.CiCount(); ++ci) {
    if (!models.IsFiller(ci) || ci == models.Silence()) competitors.push_back(ci);
  }
  std::vector<SegmentFit> fits;
  if (each != nullptr) each->clear();
  for (size_t i = 0; i < aligned.size(); ++i) {
    const TimedPhone& phone = aligned[i];
    if (IsPause(phone)) continue;
    PhoneContext context = ContextOf(aligned, i, models);
    auto first = static_cast<size_t>(std::max(phone.startFrame, 0));
    auto last = static_cast<size_t>(std::max(phone.endFrame, 0));
    int own = models.CiPhone(phone.phone);
    SegmentFit fit;
    if (each != nullptr) each->emplace_back();
    fit.own = fit.best = -std::numeric_limits<double>::infinity();
    double bestSpeech = fit.best;
    for (int ci : competitors) {
      int model = ModelIn(models, ci, context);
      double likelihood = FitOver(models.HmmOf(model), scores, first, last, natsPerUnit);
      if (ci == own) fit.own = likelihood;
      if (each != nullptr) each->back().emplace_back(models.CiName(ci), likelihood);
      fit.best = std::max(fit.best, likelihood);
      if (ci != models.Silence() && likelihood > bestSpeech) {
        bestSpeech = likelihood;
        fit.bestSpeech = models.CiName(ci);
      }
    }
    fits.push_back(fit);
  }
  return fits;
}

std::vector<PhoneScore> ScorePhones(const std::vector<TimedPhone>& aligned,
                                    const std::vector<SegmentFit>& fits,
                                    const std::vector<EachFit>* each) {
  std::vector<PhoneScore> scores;
  size_t next = 0;
  for (const TimedPhone& phone : aligned) {
    if (IsPause(phone)) continue;
    if (next == fits.size()) break;
    const EachFit* everyFit = each != nullptr && next < each->size() ? &(*each)[next] : nullptr;
    const SegmentFit& fit = fits[next++];
    int frames = phone.endFrame - phone.startFrame + 1;
    if (frames <= 0 || phone.startFrame < 0) continue;
    PhoneScore score;
    score.phone = phone.phone;
    score.heardAs = fit.bestSpeech;
    score.word = phone.word;
    score.startFrame = static_cast<uint32_t>(phone.startFrame);
    score.frameCount = static_cast<uint32_t>(frames);
    // A phone the model cannot fit at all fits as badly as any can.
    double ratio = std::isfinite(fit.own) && std::isfinite(fit.best) ? (fit.own - fit.best) / frames
                                                                     : kWorstLogRatio;
    score.logRatio = std::clamp(ratio, kWorstLogRatio, 0.0);
    if (everyFit != nullptr) score.contests = Contests(phone.phone, fit.own, *everyFit, frames);
    score.verdict = Verdict(phone.phone, score.contests);
    score.against = Against(phone.phone, score.logRatio) + score.verdict;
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
  std::optional<FrameSpan> span = SpanOf(energy, [&](size_t f) { return energy[f] >= threshold; });
  std::vector<double> sound(energy.begin() + static_cast<ptrdiff_t>(span->first),
                            energy.begin() + static_cast<ptrdiff_t>(span->last) + 1);
  if (Spread(sound) < kLeastSpeechSpreadDb) return std::nullopt;
  // Within it, the part clear of any noise around it (all of it in quiet).
  std::vector<double> smoothed = Smoothed(energy);
  if (ClearOfNoiseDb(energy, smoothed, kQuietQuantile) <= threshold) return span;
  double clear = ClearOfNoiseDb(energy, smoothed, kNoiseQuantile);
  auto isClear = [&](size_t f) { return energy[f] >= threshold && smoothed[f] >= clear; };
  auto top =
      static_cast<size_t>(std::max_element(smoothed.begin(), smoothed.end()) - smoothed.begin());
  return isClear(top) ? SpanAround(frames, top, kLongestPauseFrames, isClear) : span;
}

std::vector<int16_t> SoundWithMargins(const std::vector<int16_t>& samples, const FrameSpan& span) {
  std::vector<int16_t> sound((span.last - span.first + 1 + 2 * kSoundMarginFrames) * kFrameSamples,
                             0);
  const auto count = static_cast<ptrdiff_t>(samples.size());
  const auto quietBefore = static_cast<ptrdiff_t>(span.first * kFrameSamples);
  const auto quietAfter = static_cast<ptrdiff_t>((span.last + 1) * kFrameSamples);
  ptrdiff_t from = (static_cast<ptrdiff_t>(span.first) - ptrdiff_t{kSoundMarginFrames}) *
                   static_cast<ptrdiff_t>(kFrameSamples);
  for (size_t i = 0; i < sound.size(); ++i) {
    ptrdiff_t at = from + static_cast<ptrdiff_t>(i);
    if (at < 0) at = -at - 1 < quietBefore ? -at - 1 : -1;
    if (at >= count) at = 2 * count - 1 - at >= quietAfter ? 2 * count - 1 - at : -1;
    if (at >= 0) sound[i] = samples[at];
  }
  return sound;
}

}  // namespace speech
