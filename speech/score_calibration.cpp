// The pronunciation score's calibration, printed by
// bench/recognition/calibrate_score.py from the survey's takes of the
// development voices (2196 takes).
#include "speech/score_calibration.h"

namespace speech {
namespace {

constexpr PhoneFit kPhoneFits[] = {
    {"AA", -0.558, 1.064}, {"AE", -2.101, 2.676}, {"AH", -2.785, 3.101}, {"AO", -0.893, 1.321},
    {"AW", -0.896, 1.651}, {"AY", -0.140, 0.651}, {"B", -1.096, 1.677},  {"CH", -1.590, 1.810},
    {"D", -1.400, 1.837},  {"DH", -1.395, 1.998}, {"EH", -1.967, 2.518}, {"ER", -1.828, 2.187},
    {"EY", -0.497, 1.187}, {"F", -1.663, 1.533},  {"G", -2.021, 2.595},  {"HH", -1.044, 1.369},
    {"IH", -1.578, 2.150}, {"IY", -0.188, 0.676}, {"JH", -1.141, 2.138}, {"K", -0.851, 1.289},
    {"L", -0.813, 1.704},  {"M", -1.461, 2.333},  {"N", -1.551, 1.989},  {"NG", -1.943, 2.160},
    {"OW", -0.536, 1.228}, {"P", -1.221, 1.304},  {"R", -1.158, 1.971},  {"S", -0.712, 1.651},
    {"SH", -2.209, 2.577}, {"T", -0.982, 1.305},  {"TH", -0.814, 1.448}, {"UH", -1.000, 1.478},
    {"UW", -0.459, 1.140}, {"V", -3.119, 2.539},  {"W", -0.374, 1.142},  {"Y", -0.502, 1.016},
    {"Z", -0.912, 2.097},
};

constexpr ScoreCalibration kCalibration{
    .phones = kPhoneFits,
    .otherPhone = {"", -1.248, 1.980},
    .phoneSoftMinSharpness = 0.5,
    .wordSoftMinSharpness = 4,
    .midpoint = -0.856,
    .widthBelow = 0.600,
    .widthAbove = 0.300,
    .competingConfidence = 0.302f,
};

}  // namespace

const ScoreCalibration& Calibration() { return kCalibration; }

}  // namespace speech
