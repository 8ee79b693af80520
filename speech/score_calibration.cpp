// The pronunciation score's calibration, printed by
// bench/recognition/calibrate_score.py from the survey's takes of the
// development voices (2196 takes).
#include "speech/score_calibration.h"

namespace speech {
namespace {

// Values are positional: phone, mean, spread. Swapping those two fields in PhoneFit would still
// compile. The frame counts are left out and stay at 10. For B, a log ratio of -2.693 lies one
// spread below the mean (-1.151 - 1.542).
constexpr PhoneFit kPhoneFits[] = {
    {"AA", -0.642, 1.150}, {"AE", -2.076, 2.719}, {"AH", -2.706, 3.116}, {"AO", -0.815, 1.223},
    {"AW", -0.939, 1.740}, {"AY", -0.135, 0.640}, {"B", -1.151, 1.542},  {"CH", -1.425, 1.685},
    {"D", -1.492, 1.742},  {"DH", -1.407, 2.078}, {"EH", -2.031, 2.594}, {"ER", -1.729, 2.121},
    {"EY", -0.439, 1.169}, {"F", -1.587, 1.555},  {"G", -1.914, 2.431},  {"HH", -0.981, 1.294},
    {"IH", -1.669, 2.319}, {"IY", -0.156, 0.578}, {"JH", -1.005, 2.005}, {"K", -0.828, 1.227},
    {"L", -0.738, 1.554},  {"M", -1.043, 1.962},  {"N", -1.266, 1.691},  {"NG", -1.544, 1.826},
    {"OW", -0.501, 1.162}, {"P", -1.096, 1.335},  {"R", -1.123, 1.946},  {"S", -0.587, 1.279},
    {"SH", -1.709, 1.695}, {"T", -0.995, 1.279},  {"TH", -0.664, 1.219}, {"UH", -1.100, 1.546},
    {"UW", -0.400, 1.091}, {"V", -2.869, 2.441},  {"W", -0.360, 1.076},  {"Y", -0.475, 0.994},
    {"Z", -0.920, 2.152},
};

// The span only points at kPhoneFits, so that table must keep static storage. The overlong fields
// keep their defaults, 1 and 0.
constexpr ScoreCalibration kCalibration{
    .phones = kPhoneFits,
    .otherPhone = {"", -1.186, 1.905},
    .phoneSoftMinSharpness = 0.5,
    .wordSoftMinSharpness = 4,
    .midpoint = -0.840,
    .widthBelow = 0.600,
    .widthAbove = 0.300,
    .competingConfidence = 0.319f,
};

}  // namespace

// Constant-initialized, so the reference is valid even during other files' static initialization.
const ScoreCalibration& Calibration() { return kCalibration; }

}  // namespace speech
