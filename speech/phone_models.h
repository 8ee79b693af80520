#pragma once
// The acoustic model's phones as hidden Markov models: which senones each
// phone's states emit with and how its states follow each other, read from the
// model's files. With the senone scores a decoder kept for every frame of a
// take, any phone can be fitted to any stretch of frames without decoding the
// take again.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace speech {

inline constexpr int kPhoneStates = 3;

// Where a phone stands in its word; the model's context-dependent phones
// differ by it.
enum class WordPosition { Internal = 0, Begin = 1, End = 2, Single = 3 };

class PhoneModels {
 public:
  // From the model folder's binary model definition ("mdef") and transition
  // matrices; nothing when either cannot be read or is of another form
  // (a model of other than three states per phone).
  static std::optional<PhoneModels> Load(const std::string& folder);

  int CiCount() const { return static_cast<int>(ciNames_.size()); }
  // The context-independent phone of a symbol ("IY"); -1 when unknown.
  int CiPhone(std::string_view symbol) const;
  const std::string& CiName(int ci) const { return ciNames_[static_cast<size_t>(ci)]; }
  // Silence and the noise models.
  bool IsFiller(int ci) const { return fillers_[static_cast<size_t>(ci)]; }
  int Silence() const { return silence_; }

  // The model of `base` between `left` and `right` at `position`; -1 when
  // the model has none for that context.
  int Triphone(int base, int left, int right, WordPosition position) const;

  // A phone's (CI or triphone) senone per state and log transition
  // probabilities (nats; from state i to i and to i + 1, the last one's to
  // the exit).
  struct Hmm {
    std::array<uint16_t, kPhoneStates> senones{};
    std::array<double, kPhoneStates> stay{};
    std::array<double, kPhoneStates> next{};
  };
  Hmm HmmOf(int phone) const;
  int SenoneCount() const { return senoneCount_; }
  // The base phone each senone belongs to, in whatever context.
  int BaseOf(uint16_t senone) const { return senoneBase_[senone]; }

 private:
  struct TreeNode {
    int16_t context;
    int16_t children;
    int32_t value;  // the first child's index, or the phone when it has none
  };
  struct Phone {
    int32_t sequence;
    int32_t transitions;
  };

  std::vector<std::string> ciNames_;
  std::vector<bool> fillers_;
  int silence_ = -1;
  int senoneCount_ = 0;
  std::vector<TreeNode> tree_;
  std::vector<Phone> phones_;
  std::vector<uint8_t> senoneBase_;
  std::vector<uint16_t> sequences_;  // kPhoneStates senones per sequence
  std::vector<std::array<double, 2 * kPhoneStates>> transitions_;  // stay, next per state
};

// Every senone's score in every frame of a pass, as the decoder keeps them
// (its score-file form), read in place. Scores are the decoder's: worse is
// higher, the best of a frame near 0.
class FrameScores {
 public:
  // Nothing unless the bytes hold every one of `senones` senones in every
  // frame (as a decoder that scores them all writes them).
  static std::optional<FrameScores> Parse(std::span<const char> bytes, int senones);
  size_t Frames() const { return frames_.size(); }
  int16_t Score(size_t frame, uint16_t senone) const {
    int16_t score;
    std::memcpy(&score, frames_[frame] + 2 * size_t{senone}, sizeof score);  // may be unaligned
    return score;
  }

 private:
  std::vector<const char*> frames_;
};

// The log likelihood (nats) of `hmm` over frames [first, last], entering its
// first state at `first` and leaving its last after `last`; the Viterbi best
// path, each state held at least one frame (or, over fewer frames than
// states, some states passed over). `natsPerUnit` turns the decoder's
// senone scores into nats.
double FitOver(const PhoneModels::Hmm& hmm, const FrameScores& scores, size_t first, size_t last,
               double natsPerUnit);

// FitOver of `hmm` over [first, first + k] for every k below `longest` (and
// within the frames), in one pass.
std::vector<double> FitsFrom(const PhoneModels::Hmm& hmm, const FrameScores& scores, size_t first,
                             size_t longest, double natsPerUnit);

// A phone of a sequence to lay over a take's frames: its model, the longest
// stretch it may take, and whether it may take none (a pause).
struct SequencePhone {
  PhoneModels::Hmm hmm;
  size_t longest = 1;
  bool optional = false;
  // The frames its stretch may start and end within (inclusive).
  size_t firstFrom = 0, firstTo = SIZE_MAX;
  size_t lastFrom = 0, lastTo = SIZE_MAX;
  // Where its stretch is expected to start and end, and how much each frame
  // away from there costs (nats of the sharpened likelihood); nothing at 0.
  size_t startNear = 0, endNear = 0;
  double startCost = 0, endCost = 0;
};

// A stretch of frames a phone may take, and how likely it is among all the
// ways of laying the sequence over the frames.
struct WeightedStretch {
  size_t first = 0;
  size_t last = 0;  // inclusive
  double weight = 0;
};

// Every way of laying `sequence` over all the frames in order, each phone
// fitted to a stretch of its own as FitOver fits it, weighed by its
// likelihood taken to the power `sharpness`: for each phone, the stretches
// it takes with their share of that weight, summing to one (the unlikely
// ones left out), most likely first; a pause's shares of the ways in which
// it takes any frames. Two ways of laying it that fit about equally well
// share the weight about equally, so that a slight change of the take moves
// the shares slightly instead of flipping from one to the other. Empty when
// the sequence cannot be laid over the frames.
std::vector<std::vector<WeightedStretch>> StretchesOf(const std::vector<SequencePhone>& sequence,
                                                      const FrameScores& scores, double natsPerUnit,
                                                      double sharpness);

}  // namespace speech
