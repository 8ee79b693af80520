#pragma once
// Goodness of pronunciation: how well each phone of the prompt's forced
// alignment fits its frames, against the best of all the model's phones over
// exactly those frames, and the phrase confidence built from those phone
// scores so that one clearly wrong sound pulls the whole phrase down.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/phone_models.h"

namespace speech {

// Samples in a decoder frame: 10 ms at 16 kHz.
inline constexpr size_t kFrameSamples = 160;

// One stretch of a decoder's best path: a phone (or a silence) over frames.
struct TimedPhone {
  std::string phone;  // symbol of the model's phone set ("IY", "SIL")
  int startFrame = 0;
  int endFrame = 0;     // inclusive
  double acoustic = 0;  // acoustic log-likelihood over the stretch, nats
  uint32_t word = 0;    // aligned phones: index of the phrase word it belongs to
};

// How well a phone of the alignment fits its frames against one competing
// phone: nats per frame, positive where its own model fits better.
struct PhoneContest {
  std::string phone;  // the competing phone
  double logRatio = 0;
};

// The score of one phone of the prompt's alignment.
struct PhoneScore {
  std::string phone;    // the prompt's phone
  std::string heardAs;  // the speech phone that fits the same frames best
  uint32_t word = 0;    // index of the phrase element it belongs to
  uint32_t startFrame = 0;
  uint32_t frameCount = 0;
  double logRatio = 0;  // nats per frame against the best phone, at most 0
  float score = 0;      // `against` on the confidence scale, 0..1
  double against = 0;   // the log ratio against the phone's fit in takes of the right
                        // word, in its spreads, short phones weighed less, and `verdict`
  double verdict = 0;   // over `contests` (phone_verdict.h), in the same spreads
  double overlong = 0;  // spreads taken from `against` for holding far more frames
                        // than the phone takes at the take's rate
  std::vector<PhoneContest> contests;  // against each phone fitted over its frames
};

// How one phone of the alignment and its competitors fit the phone's frames:
// log likelihoods in nats over as many frames as the phone's. Each is its
// fit per frame over every stretch the phone is likely to take, weighed by
// how likely the stretch is.
struct SegmentFit {
  double own = 0;          // the aligned phone
  double best = 0;         // the best of all phones, the aligned one among them
  std::string bestSpeech;  // the best phone other than silence, in its likeliest stretch
};

// Every phone fitted over one aligned phone's frames (the aligned one among
// them), by its symbol, in nats as `SegmentFit`'s: what the verdict weighs
// the aligned phone against.
using EachFit = std::vector<std::pair<std::string, double>>;

// Fits every phone of the alignment (pauses, "SIL", give the context only)
// and all the model's phones over its frames, from the senone scores of every
// frame: each phone's model between the aligned phone's neighbours, so that
// the phone and its competitors are measured alike. The frames are those of
// every way of laying the prompt's phones (with a pause or none before,
// between and after the words) over the take, weighed by how well each fits
// and drawn toward the aligner's best path where the ways agree with it:
// where two ways fit about equally well, a slight change of the take (a
// level, a frame more of silence) that tips one above the other moves the
// score slightly. One fit per phone other than the pauses, and in `each`
// (where given) every phone's fit there.
std::vector<SegmentFit> FitPhones(const std::vector<TimedPhone>& aligned, const PhoneModels& models,
                                  const FrameScores& scores, double natsPerUnit,
                                  std::vector<EachFit>* each = nullptr);

// Scores each aligned phone (pauses left out) from its fit, and with every
// phone's fit where given, the verdict over them. A phone that holds far
// more frames than it would at the rate of the take's other phones counts
// against the prompt: a shorter prompt laid over a longer word gives the
// rest of the word to one phone.
std::vector<PhoneScore> ScorePhones(const std::vector<TimedPhone>& aligned,
                                    const std::vector<SegmentFit>& fits,
                                    const std::vector<EachFit>* each = nullptr);

// The phrase's score: a soft minimum over its words, each a soft minimum
// over its phones' `against`. -infinity without phones.
double PhraseScore(const std::vector<PhoneScore>& phones);

// The calibrated monotone map of a phrase's or a phone's score to 0..1.
float ConfidenceFromScore(double score);

// Whether any phone of the alignment fits its frames as speech does: when
// none does (silence, a tone, noise alone), nothing of the prompt was said.
bool AnyPhoneSpoken(const std::vector<PhoneScore>& phones);

// The frames (10 ms from the take's start) of the take's sound, loudest
// quiet and loudest sound aside: from the first to the last frame that rises
// to within a fixed range of the loudest one. Nothing when no frame rises
// above the quiet floor. Longer silence before or after the same speech, or
// another level, gives the same frames of it. Nothing either for a sound that
// does not rise and fall as speech does (a steady tone, noise alone).
struct FrameSpan {
  size_t first = 0;
  size_t last = 0;  // inclusive
};
std::optional<FrameSpan> SoundSpan(const std::vector<int16_t>& samples);

// The quiet kept on each side of the sound for the decoders' silence models
// (and weak consonants at the edges), in frames.
inline constexpr size_t kSoundMarginFrames = 30;

// The take's sound with the same margin of quiet on each side whatever the
// take held around it. Where it held less quiet than the margin, the quiet it
// held is reflected at its edge, so that a room's noise goes on through the
// margin as it would have; silence where that quiet is too short. Never any
// of the sound itself.
std::vector<int16_t> SoundWithMargins(const std::vector<int16_t>& samples, const FrameSpan& span);

}  // namespace speech
