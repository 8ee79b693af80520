// The endpointer on synthetic takes: quiet noise with loud tone bursts, fed
// buffer by buffer through the capture session's sample callback.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "auralis.h"
#include "auralis/api/state.h"
#include "auralis/endpointer/utterance_detector.h"

namespace {

using namespace auralis;
using speech_input::EndpointerStatus;

struct Burst {
  int32_t fromMs, toMs;
};

// Quiet noise (RMS about 12, under the threshold floor) with a 200-Hz tone of
// amplitude 8000 inside each burst; bursts are placed by sample index.
std::vector<int16_t> MakeTake(int32_t rate, int32_t takeMs, const std::vector<Burst>& bursts,
                              int16_t offset = 0) {
  std::vector<int16_t> samples(static_cast<size_t>(int64_t{rate} * takeMs / 1000));
  uint32_t seed = 12345;
  for (size_t i = 0; i < samples.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    double value = offset + static_cast<int32_t>(seed >> 16) % 41 - 20;
    const double ms = 1000.0 * static_cast<double>(i) / rate;
    for (const Burst& b : bursts) {
      if (ms >= b.fromMs && ms < b.toMs) value += 8000.0 * std::sin(2 * M_PI * 200.0 * i / rate);
    }
    samples[i] = static_cast<int16_t>(value);
  }
  return samples;
}

struct Trace {
  int32_t firstOnsetMs = -1, firstSpeechMs = -1, firstOffsetMs = -1, endedMs = -1;
  int32_t windowStartMs = 0, windowEndMs = 0;
  bool offsetBackToSpeech = false;  // OffsetCandidate -> Speech without Silence between
};

// A recording capture session with a fresh detector, fed one 20-ms buffer of
// the take at a time, as capture does.
struct FedTake {
  FedTake(int32_t rate, const std::vector<int16_t>& samples) : take(samples) {
    CreateUtteranceDetector(rate);
    RearmForTake();
    session.state = mediacore::Running;
    session.bufferMs = 20;
    session.sampleRate = static_cast<uint32_t>(rate);
    buffer.resize(mediacore::SampleCount(20, session.sampleRate));
    session.channelBuffers[0] = buffer.data();
  }
  ~FedTake() { DestroyUtteranceDetector(); }
  bool Feed() {
    if (at + buffer.size() > take.size()) return false;
    std::copy_n(take.begin() + static_cast<ptrdiff_t>(at), buffer.size(), buffer.begin());
    at += buffer.size();
    feedEndpointer(session);
    return true;
  }

  const std::vector<int16_t>& take;
  mediacore::MediaSession session;
  std::vector<int16_t> buffer;
  size_t at = 0;
};

Trace RunTake(int32_t rate, const std::vector<int16_t>& take) {
  FedTake fed(rate, take);
  Trace trace;
  EndpointerStatus previous = speech_input::Silence;
  while (fed.Feed()) {
    const EndpointerStatus s = utteranceDetector->energy.status;
    const auto ms = static_cast<int32_t>(utteranceDetector->energy.lastFrameUs / 1000);
    if (s == speech_input::OnsetCandidate && trace.firstOnsetMs < 0) trace.firstOnsetMs = ms;
    if (s == speech_input::Speech && trace.firstSpeechMs < 0) trace.firstSpeechMs = ms;
    if (s == speech_input::OffsetCandidate && trace.firstOffsetMs < 0) trace.firstOffsetMs = ms;
    if (s == speech_input::Speech && previous == speech_input::OffsetCandidate) {
      trace.offsetBackToSpeech = true;
    }
    if (endOfSpeech.exchange(0) == 1 && trace.endedMs < 0) trace.endedMs = ms;
    previous = s;
  }
  trace.windowStartMs = playWindow.windowStartMs;
  trace.windowEndMs = playWindow.windowEndMs;
  return trace;
}

struct Scenario {
  const char* name;
  std::vector<Burst> bursts;
  int16_t dcOffset;
  Trace expected;
};

// Frame times are the start of each 20-ms frame. Five speech frames in the
// 0.15-s window make an onset candidate, fewer than five in the 0.4-s window an
// offset candidate; the end comes after more than 0.5 s of silence, never
// before 1.7 s of take.
const Scenario kScenarios[] = {
    {"SilenceUnderTheFloor", {}, 0, {-1, -1, -1, -1, 0, 0, false}},
    {"DcOffsetIsNotEnergy", {}, 6000, {-1, -1, -1, -1, 0, 0, false}},
    {"ClickOfOneFrame", {{1000, 1020}}, 0, {-1, -1, -1, -1, 0, 0, false}},
    {"ClickOfTwoFrames", {{1000, 1040}}, 0, {-1, -1, -1, -1, 0, 0, false}},
    // Frames before 250 ms never count: onset at 340 instead of 280, and the
    // end waits for 1.7 s although the silence was long enough at 1.22 s.
    {"LeadInIgnored", {{200, 400}}, 0, {340, 360, 680, 1720, 340, 680, false}},
    {"OneWord", {{500, 1000}}, 0, {580, 600, 1280, 1820, 580, 1280, false}},
    // The second word re-enters through OnsetCandidate and clears the pending end.
    {"SecondWordThroughOnset",
     {{500, 1000}, {1300, 1600}},
     0,
     {580, 600, 1280, 2420, 580, 1880, false}},
    // A blip keeps the fall window busy, so the offset candidate goes back to Speech.
    {"SecondWordBackFromOffset",
     {{500, 1000}, {1240, 1280}, {1340, 1700}},
     0,
     {580, 600, 1320, 2520, 580, 1980, true}},
};

class EndpointerScenario : public testing::TestWithParam<Scenario> {};

TEST_P(EndpointerScenario, StatusTimesAndWindow) {
  const Scenario& scenario = GetParam();
  const Trace got = RunTake(16000, MakeTake(16000, 3000, scenario.bursts, scenario.dcOffset));
  const Trace& want = scenario.expected;
  EXPECT_EQ(got.firstOnsetMs, want.firstOnsetMs);
  EXPECT_EQ(got.firstSpeechMs, want.firstSpeechMs);
  EXPECT_EQ(got.firstOffsetMs, want.firstOffsetMs);
  EXPECT_EQ(got.endedMs, want.endedMs);
  EXPECT_EQ(got.windowStartMs, want.windowStartMs);
  EXPECT_EQ(got.windowEndMs, want.windowEndMs);
  EXPECT_EQ(got.offsetBackToSpeech, want.offsetBackToSpeech);
}

INSTANTIATE_TEST_SUITE_P(Takes, EndpointerScenario, testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Endpointer, ElevenKilohertzDeviceUses220SampleFrames) {
  UtteranceDetector detector(11025);
  EXPECT_EQ(detector.frameSamples, 220);
  std::vector<int16_t> buffer(220 * 3, 0);
  detector.ProcessBuffer(buffer.data(), 220 * 3);
  EXPECT_EQ(detector.elapsedUs, 3 * 19954);
  // The word from 0.5 s first fills frame 25 (samples 5500..5719); five frames
  // later, at 29 x 19954 us, comes the onset candidate.
  const Trace trace = RunTake(11025, MakeTake(11025, 2000, {{500, 1000}}));
  EXPECT_EQ(trace.windowStartMs, 29 * 19954 / 1000);
}

TEST(Endpointer, EndOfSpeechIsReadOnceAndRaisedByEveryLaterBuffer) {
  const std::vector<int16_t> take = MakeTake(16000, 3000, {{500, 1000}});
  FedTake fed(16000, take);
  EXPECT_EQ(asrGetEndpointerState(), 0);
  while (!utteranceDetector->ended && fed.Feed()) {
  }
  ASSERT_TRUE(utteranceDetector->ended);
  EXPECT_EQ(asrGetEndpointerState(), 1);
  EXPECT_EQ(asrGetEndpointerState(), 0);
  ASSERT_TRUE(fed.Feed());
  EXPECT_EQ(asrGetEndpointerState(), 1);
}

TEST(Endpointer, BufferShorterThanAFrameChangesNothing) {
  UtteranceDetector detector(16000);
  std::vector<int16_t> buffer(319, 9000);
  EXPECT_EQ(detector.ProcessBuffer(buffer.data(), 319), speech_input::Silence);
  EXPECT_EQ(detector.elapsedUs, 0);
  EXPECT_EQ(detector.energy.framesSeen, 0);
}

TEST(Endpointer, NothingIsFedUnlessRecording) {
  const std::vector<int16_t> loud(320, 9000);
  FedTake fed(16000, loud);
  fed.session.state = mediacore::Loaded;
  fed.Feed();
  EXPECT_EQ(utteranceDetector->elapsedUs, 0);
  DestroyUtteranceDetector();
  fed.session.state = mediacore::Running;
  feedEndpointer(fed.session);  // no detector: capture goes on without endpointing
  EXPECT_EQ(playWindow.windowStartMs, 0);
}

TEST(Endpointer, DerivedSettings) {
  speech_input::EnergyEndpointer endpointer;
  endpointer.Configure({});
  EXPECT_EQ(endpointer.history.Length(), 20);
  EXPECT_EQ(endpointer.warmUpFrames, 10);
  EXPECT_EQ(endpointer.fallThreshold, 0.030000008642673492f);
  EXPECT_EQ(endpointer.threshold, 1000.0f);
  EXPECT_EQ(endpointer.noiseLevel, 500.0f);
  EXPECT_EQ(endpointer.history.LatestTime(), -1);
  EXPECT_EQ(endpointer.history.SpeechSeconds(0.4f), 0.0f);
  speech_input::DecisionHistory empty;
  EXPECT_EQ(empty.SpeechSeconds(0.15f), 0.0f);
}

}  // namespace
