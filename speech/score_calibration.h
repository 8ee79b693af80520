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
// even when said well: each is judged against its own.
struct PhoneFit {
  std::string_view phone;
  double mean = 0;
  double spread = 1;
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
  // With dictation competing, the prompt's phrase stands at this confidence
  // or above.
  float competingConfidence = 0.5f;
};

const ScoreCalibration& Calibration();

}  // namespace speech
