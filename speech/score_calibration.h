#pragma once
// The calibration of the pronunciation score, set on the development voices
// of the survey in bench/recognition (bench/recognition/calibrate_score.py
// prints it from the survey's takes): how each phone of the model fits takes
// of the right word, and the map of the combined phone scores to 0..1.
#include <span>
#include <string_view>

namespace speech {

// How a phone of the right word fits its frames against the best phone: the
// mean and spread of its log ratio (nats per frame) in takes of the right
// word. Some phones are heard well by the acoustic model, others fit weakly
// even when said well: each is judged against its own. And how many frames
// it usually holds in those takes (the geometric mean), within a word and
// at a word's end, where speakers draw sounds out.
struct PhoneFit {
  std::string_view phone;
  double mean = 0;
  double spread = 1;
  double frames = 10;
  double finalFrames = 10;
};

struct ScoreCalibration {
  std::span<const PhoneFit> phones;
  PhoneFit otherPhone;  // a phone not in the table
  // Sharpness of the soft minimum over a word's phones and over the phrase's
  // words (per spread).
  double phoneSoftMinSharpness = 1;
  double wordSoftMinSharpness = 1;
  // The combined score (spreads from the right word's fit) at which the
  // confidence is one half, and the widths of the logistic below and above.
  double midpoint = 0;
  double widthBelow = 1;
  double widthAbove = 1;
  // A phone that holds more than e^overlongAllowance times its usual frames
  // at the take's rate counts against the prompt: overlongWeight spreads per
  // unit of the log of the excess. A shorter prompt laid over a longer word
  // leaves the rest of the word to one of its phones, whose evidence per
  // frame may still be fair.
  double overlongAllowance = 1;
  double overlongWeight = 0;
  // With dictation competing, the prompt's phrase stands at this confidence
  // or above.
  float competingConfidence = 0.5f;
};

const ScoreCalibration& Calibration();

}  // namespace speech
