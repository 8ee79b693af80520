/*
 * Exercises the pitch tracker's public call from end to end: how many frames a signal yields, how
 * padding extends it, which requests are refused, and what silence and voice give. Requests start
 * from the shared plot settings, are altered in a field or two and passed to trackPitch, whose
 * result and output arrays are then compared with values worked out from the sample rate. A
 * successful call hands over arrays that must be released, which a small scope guard does even
 * when an assertion ends the test early.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "mediacore/pitch/pitch.h"
#include "mediacore/pitch/tracker.h"
#include "plot_settings.h"
#include "signals.h"
#include "tests/test_names.h"

namespace mediacore {
namespace {

using pitch_test::plotRequest;

// Releases a successful call's arrays at the end of a test.
struct Outputs {
  // Held by reference, so the guard sees the pointers trackPitch fills in later. Declare it after
  // its request, so that it is destroyed first.
  PitchRequest& request;
  ~Outputs() { releasePitchOutputs(request); }
};

// The frame count is checked only when the expected result is 1. A successful call may still have
// zero frames, as with 440 samples.
struct LengthCase {
  int samples;
  int padFrames;
  int result;
  int frames;
};

class SignalLength : public testing::TestWithParam<LengthCase> {};

TEST_P(SignalLength, GivesOneFramePerStepAfterTheLookahead) {
  const LengthCase lc = GetParam();
  pitch_test::Voice voice;
  voice.seconds = lc.samples / 16000.0;
  std::vector<int16_t> samples = pitch_test::voicedTake(voice, 16000);
  // Forces the exact length, since the cases turn on a single sample: 599 gives no frame and 600
  // gives one.
  samples.resize(static_cast<size_t>(lc.samples));
  PitchRequest request = plotRequest(samples);
  request.padFrames = lc.padFrames;
  // A count no successful call could return, so a refused call that wrote to it would show.
  request.frameCount = -7;
  Outputs release{request};
  ASSERT_EQ(trackPitch(request), lc.result) << lc.samples;
  if (lc.result == 0) {
    EXPECT_EQ(request.frameCount, -7);
    EXPECT_EQ(request.f0Hz, nullptr);
    return;
  }
  EXPECT_EQ(request.frameCount, lc.frames) << lc.samples;
  // The arrays must exist even when the frame count is 0.
  EXPECT_NE(request.f0Hz, nullptr);
  EXPECT_NE(request.frameRms, nullptr);
  EXPECT_NE(request.peakCorrelationX10, nullptr);
}

// 440 samples is two 10 ms steps plus 7.5 ms; frames start only before the
// last 440 samples. padFrames adds 60 zeros in front when non-zero and
// padFrames x 160 at the end when positive.
INSTANTIATE_TEST_SUITE_P(Cases, SignalLength,
                         testing::Values(LengthCase{439, 0, 0, 0}, LengthCase{440, 0, 1, 0},
                                         LengthCase{599, 0, 1, 0}, LengthCase{600, 0, 1, 1},
                                         LengthCase{16000, 0, 1, 97}, LengthCase{48000, 0, 1, 297},
                                         LengthCase{700, 0, 1, 1}, LengthCase{700, -1, 1, 2},
                                         LengthCase{700, 1, 1, 3}, LengthCase{700, 2, 1, 4},
                                         LengthCase{16000, 2, 1, 99}, LengthCase{380, 2, 1, 2}),
                         [](const auto& info) {
                           // Parameter names in GoogleTest may hold only letters, digits and
                           // underscores, so a pad of -1 cannot go in with its minus sign.
                           return "Samples" + test_names::Number(info.param.samples) + "Pad" +
                                  test_names::Number(info.param.padFrames);
                         });

// Both extents are in samples and 64 bits wide, because a large padFrames times the step length
// can exceed an int.
struct PadCase {
  int rate;
  int padFrames;
  int64_t front;
  int64_t end;
};

class Padding : public testing::TestWithParam<PadCase> {};

// Half a correlation window in front, padFrames frame steps behind.
TEST_P(Padding, AddsZerosInFrontWhenNonZeroAndBehindWhenPositive) {
  const PadCase pc = GetParam();
  // An empty signal will do, as the extents follow from rate, step and padding. At 44.1 kHz half
  // of 7.5 ms is 165 samples, and two 10 ms steps are 2 * 441 = 882.
  PitchRequest request = plotRequest({}, pc.rate);
  request.padFrames = pc.padFrames;
  const pitch::Extensions ext = pitch::signalExtensions(request, pitch::makePitchParams(request));
  EXPECT_EQ(ext.front, pc.front) << pc.rate << " pad " << pc.padFrames;
  EXPECT_EQ(ext.end, pc.end) << pc.rate << " pad " << pc.padFrames;
}

INSTANTIATE_TEST_SUITE_P(Cases, Padding,
                         testing::Values(PadCase{16000, 0, 0, 0}, PadCase{16000, 2, 60, 320},
                                         PadCase{16000, -1, 60, 0}, PadCase{8000, 1, 30, 80},
                                         PadCase{44100, 2, 165, 882}),
                         [](const auto& info) {
                           return "Rate" + test_names::Number(info.param.rate) + "Pad" +
                                  test_names::Number(info.param.padFrames);
                         });

// Blocks are read from the caller's samples: every stretch that straddles the
// front zeros, the samples and the end zeros reads as the padded buffer would.
TEST(SignalSource, ReadsLikeThePaddedBuffer) {
  // Includes both int16 extremes, which must arrive as unscaled floats. With 3 zeros in front and
  // 4 behind the length is 14; reading 4 values from position 1 gives 0, 0, -32768, 5.
  const std::vector<int16_t> samples = {-32768, 5, -7, 32767, 11, 13, -1};
  const int front = 3;
  const int length = front + static_cast<int>(samples.size()) + 4;
  std::vector<float> padded(static_cast<size_t>(length), 0.0f);
  for (size_t i = 0; i < samples.size(); ++i) padded[front + i] = static_cast<float>(samples[i]);
  const pitch::SignalSource source{samples.data(), static_cast<int>(samples.size()), front, length};
  for (int position = 0; position < length; ++position) {
    // Starts at n = 0, so an empty read must write nothing, and runs up to the very end of the
    // padded signal.
    for (int n = 0; position + n <= length; ++n) {
      // One value more than requested, as a guard against writing past the end.
      std::vector<float> block(static_cast<size_t>(n) + 1, -99.0f);
      source.read(position, n, block.data());
      for (int t = 0; t < n; ++t) ASSERT_EQ(block[t], padded[position + t]) << position << "+" << t;
      ASSERT_EQ(block[n], -99.0f) << "written past the stretch at " << position;
    }
  }
}

TEST(TrackPitch, RefusesBadRequestsAndLeavesTheOutputsAlone) {
  std::vector<int16_t> samples(16000, 0);
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each one spoils a
    // fresh request, so the cases do not affect one another.
    void (*spoil)(PitchRequest&);
  };
  const Case cases[] = {
      {"rate 7999", [](PitchRequest& r) { r.sampleRate = 7999; }},
      {"negative rate", [](PitchRequest& r) { r.sampleRate = -16000; }},
      {"lowest F0 not below highest", [](PitchRequest& r) { r.f0ScaleHz = 50; }},
      {"highest F0 at half the rate",
       [](PitchRequest& r) {
         // The rate itself is accepted, so the refusal comes from the highest F0: 4000 Hz is
         // exactly half of 8000, and the limit is exclusive.
         r.sampleRate = 8000;
         r.f0ScaleHz = 4000;
       }},
      {"frame step above 100 ms", [](PitchRequest& r) { r.frameStepMs = 101; }},
      {"negative frame step with end padding",
       [](PitchRequest& r) {
         r.frameStepMs = -10;
         r.padFrames = 3;
       }},
      {"huge end padding", [](PitchRequest& r) { r.padFrames = INT_MAX; }},
      {"null samples", [](PitchRequest& r) { r.samples = nullptr; }},
      {"negative count", [](PitchRequest& r) { r.sampleCount = -5; }},
      {"lowest F0 too low for a block", [](PitchRequest& r) { r.lowestF0Hz = 4; }},
  };
  int32_t sentinel[1] = {42};
  float f0Sentinel[1] = {4.2f};
  for (const Case& c : cases) {
    // No Outputs guard here: the output pointers name local arrays that trackPitch did not
    // allocate, so they must not be released.
    PitchRequest request = plotRequest(samples);
    request.frameCount = 9;
    request.peakCorrelationX10 = sentinel;
    request.frameRms = sentinel;
    request.f0Hz = f0Sentinel;
    c.spoil(request);
    EXPECT_EQ(trackPitch(request), 0) << c.what;
    EXPECT_EQ(request.frameCount, 9) << c.what;
    EXPECT_EQ(request.peakCorrelationX10, sentinel) << c.what;
    EXPECT_EQ(request.f0Hz, f0Sentinel) << c.what;
  }
}

TEST(TrackPitch, AcceptsTheLowestRate) {
  pitch_test::Voice voice;
  const std::vector<int16_t> samples = pitch_test::voicedTake(voice, 8000);
  PitchRequest request = plotRequest(samples, 8000);
  Outputs release{request};
  ASSERT_EQ(trackPitch(request), 1);
  // The lookahead of 27.5 ms is 220 samples at 8 kHz and a step is 80, so one second gives 7780 /
  // 80 = 97 frames, as at 16 kHz.
  EXPECT_EQ(request.frameCount, (8000 - 220) / 80);
}

TEST(TrackPitch, SilenceIsUnvoicedWithoutCorrelationOrLoudness) {
  const std::vector<int16_t> samples(16000, 0);
  PitchRequest request = plotRequest(samples);
  Outputs release{request};
  ASSERT_EQ(trackPitch(request), 1);
  ASSERT_EQ(request.frameCount, 97);
  // The zeros are compared exactly. A NaN from dividing by the zero energy of silence would fail
  // too, since NaN equals nothing.
  for (int i = 0; i < request.frameCount; ++i) {
    EXPECT_EQ(request.f0Hz[i], 0.0f) << i;
    EXPECT_EQ(request.peakCorrelationX10[i], 0) << i;
    EXPECT_EQ(request.frameRms[i], 0) << i;
  }
}

TEST(TrackPitch, FirstFrameHasNoLoudnessAndLaterFramesDo) {
  pitch_test::Voice voice;
  const std::vector<int16_t> samples = pitch_test::voicedTake(voice, 16000);
  PitchRequest request = plotRequest(samples);
  Outputs release{request};
  ASSERT_EQ(trackPitch(request), 1);
  // Frame 0 reports zero loudness even though the voice is sounding, so a zero there does not mean
  // silence.
  EXPECT_EQ(request.frameRms[0], 0);
  for (int i = 1; i < request.frameCount; ++i) EXPECT_GT(request.frameRms[i], 500) << i;
}

TEST(TrackPitch, RepeatedCallsGiveTheSameTrack) {
  pitch_test::Voice voice;
  voice.startHz = 110.0;
  voice.endHz = 260.0;
  voice.snrDb = 20.0;
  const std::vector<int16_t> samples = pitch_test::voicedTake(voice, 16000);
  PitchRequest first = plotRequest(samples);
  PitchRequest second = plotRequest(samples);
  // Guards are set before any call, so a failed assertion also releases requests that were never
  // tracked. The first track's arrays must stay intact through the two later calls to be compared
  // at the end.
  Outputs releaseFirst{first};
  Outputs releaseSecond{second};
  ASSERT_EQ(trackPitch(first), 1);
  // A call in between with another rate must not leak into the next one.
  const std::vector<int16_t> other = pitch_test::whiteNoise(0.5, 44100, 3000.0, 3);
  PitchRequest between = plotRequest(other, 44100);
  Outputs releaseBetween{between};
  ASSERT_EQ(trackPitch(between), 1);
  ASSERT_EQ(trackPitch(second), 1);
  ASSERT_EQ(first.frameCount, second.frameCount);
  for (int i = 0; i < first.frameCount; ++i) {
    // Exact equality, with no tolerance: the same samples and settings must give identical values
    // whatever was tracked before.
    EXPECT_EQ(first.f0Hz[i], second.f0Hz[i]) << i;
    EXPECT_EQ(first.frameRms[i], second.frameRms[i]) << i;
    EXPECT_EQ(first.peakCorrelationX10[i], second.peakCorrelationX10[i]) << i;
  }
}

}  // namespace
}  // namespace mediacore
