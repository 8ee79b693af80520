// Every output value of the tracker over the accuracy takes, at six rates,
// condensed into one MD5 per rate. A speed-up must leave every bit of the
// track as it was: the digests below were taken from the plain scalar sums
// and stay fixed while the kernels change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "md5.h"
#include "mediacore/pitch/kernels.h"
#include "mediacore/pitch/pitch.h"
#include "plot_settings.h"
#include "signals.h"

namespace mediacore {
namespace {

// The takes of the accuracy tests: steady and gliding voices, clean and at
// 20 dB, silence, white noise and the speech-like syllables.
std::vector<std::vector<int16_t>> takes(int rate) {
  std::vector<std::vector<int16_t>> all;
  const double glides[][2] = {{80, 80},   {120, 120}, {200, 200}, {300, 300},
                              {400, 400}, {100, 250}, {350, 150}, {80, 400}};
  for (double snr : {0.0, 20.0}) {
    for (const auto& glide : glides) {
      pitch_test::Voice voice;
      voice.startHz = glide[0];
      voice.endHz = glide[1];
      voice.snrDb = snr;
      voice.seconds = 1.5;
      all.push_back(pitch_test::voicedTake(voice, rate));
    }
  }
  all.emplace_back(static_cast<size_t>(1.5 * rate), int16_t{0});
  all.push_back(pitch_test::whiteNoise(1.5, rate, 3000.0, 7));
  all.push_back(pitch_test::speechLike(2.0, rate));
  return all;
}

std::string trackDigest(int rate) {
  pitch_test::Md5 md5;
  for (const std::vector<int16_t>& take : takes(rate)) {
    PitchRequest request = pitch_test::plotRequest(take, rate);
    EXPECT_EQ(trackPitch(request), 1);
    const auto frames = static_cast<size_t>(request.frameCount);
    md5.add(&request.frameCount, sizeof request.frameCount);
    md5.add(request.f0Hz, frames * sizeof(float));
    md5.add(request.peakCorrelationX10, frames * sizeof(int32_t));
    md5.add(request.frameRms, frames * sizeof(int32_t));
    releasePitchOutputs(request);
  }
  return md5.hex();
}

struct DigestCase {
  int rate;
  const char* md5;
};

class TrackDigest : public testing::TestWithParam<DigestCase> {};

TEST_P(TrackDigest, EveryOutputValueAsBefore) {
  const DigestCase c = GetParam();
  for (pitch::KernelSet set : pitch::availableKernelSets()) {
    pitch::useKernelSet(set);
    EXPECT_EQ(trackDigest(c.rate), c.md5) << "kernel set " << static_cast<int>(set);
  }
  pitch::useKernelSet(pitch::bestKernelSet());
}

INSTANTIATE_TEST_SUITE_P(Rates, TrackDigest,
                         testing::Values(DigestCase{8000, "cb8ea5b8a278b33ec60481a9ef90e6e3"},
                                         DigestCase{11025, "bdf1e2368122eae0cf445f69e5c77724"},
                                         DigestCase{16000, "f84d77d88035926f10f4cbdf5a968108"},
                                         DigestCase{22050, "acbd1e24e95e1c1047d4ee4f91008aca"},
                                         DigestCase{32000, "4df178de528e2637b6e9f5c124ffdb1d"},
                                         DigestCase{44100, "c36a64b6aec5c026a0b6be260c6f9dcd"}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

}  // namespace
}  // namespace mediacore
