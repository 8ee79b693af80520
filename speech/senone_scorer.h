#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct ps_decoder_s;
struct acmod_s;

namespace speech {

// Every senone's score in every frame of a take, computed the way the
// decoder library's tied-mixture acoustic model computes them when it scores
// all senones, to the bit, and written in its senone-score stream form, so
// that its decoders can search over them. The Gaussian densities of each
// codebook are evaluated for all codewords at once with the widest vector
// unit the machine has; each density still subtracts its dimensions one after
// another, in the library's order, so every sum rounds as the library's does.
//
// Unlike the library, each take starts from the same top codewords, so the
// scores of a take never depend on the takes before it.
class SenoneScorer {
 public:
  // Writes bytes of the stream; false stops the scoring.
  using Sink = std::function<bool(const char* bytes, size_t count)>;

  // The vector units the densities may run on, widest first.
  enum class Units { Widest, Avx2, Portable };

  // Null when `model` (the acoustic model of `decoder`) is not a tied-mixture
  // model of the layout this build knows, is set to skip frames, or the
  // machine lacks the units asked for.
  static std::unique_ptr<SenoneScorer> Of(ps_decoder_s* decoder, acmod_s* model,
                                          Units units = Units::Widest);
  ~SenoneScorer();
  SenoneScorer(const SenoneScorer&) = delete;
  SenoneScorer& operator=(const SenoneScorer&) = delete;

  // A take as this scorer scored it, for decoders that follow it
  // (Takeover::Follow): each frame's features and best codewords, and the
  // stream of its scores.
  class Take {
   public:
    Take();
    ~Take();
    Take(const Take&) = delete;
    Take& operator=(const Take&) = delete;
    // Where the stream that Score wrote for this take now lies, whole.
    void SetStream(std::span<const char> stream);
    struct Frames;

   private:
    friend class SenoneScorer;
    std::unique_ptr<Frames> frames_;
  };

  // Scores the take whose cepstra are `cepstra` (`frames` rows, normalised
  // in place by the take's mean) and writes the whole stream, header first;
  // with `take`, keeps there what decoders that follow the take need.
  bool Score(float** cepstra, int32_t frames, const Sink& sink, Take* take = nullptr);

  size_t SenoneCount() const { return senones_; }

  // Another decoder's copy of the same acoustic model (one whose search
  // scores only the senones it needs) evaluating its frames with this
  // scorer's vector units, on its own state and to the bit as the library
  // would. The library's evaluation is back when the takeover goes, which
  // must be before that decoder does; null when the model is not the same.
  class Takeover {
   public:
    ~Takeover();
    // Until Follow(nullptr), a frame of `take` (scored by the scorer that
    // took this model over, its stream set) whose features are the scorer's,
    // whose senones call on every codebook and whose frame before left the
    // same best codewords as the scorer's takes its scores from the scorer's
    // instead of computing the densities again: every codebook is then
    // searched from the same start over the same densities, so the bits are
    // those of an evaluation anew. Any other frame is evaluated anew.
    // `take` must outlive the following.
    void Follow(const Take* take);
    // Frames taken from the take followed since the last Follow.
    int32_t FramesFollowed() const;
    Takeover(const Takeover&) = delete;
    Takeover& operator=(const Takeover&) = delete;
    struct State;

   private:
    friend class SenoneScorer;
    explicit Takeover(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
  };
  std::unique_ptr<Takeover> TakeOver(acmod_s* model) const;

  // The name of the vector unit the densities run on ("avx512", "avx2",
  // "portable").
  const char* Unit() const;

 private:
  SenoneScorer() = default;
  struct Codebooks;

  // Returns the best score, subtracted from each.
  int16_t EvaluateFrame(float* const* streams, int16_t* scores);
  void Begin(Take::Frames& take, int32_t count) const;
  void Keep(Take::Frames& take, int32_t frame, float* const* streams, int16_t best) const;

  ps_decoder_s* decoder_ = nullptr;
  std::shared_ptr<Codebooks> codebooks_;
  std::string header_;
  size_t senones_ = 0;
};

// A decoder's acoustic model, or null when the installed library lays its
// decoder out otherwise than this build knows.
acmod_s* AcousticModelOf(ps_decoder_s* decoder);

}  // namespace speech
