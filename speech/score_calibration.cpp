// The pronunciation score's calibration, printed by
// bench/recognition/calibrate_score.py from the survey's takes of the
// development voices (2196 takes).
#include "speech/score_calibration.h"

namespace speech {
namespace {

constexpr PhoneFit kPhoneFits[] = {
    {"AA", -0.643, 1.151}, {"AE", -2.083, 2.723}, {"AH", -2.707, 3.114}, {"AO", -0.815, 1.225},
    {"AW", -0.942, 1.739}, {"AY", -0.135, 0.641}, {"B", -1.157, 1.533},  {"CH", -1.420, 1.674},
    {"D", -1.486, 1.732},  {"DH", -1.404, 2.080}, {"EH", -2.035, 2.595}, {"ER", -1.726, 2.121},
    {"EY", -0.443, 1.171}, {"F", -1.587, 1.552},  {"G", -1.905, 2.434},  {"HH", -0.971, 1.281},
    {"IH", -1.669, 2.320}, {"IY", -0.152, 0.571}, {"JH", -1.053, 2.129}, {"K", -0.839, 1.259},
    {"L", -0.734, 1.561},  {"M", -1.040, 1.948},  {"N", -1.264, 1.691},  {"NG", -1.552, 1.830},
    {"OW", -0.502, 1.162}, {"P", -1.089, 1.322},  {"R", -1.122, 1.947},  {"S", -0.594, 1.327},
    {"SH", -1.704, 1.692}, {"T", -1.000, 1.285},  {"TH", -0.671, 1.233}, {"UH", -1.102, 1.549},
    {"UW", -0.401, 1.094}, {"V", -2.874, 2.436},  {"W", -0.360, 1.079},  {"Y", -0.477, 0.996},
    {"Z", -0.921, 2.153},
};

constexpr ScoreCalibration kCalibration{
    .phones = kPhoneFits,
    .otherPhone = {"", -1.188, 1.909},
    .phoneSoftMinSharpness = 0.5,
    .wordSoftMinSharpness = 4,
    .midpoint = -0.854,
    .widthBelow = 0.600,
    .widthAbove = 0.300,
    .competingConfidence = 0.292f,
};

}  // namespace

const ScoreCalibration& Calibration() { return kCalibration; }

}  // namespace speech
