// The pronunciation score's calibration, printed by
// bench/recognition/calibrate_score.py from the survey's takes of the
// development voices (2196 takes).
#include "speech/score_calibration.h"

namespace speech {
namespace {

constexpr PhoneFit kPhoneFits[] = {
    {"AA", -0.630, 1.184}, {"AE", -2.220, 2.910}, {"AH", -2.689, 2.953}, {"AO", -1.028, 1.629},
    {"AW", -0.887, 1.657}, {"AY", -0.157, 0.684}, {"B", -1.221, 1.958},  {"CH", -1.629, 1.844},
    {"D", -1.440, 1.970},  {"DH", -1.506, 2.141}, {"EH", -2.154, 2.754}, {"ER", -1.968, 2.570},
    {"EY", -0.504, 1.112}, {"F", -1.597, 1.647},  {"G", -2.116, 2.579},  {"HH", -1.082, 1.467},
    {"IH", -1.665, 2.259}, {"IY", -0.197, 0.707}, {"JH", -1.096, 1.983}, {"K", -0.912, 1.433},
    {"L", -1.071, 2.283},  {"M", -1.562, 2.502},  {"N", -1.546, 2.000},  {"NG", -2.080, 2.339},
    {"OW", -0.576, 1.255}, {"P", -1.390, 1.968},  {"R", -1.194, 2.066},  {"S", -0.732, 1.763},
    {"SH", -2.076, 1.828}, {"T", -1.062, 1.454},  {"TH", -0.885, 1.586}, {"UH", -1.052, 1.554},
    {"UW", -0.538, 1.267}, {"V", -2.854, 2.470},  {"W", -0.384, 1.175},  {"Y", -0.498, 1.045},
    {"Z", -0.929, 2.120},
};

constexpr ScoreCalibration kCalibration{
    .phones = kPhoneFits,
    .otherPhone = {"", -1.306, 2.096},
    .phoneSoftMinSharpness = 0.5,
    .wordSoftMinSharpness = 4,
    .midpoint = -0.841,
    .widthBelow = 0.600,
    .widthAbove = 0.300,
    .competingConfidence = 0.388f,
};

}  // namespace

const ScoreCalibration& Calibration() { return kCalibration; }

}  // namespace speech
