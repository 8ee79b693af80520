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

// Every output value of a tracked request.
void addOutputs(pitch_test::Md5& md5, const PitchRequest& request) {
  const auto frames = static_cast<size_t>(request.frameCount);
  md5.add(&request.frameCount, sizeof request.frameCount);
  md5.add(request.f0Hz, frames * sizeof(float));
  md5.add(request.peakCorrelationX10, frames * sizeof(int32_t));
  md5.add(request.frameRms, frames * sizeof(int32_t));
}

std::string trackDigest(int rate) {
  pitch_test::Md5 md5;
  for (const std::vector<int16_t>& take : takes(rate)) {
    PitchRequest request = pitch_test::plotRequest(take, rate);
    EXPECT_EQ(trackPitch(request), 1);
    addOutputs(md5, request);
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

// Requests away from the plot's: frame steps longer than the stability
// memory, a lowest F0 so low that a block advances by a single frame (with
// steps over 20 ms, so that the earlier window comes from the carried memory
// rather than from the spectrum records), very short steps and takes, other
// rates and paddings. Each reaches a branch of the block and memory handling
// that the takes above do not.
struct UnusualRequest {
  int rate;
  int stepMs;
  int scaleHz;
  int lowestHz;
  int pad;
  double seconds;
  const char* md5;
};

constexpr UnusualRequest kUnusualRequests[] = {
    {44100, 1, 1000, 60, 0, 0.7, "2d29268295ab0f27d2c26369e49c0eac"},
    {44100, 7, 1000, 60, 3, 1.1, "a7e40b54d392cb0a64f7a3af8ce636f9"},
    {44100, 40, 1000, 60, 0, 2.0, "ef7c650a5572bd8ef53a1c43a04d9ba8"},
    {44100, 60, 1000, 60, -1, 2.0, "99719270fa042e2c006da2e16c915f6a"},
    {44100, 10, 300, 6, 0, 2.5, "9d35f4497a95e704dbbac3c806f8da82"},
    {44100, 10, 300, 5, 0, 2.5, "e71a9bfbdc07373082fadc479841e115"},
    {44100, 22, 300, 5, 0, 2.5, "aacec83a56805afe2714c86063d19da6"},
    {44100, 23, 300, 5, 2, 3.0, "cbf03ebec3474a21d522adfb23828cc6"},
    {22050, 3, 2000, 50, 0, 0.5, "bda36b9876adacab5e7c6dd0330b29d9"},
    {48000, 10, 1000, 60, 1, 1.3, "f503f94878afa3a1a71eda7600df24e4"},
    {96000, 10, 1000, 60, 0, 1.0, "5da292ffa468857908ead748dd2e4f35"},
    {44100, 10, 1000, 60, 0, 0.05, "b4bab5ec8af818185efac16de5bb38e0"},
};

std::string requestDigest(const UnusualRequest& r) {
  const std::vector<int16_t> take = pitch_test::speechLike(r.seconds, r.rate);
  PitchRequest request = pitch_test::plotRequest(take, r.rate);
  request.frameStepMs = r.stepMs;
  request.f0ScaleHz = r.scaleHz;
  request.lowestF0Hz = r.lowestHz;
  request.padFrames = r.pad;
  pitch_test::Md5 md5;
  const int tracked = trackPitch(request);
  md5.add(&tracked, sizeof tracked);
  if (tracked == 1) {
    addOutputs(md5, request);
    releasePitchOutputs(request);
  }
  return md5.hex();
}

TEST(TrackDigest, UnusualRequestsGiveEveryOutputValueAsBefore) {
  for (pitch::KernelSet set : pitch::availableKernelSets()) {
    pitch::useKernelSet(set);
    for (const UnusualRequest& r : kUnusualRequests) {
      EXPECT_EQ(requestDigest(r), r.md5)
          << "kernel set " << static_cast<int>(set) << ", " << r.rate << " Hz, step " << r.stepMs
          << " ms, lowest " << r.lowestHz << " Hz";
    }
  }
  pitch::useKernelSet(pitch::bestKernelSet());
}

}  // namespace
}  // namespace mediacore
