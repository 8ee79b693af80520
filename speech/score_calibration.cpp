// The pronunciation score's calibration, printed by
// bench/recognition/calibrate_score.py from the survey's takes of the
// development voices (522 takes).
#include "speech/score_calibration.h"

namespace speech {
namespace {

constexpr PhoneFit kPhoneFits[] = {
    {"AA", -1.493, 1.996}, {"AE", -2.364, 2.844}, {"AH", -3.196, 2.320}, {"AO", -1.174, 1.618},
    {"AY", -1.336, 1.413}, {"B", -3.350, 2.911},  {"CH", -1.702, 1.585}, {"D", -3.005, 3.105},
    {"EH", -2.756, 2.263}, {"ER", -2.471, 2.001}, {"EY", -1.613, 1.868}, {"F", -2.252, 1.903},
    {"G", -1.746, 2.367},  {"IH", -2.115, 1.764}, {"IY", -1.018, 1.251}, {"JH", -2.206, 3.792},
    {"K", -2.206, 1.918},  {"L", -4.681, 3.232},  {"M", -2.063, 2.439},  {"N", -2.250, 2.441},
    {"P", -3.525, 2.971},  {"R", -3.455, 3.234},  {"S", -1.470, 1.885},  {"SH", -2.057, 2.462},
    {"T", -2.028, 2.330},  {"TH", -1.646, 1.637}, {"UW", -1.131, 1.902}, {"V", -3.868, 2.904},
    {"W", -0.907, 1.540},  {"Y", -0.880, 1.690},
};

constexpr ScoreCalibration kCalibration{
    .phones = kPhoneFits,
    .otherPhone = {"", -2.325, 2.585},
    .phoneSoftMinSharpness = 0.5,
    .wordSoftMinSharpness = 4,
    .midpoint = -0.586,
    .widthBelow = 0.600,
    .widthAbove = 0.300,
    .competingConfidence = 0.452f,
};

}  // namespace

const ScoreCalibration& Calibration() { return kCalibration; }

}  // namespace speech
