#include "speech/phone_score.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <span>

#include "speech/phone_verdict.h"
#include "speech/score_calibration.h"

namespace speech {
namespace {

// A phone fitting its frames no worse than this (nats per frame against the
// best phone there) is something of the prompt said.
constexpr double kSpokenPhoneFloor = -8.0;
// No phone fits worse than this (nats per frame).
constexpr double kWorstLogRatio = -50.0;

// How much the likelihood of a way of laying the prompt over the take
// counts in weighing its phones' stretches (a power of it): well below one,
// so that ways a few nats apart, which a slight change of the take puts in
// either order, share the weight.
constexpr double kLayingSharpness = 0.1;
// The longest stretch (frames) a phone may take in those ways, unless the
// aligner's best path gave it more.
constexpr size_t kLongestPhoneFrames = 40;
// Where the ways of laying the prompt agree with the aligner's best path on
// a phone's edge (within kAnchorReach frames, on average over the ways, or
// often enough right by it),
// each frame the edge lies from the path's costs up to kAnchorCost (nats of
// the sharpened likelihood), less the further apart the two are: the path,
// which the aligner found with all its models, settles where the ways leave
// an edge open (a weak onset that a wrong first phone would take to hide
// in, a short vowel squeezed between its neighbours), while a path that has
// gone astray (a word's first sound given to the silence before it in one
// take and not in the next) is left out.
constexpr double kAnchorCost = 0.5;
constexpr double kAnchorReach = 6.0;
// However far apart on average, an edge that the ways put within a frame of
// the path's with at least this share keeps the whole cost: the ways leave
// it open, spread over frames that fit one phone as well as the next.
constexpr double kAnchorShare = 0.25;
// Where the ways of laying put both edges of a phone within kNearPathFrames
// of the aligner's path (on average over the ways), the phone is where the
// path has it, and the ways' spreading it onto the frames beside it (a weak
// onset given some of the silence before it, a short vowel squeezed by its
// neighbour) only blurs its evidence: its fit comes up toward its fit over
// the path's stretch, by at most kMostTowardPath nats per frame, so that a
// path that fits a phone of the wrong prompt or accent far better than the
// ways do does not carry it. Less so the further the ways are from the
// path, and not at all from kFarFromPathFrames, so that a phone whose edges
// move a frame with the take's level or silence moves its score little.
constexpr double kNearPathFrames = 4.0;
constexpr double kFarFromPathFrames = 8.0;
constexpr double kMostTowardPath = 0.6;
// Frames quieter than this (RMS in sample steps, about -66 dBFS) are silence
// whatever the take's level; a take with none louder holds no speech.
constexpr double kQuietFloorRms = 16.0;
// Frames this far below the take's loudest frame (dB) are silence around the
// speech.
constexpr double kSpeechRangeDb = 30.0;
// Speech rises and falls with its syllables: a sound whose frame energies
// spread less than this (standard deviation, dB) is a steady tone or noise,
// unless its energies smoothed over kSmoothingFrames spread at least the
// second. A word of one long vowel ("owe", a British "air") varies from
// frame to frame less than noise does, but rises and falls as a whole more
// than smoothed noise does, whose dips and swells last a frame or two.
constexpr double kLeastSpeechSpreadDb = 3.0;
constexpr double kLeastSmoothedSpeechSpreadDb = 2.0;
// In steady noise (a room's hum, a crowd's babble) the sound starts where the
// energy, smoothed over this many frames, rises well clear of the noise: this
// share of the way from the noise's level to the loudest frame, and no more
// than so many dB above the noise. Whether there is noise at all is told by
// the quietest tenth of the frames (in quiet, a short silence around the
// speech is enough).
// The noise's level is measured next to the speech, not over the whole take:
// babble swells and fades over seconds, and its deepest gaps are in some
// stretches of it and not in others, so that more of the same babble around
// the same speech, or a different share of the take the speech is, moved
// the sound's edges. First next to the take's loudest part (within
// kLoudPartDb of its loudest smoothed frame), then next to the sound found
// with that level, until the sound stays the same (at most kNoiseRounds
// times): the level of the quieter frames (this share of them) within
// kNoiseReachFrames beyond the sound's edges, kNoiseGuardFrames clear of
// them; those of the whole take where fewer than kLeastNoiseFrames lie there.
// Starting from the loudest part, the sound grows out of the speech only as
// far as the noise next to it lets it, whatever lies further away.
constexpr size_t kSmoothingFrames = 5;
constexpr double kQuietQuantile = 0.1;
constexpr double kNoiseQuantile = 0.3;
constexpr double kClearOfNoiseShare = 0.65;
constexpr double kClearOfNoiseDb = 15.0;
constexpr double kLoudPartDb = 10.0;
constexpr size_t kNoiseGuardFrames = 5;
constexpr size_t kNoiseReachFrames = 20;
constexpr size_t kLeastNoiseFrames = 10;
constexpr int kNoiseRounds = 4;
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

// How much longer than usual each phone is: the log of its frames against
// its usual frames where it stands, within a word or at its end.
std::vector<double> LengthsAgainstUsual(const std::vector<PhoneScore>& phones) {
  std::vector<double> lengths;
  for (size_t i = 0; i < phones.size(); ++i) {
    bool endsWord = i + 1 == phones.size() || phones[i + 1].word != phones[i].word;
    const PhoneFit& fit = FitOf(phones[i].phone);
    double usual = endsWord ? fit.finalFrames : fit.frames;
    lengths.push_back(std::log(std::max<double>(phones[i].frameCount, 1) / usual));
  }
  return lengths;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t half = values.size() / 2;
  return values.size() % 2 != 0 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// What each phone loses (spreads) for holding far more frames than it
// takes at the take's rate: the median of the other phones' lengths against
// their usual ones, each taken as no shorter than usual (a stop squeezed
// into its fewest frames says nothing of the rate). Nothing where no other
// phone gives the rate.
std::vector<double> Overlong(const std::vector<PhoneScore>& phones) {
  const ScoreCalibration& calibration = Calibration();
  std::vector<double> lengths = LengthsAgainstUsual(phones), lost(phones.size(), 0.0);
  if (phones.size() < 2) return lost;
  for (size_t i = 0; i < phones.size(); ++i) {
    std::vector<double> others;
    for (size_t j = 0; j < phones.size(); ++j)
      if (j != i) others.push_back(std::max(0.0, lengths[j]));
    double beyond = lengths[i] - Median(std::move(others)) - calibration.overlongAllowance;
    lost[i] = calibration.overlongWeight * std::max(0.0, beyond);
  }
  return lost;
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

double Quantile(std::vector<double> values, double quantile) {
  auto at = values.begin() + static_cast<ptrdiff_t>(quantile * static_cast<double>(values.size()));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// The smoothed energy a frame of the sound rises to, clear of the noise
// under it.
double ClearOfNoiseDb(double noiseDb, const std::vector<double>& smoothed) {
  double peak = *std::max_element(smoothed.begin(), smoothed.end());
  return noiseDb + std::min(kClearOfNoiseDb, kClearOfNoiseShare * (peak - noiseDb));
}

// The noise's level (the quieter frames') next to `sound`, or over the whole
// take where too few frames lie next to it.
double NoiseNextTo(const std::vector<double>& energyDb, const FrameSpan& sound) {
  std::vector<double> near, apart;
  for (size_t f = 0; f < energyDb.size(); ++f) {
    bool before = f + kNoiseGuardFrames < sound.first;
    bool after = f > sound.last + kNoiseGuardFrames;
    if (!before && !after) continue;
    apart.push_back(energyDb[f]);
    if ((before && f + kNoiseGuardFrames + kNoiseReachFrames >= sound.first) ||
        (after && f <= sound.last + kNoiseGuardFrames + kNoiseReachFrames))
      near.push_back(energyDb[f]);
  }
  const std::vector<double>& noise = near.size() >= kLeastNoiseFrames    ? near
                                     : apart.size() >= kLeastNoiseFrames ? apart
                                                                         : energyDb;
  return Quantile(noise, kNoiseQuantile);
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

// The frames of the sound in noise: the loudest frame's and those near it
// clear of the noise next to them; nothing when the loudest one is not.
std::optional<FrameSpan> ClearOfNoise(const std::vector<double>& energy,
                                      const std::vector<double>& smoothed, double threshold) {
  auto top =
      static_cast<size_t>(std::max_element(smoothed.begin(), smoothed.end()) - smoothed.begin());
  auto spanAbove = [&](double level) {
    return SpanAround(energy.size(), top, kLongestPauseFrames,
                      [&](size_t f) { return energy[f] >= threshold && smoothed[f] >= level; });
  };
  FrameSpan sound = spanAbove(smoothed[top] - kLoudPartDb);
  for (int round = 0; round < kNoiseRounds; ++round) {
    double clear = ClearOfNoiseDb(NoiseNextTo(energy, sound), smoothed);
    if (energy[top] < threshold || smoothed[top] < clear) return std::nullopt;
    FrameSpan next = spanAbove(clear);
    if (next.first == sound.first && next.last == sound.last) break;
    sound = next;
  }
  return sound;
}

// An aligned phone other than a pause: where it stands in the alignment,
// its context-independent phone (-1: one the model lacks), its aligned
// neighbours, and whether it begins a word (a pause may come before it).
struct AlignedModel {
  size_t index = 0;  // in the alignment
  int ci = -1;
  PhoneContext context;
  bool beginsWord = false;
};

std::vector<AlignedModel> ModelsOf(const std::vector<TimedPhone>& aligned,
                                   const PhoneModels& models) {
  std::vector<AlignedModel> phones;
  for (size_t i = 0; i < aligned.size(); ++i) {
    if (IsPause(aligned[i])) continue;
    AlignedModel phone{i, models.CiPhone(aligned[i].phone), ContextOf(aligned, i, models)};
    phone.beginsWord = phones.empty() || aligned[phones.back().index].word != aligned[i].word;
    phones.push_back(phone);
  }
  return phones;
}

FrameSpan PathStretch(const TimedPhone& timed) {
  return {static_cast<size_t>(std::max(timed.startFrame, 0)),
          static_cast<size_t>(std::max(timed.endFrame, 0))};
}

// The stretch each phone takes in the aligner's best path, all its weight.
std::vector<std::vector<WeightedStretch>> AlignedStretches(
    const std::vector<TimedPhone>& aligned, const std::vector<AlignedModel>& phones) {
  std::vector<std::vector<WeightedStretch>> stretches;
  for (const AlignedModel& phone : phones) {
    FrameSpan path = PathStretch(aligned[phone.index]);
    stretches.push_back({{path.first, path.last, 1.0}});
  }
  return stretches;
}

// An aligned phone to lay over the take: its model and the longest stretch
// it may take.
SequencePhone ToLay(const AlignedModel& phone, const TimedPhone& timed, const PhoneModels& models) {
  size_t own = static_cast<size_t>(std::max(timed.endFrame - timed.startFrame + 1, 1));
  return {models.HmmOf(ModelIn(models, phone.ci, phone.context)),
          std::max(kLongestPhoneFrames, 2 * own), false};
}

// Where the free ways of laying put one edge of a phone: on average, and
// the share of them within a frame of the path's.
struct LaidEdge {
  double mean = 0;
  double nearPath = 0;
};

// The cost per frame of an edge away from the aligner's path.
double AnchorCost(const LaidEdge& laid, size_t pathAt) {
  double apart = std::abs(laid.mean - static_cast<double>(pathAt));
  double agreed = std::max(0.0, 1.0 - apart / kAnchorReach);
  return kAnchorCost * std::max(agreed, std::min(1.0, laid.nearPath / kAnchorShare));
}

// Draws each phone's edges toward the aligner's path where the free ways of
// laying (`free`, of the sequence's phones at `at`) agree with it.
void AnchorToPath(const std::vector<std::vector<WeightedStretch>>& free,
                  const std::vector<size_t>& at, const std::vector<TimedPhone>& aligned,
                  const std::vector<AlignedModel>& phones, std::vector<SequencePhone>& sequence) {
  auto add = [](LaidEdge& edge, size_t at, size_t pathAt, double weight) {
    edge.mean += weight * static_cast<double>(at);
    if (at + 1 >= pathAt && at <= pathAt + 1) edge.nearPath += weight;
  };
  for (size_t p = 0; p < phones.size(); ++p) {
    FrameSpan path = PathStretch(aligned[phones[p].index]);
    LaidEdge start, end;
    for (const WeightedStretch& stretch : free[at[p]]) {
      add(start, stretch.first, path.first, stretch.weight);
      add(end, stretch.last, path.last, stretch.weight);
    }
    SequencePhone& laid = sequence[at[p]];
    laid.startNear = path.first;
    laid.endNear = path.last;
    laid.startCost = AnchorCost(start, path.first);
    laid.endCost = AnchorCost(end, path.last);
  }
}

// The prompt's phones with a pause or none before each word and after the
// last, laid over all the take's frames in every way, weighed, and drawn
// toward the aligner's path where the ways agree with it: the phones'
// likely stretches. Where the model cannot lay them (a phone it lacks,
// fewer frames than phones), the stretches of the aligner's best path.
std::vector<std::vector<WeightedStretch>> LikelyStretches(const std::vector<TimedPhone>& aligned,
                                                          const std::vector<AlignedModel>& phones,
                                                          const PhoneModels& models,
                                                          const FrameScores& scores,
                                                          double natsPerUnit) {
  SequencePhone pause{models.HmmOf(models.Silence()), scores.Frames(), true};
  std::vector<SequencePhone> sequence;
  std::vector<size_t> at;  // of each phone in the sequence
  for (const AlignedModel& phone : phones) {
    if (phone.ci < 0) return AlignedStretches(aligned, phones);
    if (phone.beginsWord) sequence.push_back(pause);
    at.push_back(sequence.size());
    sequence.push_back(ToLay(phone, aligned[phone.index], models));
  }
  sequence.push_back(pause);
  std::vector<std::vector<WeightedStretch>> laid =
      StretchesOf(sequence, scores, natsPerUnit, kLayingSharpness);
  if (laid.empty()) return AlignedStretches(aligned, phones);
  AnchorToPath(laid, at, aligned, phones, sequence);
  laid = StretchesOf(sequence, scores, natsPerUnit, kLayingSharpness);
  if (laid.empty()) return AlignedStretches(aligned, phones);
  std::vector<std::vector<WeightedStretch>> stretches;
  for (size_t i : at) stretches.push_back(std::move(laid[i]));
  return stretches;
}

// The phone's model and its competitors' (every phone but the noises), each
// in the phone's context.
struct Competitors {
  std::vector<int> phones;
  std::vector<PhoneModels::Hmm> hmms;
  size_t own = 0;  // the aligned phone among them
};

Competitors CompetitorsOf(const AlignedModel& phone, const PhoneModels& models) {
  Competitors competitors;
  for (int ci = 0; ci < models.CiCount(); ++ci) {
    if (models.IsFiller(ci) && ci != models.Silence()) continue;
    if (ci == phone.ci) competitors.own = competitors.phones.size();
    competitors.phones.push_back(ci);
    competitors.hmms.push_back(models.HmmOf(ModelIn(models, ci, phone.context)));
  }
  return competitors;
}

// The fits of the phone and of each competitor over its stretches, each
// stretch's fits weighed by the stretch's weight, and the best speech phone
// over its likeliest stretch.
struct Weighed {
  double own = 0, best = 0;  // weighed, nats
  std::vector<double> each;  // of each competitor, weighed, nats
  double frames = 0;         // weighed
  double likeliest = 0;      // the weight of the stretch `heard` is of
  std::string heard;
};

// One stretch's fits, finite, and the phone's no further below the best
// than kWorstLogRatio per frame: a phone the model cannot fit at all fits
// as badly as any can, and a competitor it cannot fit loses as badly.
void AddStretch(const std::vector<double>& fits, size_t own, double frames, double weight,
                Weighed& fit) {
  double best = *std::max_element(fits.begin(), fits.end());
  double ratio = std::isfinite(fits[own]) && std::isfinite(best)
                     ? std::max((fits[own] - best) / frames, kWorstLogRatio)
                     : kWorstLogRatio;
  double top = std::isfinite(best) ? best : 0.0;
  double ownFit = top + ratio * frames, reach = -kWorstLogRatio * frames;
  fit.own += weight * ownFit;
  fit.best += weight * top;
  for (size_t c = 0; c < fits.size(); ++c) {
    double other = std::isfinite(fits[c]) ? std::clamp(fits[c], ownFit - reach, ownFit + reach)
                                          : ownFit - reach;
    fit.each[c] += weight * (c == own ? ownFit : other);
  }
  fit.frames += weight * frames;
}

// Adds stretches that all start at one frame, the competitors fitted to all
// of them in one pass each.
void AddFrom(const Competitors& competitors, const PhoneModels& models, const FrameScores& scores,
             double natsPerUnit, std::span<const WeightedStretch> stretches, Weighed& fit) {
  constexpr double kNone = -std::numeric_limits<double>::infinity();
  size_t first = stretches.front().first, longest = 0;
  for (const WeightedStretch& stretch : stretches)
    longest = std::max(longest, stretch.last - first + 1);
  std::vector<std::vector<double>> fits;
  for (const PhoneModels::Hmm& hmm : competitors.hmms)
    fits.push_back(FitsFrom(hmm, scores, first, longest, natsPerUnit));
  std::vector<double> fitsOver(fits.size());
  for (const WeightedStretch& stretch : stretches) {
    size_t k = stretch.last - first;
    for (size_t c = 0; c < fits.size(); ++c) fitsOver[c] = k < fits[c].size() ? fits[c][k] : kNone;
    size_t bestSpeech = competitors.own;
    for (size_t c = 0; c < fits.size(); ++c) {
      bool speech = competitors.phones[c] != models.Silence();
      if (speech && fitsOver[c] > fitsOver[bestSpeech]) bestSpeech = c;
    }
    AddStretch(fitsOver, competitors.own, static_cast<double>(k + 1), stretch.weight, fit);
    if (stretch.weight > fit.likeliest) {
      fit.likeliest = stretch.weight;
      fit.heard = models.CiName(competitors.phones[bestSpeech]);
    }
  }
}

// The fits over `stretches`, each frame of each stretch counted by the
// stretch's weight: a phone squeezed into a few frames in some ways counts
// as the few frames it is.
Weighed FitsOver(const Competitors& competitors, std::vector<WeightedStretch> stretches,
                 const PhoneModels& models, const FrameScores& scores, double natsPerUnit) {
  std::stable_sort(stretches.begin(), stretches.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Weighed weighed;
  weighed.each.assign(competitors.phones.size(), 0.0);
  for (size_t from = 0, to = 0; from < stretches.size(); from = to) {
    while (to < stretches.size() && stretches[to].first == stretches[from].first) ++to;
    AddFrom(competitors, models, scores, natsPerUnit,
            std::span<const WeightedStretch>(stretches).subspan(from, to - from), weighed);
  }
  return weighed;
}

// How far (frames) the ways put the phone's edges from the path's, on
// average over the ways: the further of its two edges.
double FromPath(const std::vector<WeightedStretch>& stretches, FrameSpan path) {
  double first = 0, last = 0, total = 0;
  for (const WeightedStretch& stretch : stretches) {
    first += stretch.weight * static_cast<double>(stretch.first);
    last += stretch.weight * static_cast<double>(stretch.last);
    total += stretch.weight;
  }
  if (total <= 0) return std::numeric_limits<double>::infinity();
  return std::max(std::abs(first / total - static_cast<double>(path.first)),
                  std::abs(last / total - static_cast<double>(path.last)));
}

double RatioOf(const Weighed& fit) { return (fit.own - fit.best) / fit.frames; }

// The phone's fit per frame over its likely stretches, drawn toward its fit
// over the path's stretch where the ways put it near there, over as many
// frames as the path gave it.
SegmentFit FitOverStretches(const AlignedModel& phone, std::vector<WeightedStretch> stretches,
                            const TimedPhone& timed, const PhoneModels& models,
                            const FrameScores& scores, double natsPerUnit, EachFit& each) {
  Competitors competitors = CompetitorsOf(phone, models);
  FrameSpan path = PathStretch(timed);
  double fromPath =
      path.last >= path.first ? FromPath(stretches, path) : std::numeric_limits<double>::infinity();
  double nearPath = std::clamp(
      (kFarFromPathFrames - fromPath) / (kFarFromPathFrames - kNearPathFrames), 0.0, 1.0);
  Weighed weighed = FitsOver(competitors, std::move(stretches), models, scores, natsPerUnit);
  if (weighed.frames <= 0) return {-std::numeric_limits<double>::infinity(), 0, ""};
  if (nearPath > 0) {
    Weighed onPath =
        FitsOver(competitors, {{path.first, path.last, 1.0}}, models, scores, natsPerUnit);
    double toward = nearPath * std::clamp(RatioOf(onPath) - RatioOf(weighed), 0.0, kMostTowardPath);
    weighed.own += toward * weighed.frames;
    weighed.each[competitors.own] = weighed.own;
  }
  double scale = std::max(timed.endFrame - timed.startFrame + 1, 1) / weighed.frames;
  for (size_t c = 0; c < competitors.phones.size(); ++c)
    each.emplace_back(models.CiName(competitors.phones[c]), scale * weighed.each[c]);
  return {scale * weighed.own, scale * weighed.best, weighed.heard};
}

// Every phone's fit over its stretches (those of `phones`, in order), and in
// `each` every competitor's.
std::vector<SegmentFit> FitEach(const std::vector<TimedPhone>& aligned,
                                const std::vector<AlignedModel>& phones,
                                std::vector<std::vector<WeightedStretch>> stretches,
                                const PhoneModels& models, const FrameScores& scores,
                                double natsPerUnit, std::vector<EachFit>& each) {
  std::vector<SegmentFit> fits;
  each.assign(phones.size(), {});
  for (size_t i = 0; i < phones.size(); ++i) {
    fits.push_back(phones[i].ci < 0 ? SegmentFit{-std::numeric_limits<double>::infinity(), 0, ""}
                                    : FitOverStretches(phones[i], std::move(stretches[i]),
                                                       aligned[phones[i].index], models, scores,
                                                       natsPerUnit, each[i]));
  }
  return fits;
}

}  // namespace

std::vector<SegmentFit> FitPhones(const std::vector<TimedPhone>& aligned, const PhoneModels& models,
                                  const FrameScores& scores, double natsPerUnit,
                                  std::vector<EachFit>* each) {
  std::vector<AlignedModel> phones = ModelsOf(aligned, models);
  std::vector<EachFit> every;
  std::vector<SegmentFit> fits =
      FitEach(aligned, phones, LikelyStretches(aligned, phones, models, scores, natsPerUnit),
              models, scores, natsPerUnit, every);
  if (each != nullptr) *each = std::move(every);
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
    scores.push_back(score);
  }
  std::vector<double> tooLong = Overlong(scores);
  for (size_t i = 0; i < scores.size(); ++i) {
    scores[i].overlong = tooLong[i];
    scores[i].against -= tooLong[i];
    scores[i].score = ConfidenceFromScore(scores[i].against);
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
  std::vector<double> smoothed = Smoothed(energy);
  auto within = [&](const std::vector<double>& values) {
    return std::vector<double>(values.begin() + static_cast<ptrdiff_t>(span->first),
                               values.begin() + static_cast<ptrdiff_t>(span->last) + 1);
  };
  if (Spread(within(energy)) < kLeastSpeechSpreadDb &&
      Spread(within(smoothed)) < kLeastSmoothedSpeechSpreadDb)
    return std::nullopt;
  // Within it, the part clear of any noise around it (all of it in quiet).
  if (ClearOfNoiseDb(Quantile(energy, kQuietQuantile), smoothed) <= threshold) return span;
  return ClearOfNoise(energy, smoothed, threshold).value_or(*span);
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
