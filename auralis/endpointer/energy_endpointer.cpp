/*
 * Decides frame by frame whether someone is speaking, by comparing the frame's loudness with a
 * threshold that follows the background. AnalyzeFrame drives it: the verdict goes into a ring of
 * recent decisions, and the state machine moves on how many seconds of speech that ring holds
 * within several windows. The threshold and the noise estimate are then adapted for the next
 * frame. Configure must come first, since it derives the window span that sizes the ring.
 */
#include "auralis/endpointer/energy_endpointer.h"

#include <algorithm>
#include <cmath>

namespace speech_input {

namespace {

int64_t Microseconds(float seconds) {
  // The added half rounds to nearest: 0.02f lies slightly below 0.02 and would otherwise become
  // 19999 instead of 20000.
  return static_cast<int64_t>(static_cast<double>(seconds) * 1000000.0 + 0.5);
}

}  // namespace

void DecisionHistory::Reset(int32_t length) {
  // A length of zero or less leaves the ring empty, which the other public methods test for before
  // indexing.
  entries_.assign(static_cast<size_t>(std::max(length, 0)), Entry{-1, false});
  insertIndex_ = 0;
}

void DecisionHistory::Push(int64_t timeUs, bool speech) {
  if (entries_.empty()) return;
  // Once the ring is full, insertIndex_ points at the oldest entry, which is overwritten.
  entries_[static_cast<size_t>(insertIndex_)] = Entry{timeUs, speech};
  insertIndex_ = (insertIndex_ + 1) % Length();
}

int32_t DecisionHistory::Previous(int32_t index) const {
  return index == 0 ? Length() - 1 : index - 1;
}

int64_t DecisionHistory::LatestTime() const {
  if (entries_.empty()) return -1;
  return entries_[static_cast<size_t>(Previous(insertIndex_))].timeUs;
}

// Walks back from the newest entry and credits a speech frame with the time since the frame before
// it. Frames at 0, 20, 40 and 60 ms, of which 20 and 40 are speech, give 0.04 s. An interval that
// straddles the window's start counts whole.
float DecisionHistory::SpeechSeconds(float windowSec) const {
  if (entries_.empty()) return 0.0f;
  int32_t index = Previous(insertIndex_);
  int64_t end = entries_[static_cast<size_t>(index)].timeUs;
  bool speech = entries_[static_cast<size_t>(index)].speech;
  const int64_t windowStart = std::max<int64_t>(end - Microseconds(windowSec), 0);
  int64_t sumUs = 0;
  // An entry of time -1 (never written) ends the walk: end is then below any start.
  for (int32_t visited = 1; end > windowStart && visited < Length(); ++visited) {
    index = Previous(index);
    const Entry& entry = entries_[static_cast<size_t>(index)];
    if (speech) sumUs += end - entry.timeUs;
    end = entry.timeUs;
    speech = entry.speech;
  }
  return static_cast<float>(static_cast<double>(sumUs) * 0.000001);
}

// Measured around the mean, so a constant offset adds nothing: samples 100 and 300 have mean 200
// and variance 10000, giving 100.
float FrameRms(const int16_t* samples, int32_t count) {
  if (count <= 0) return 0.0f;
  int64_t sum = 0;
  int64_t sumSquares = 0;
  for (int32_t i = 0; i < count; ++i) {
    sum += samples[i];
    sumSquares += static_cast<int64_t>(samples[i]) * samples[i];
  }
  const double mean = static_cast<double>(sum) / count;
  const double variance = static_cast<double>(sumSquares) / count - mean * mean;
  // Rounding can leave a constant frame a hair below zero; a NaN here would
  // poison the noise estimate for the rest of the take.
  return static_cast<float>(std::sqrt(std::max(variance, 0.0)));
}

void EnergyEndpointer::Configure(const EnergyEndpointerSettings& settings) {
  settings_ = settings;
  historySpanSec =
      std::max({settings_.riseWindowSec, settings_.sustainWindowSec, settings_.fallWindowSec});
  // Reset sizes the ring from historySpanSec, so the span has to be set before it.
  Reset();
  fallThreshold = std::max(0.0f, settings_.fallWindowSec - settings_.fallMarginSec);
  warmUpFrames = static_cast<int64_t>(settings_.warmUpSec / settings_.frameStepSec);
}

void EnergyEndpointer::Reset() {
  threshold = speechLevel = settings_.startThreshold;
  // Half the threshold, matching the warm-up rule in AnalyzeFrame that sets the threshold to twice
  // the noise.
  noiseLevel = settings_.startThreshold * 0.5f;
  status = Silence;
  framesSeen = 0;
  inputStartUs = 0;
  const float quotient = historySpanSec / settings_.frameStepSec;
  history.Reset(static_cast<int32_t>(static_cast<double>(quotient) + 0.5));
}

bool EnergyEndpointer::IsSpeechFrame(int64_t timeUs, float rms) const {
  return timeUs - inputStartUs >= Microseconds(settings_.leadInSec) && rms > threshold;
}

// Moves at most one state per frame. Entering and leaving Speech pass through a candidate state
// with limits of its own, so a brief noise or pause need not flip the result.
void EnergyEndpointer::AdvanceState() {
  switch (status) {
    case Silence:
      if (history.SpeechSeconds(settings_.riseWindowSec) > settings_.riseEnterSec) {
        status = OnsetCandidate;
      }
      break;
    case OnsetCandidate: {
      const float rise = history.SpeechSeconds(settings_.riseWindowSec);
      if (rise > settings_.riseConfirmSec) {
        status = Speech;
      } else if (rise <= settings_.riseEnterSec) {
        status = Silence;
      }
      break;
    }
    case Speech:
      if (history.SpeechSeconds(settings_.sustainWindowSec) < settings_.sustainSec) {
        status = OffsetCandidate;
      }
      break;
    case OffsetCandidate:
      // Tested before the return to Speech, so Silence wins when both conditions hold.
      if (history.SpeechSeconds(settings_.fallWindowSec) <= fallThreshold) {
        status = Silence;
      } else if (history.SpeechSeconds(settings_.sustainWindowSec) >= settings_.sustainSec) {
        status = Speech;
      }
      break;
    case Ended:
      // No transition leads out of Ended; Reset does.
      break;
  }
}

void EnergyEndpointer::AdaptThreshold(bool speech, float rms) {
  if (!speech && status == Silence) {
    // 0.98 and 0.04 on purpose: a steady background settles at twice its RMS.
    threshold = speechLevel = static_cast<float>(0.98 * threshold + 0.04 * rms);
  } else if (speech && status == Speech) {
    // Falls slowly (0.01) and rises faster (0.05), so quiet syllables barely lower the level.
    speechLevel = speechLevel > rms ? static_cast<float>(0.99 * speechLevel + 0.01 * rms)
                                    : static_cast<float>(0.95 * speechLevel + 0.05 * rms);
    // Drifts a tenth of the way per frame towards 0.3 * speechLevel + noiseLevel; levels of 1000
    // and 100 pull it towards 400.
    threshold = static_cast<float>(0.1 * (0.3 * speechLevel + noiseLevel) + 0.9 * threshold);
  }
  threshold = std::max(threshold, settings_.thresholdFloor);
}

void EnergyEndpointer::TrackNoise(float rms) {
  if (framesSeen < warmUpFrames) {
    // The first frame has a = 0 and replaces the starting guess; later ones weigh less. With
    // warmUpFrames at 0 this branch is never entered, so nothing divides by zero.
    const float a = static_cast<float>(framesSeen) / static_cast<float>(warmUpFrames);
    noiseLevel = (1.0f - a) * rms + a * noiseLevel;
  } else if (rms > noiseLevel) {
    // Rises far more slowly than it falls, so speech hardly lifts the noise estimate.
    noiseLevel = static_cast<float>(0.001 * rms + 0.999 * noiseLevel);
  } else {
    noiseLevel = static_cast<float>(0.95 * noiseLevel + 0.05 * rms);
  }
}

void EnergyEndpointer::AnalyzeFrame(int64_t timeUs, const int16_t* samples, int32_t count) {
  lastFrameUs = timeUs;
  const float rms = FrameRms(samples, count);
  // Judged against the threshold left by earlier frames, then pushed before AdvanceState so that
  // the windows include this frame.
  const bool speech = IsSpeechFrame(timeUs, rms);
  history.Push(timeUs, speech);
  AdvanceState();
  AdaptThreshold(speech, rms);
  TrackNoise(rms);
  // Overrides what AdaptThreshold just set: a noise level of 150 gives 300. framesSeen is raised
  // only afterwards, so TrackNoise and this test agree on whether the frame is in the warm-up.
  if (framesSeen < warmUpFrames) {
    threshold = std::max(2.0f * noiseLevel, settings_.thresholdFloor);
  }
  ++framesSeen;
}

}  // namespace speech_input
