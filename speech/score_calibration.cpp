// The pronunciation score's calibration, printed by
// bench/recognition/calibrate_score.py from the survey's takes of the
// development voices (2196 takes).
#include "speech/score_calibration.h"

namespace speech {
namespace {

constexpr PhoneFit kPhoneFits[] = {
    {"AA", -0.531, 1.081}, {"AE", -2.219, 2.882}, {"AH", -2.672, 2.919}, {"AO", -1.010, 1.616},
    {"AW", -0.950, 1.676}, {"AY", -0.228, 1.178}, {"B", -1.299, 2.071},  {"CH", -1.437, 1.721},
    {"D", -1.628, 2.077},  {"DH", -1.470, 2.207}, {"EH", -2.071, 2.728}, {"ER", -2.148, 2.580},
    {"EY", -0.505, 1.134}, {"F", -1.989, 2.177},  {"G", -2.250, 2.631},  {"HH", -0.997, 1.508},
    {"IH", -1.727, 2.231}, {"IY", -0.198, 0.723}, {"JH", -1.089, 2.018}, {"K", -1.091, 1.782},
    {"L", -1.074, 2.258},  {"M", -1.603, 2.521},  {"N", -1.714, 2.042},  {"NG", -2.299, 2.422},
    {"OW", -0.691, 1.731}, {"P", -1.388, 1.889},  {"R", -1.193, 2.123},  {"S", -0.677, 1.868},
    {"SH", -1.951, 1.950}, {"T", -1.284, 1.686},  {"TH", -1.107, 1.822}, {"UH", -1.075, 1.589},
    {"UW", -0.534, 1.263}, {"V", -3.380, 2.639},  {"W", -0.370, 1.134},  {"Y", -0.543, 1.119},
    {"Z", -1.440, 2.889},
};

constexpr ScoreCalibration kCalibration{
    .phones = kPhoneFits,
    .otherPhone = {"", -1.389, 2.185},
    .phoneSoftMinSharpness = 0.5,
    .wordSoftMinSharpness = 4,
    .midpoint = -0.734,
    .widthBelow = 0.600,
    .widthAbove = 0.300,
    .competingConfidence = 0.395f,
};

}  // namespace

const ScoreCalibration& Calibration() { return kCalibration; }

}  // namespace speech
