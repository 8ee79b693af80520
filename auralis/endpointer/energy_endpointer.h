#pragma once
// Per-frame speech/non-speech classifier over frame energy with an adaptive
// threshold, a short decision history and a five-state machine.
//
// Threads: runs on the capture streaming thread; the host thread only resets
// it while no samples flow (or under the detector's lock, see utterance_detector.h).
#include <cstdint>
#include <vector>

namespace speech_input {

enum EndpointerStatus : int32_t {
  Silence = 10,
  OnsetCandidate = 11,
  Speech = 12,
  OffsetCandidate = 13,
  Ended = 14,  // set from outside when capture stops; the machine leaves it alone
};

// Times in seconds, levels in 16-bit sample units. The defaults are the values
// the utterance detector uses.
struct EnergyEndpointerSettings {
  float frameStepSec = 0.02f;
  float riseWindowSec = 0.15f;
  float sustainWindowSec = 0.4f;
  float fallWindowSec = 0.15f;
  float fallMarginSec = 0.12f;
  float startThreshold = 1000.0f;
  float thresholdFloor = 50.0f;
  float warmUpSec = 0.2f;
  float riseEnterSec = 0.09f;
  float riseConfirmSec = 0.075f;
  float sustainSec = 0.1f;
  float leadInSec = 0.25f;
};

// Ring of recent decisions. Allocated by Reset; afterwards only overwritten.
class DecisionHistory {
 public:
  // Clears the ring and refills it with `length` entries {time -1, not speech}.
  void Reset(int32_t length);
  void Push(int64_t timeUs, bool speech);
  // Seconds of speech in the last `windowSec`: each speech entry contributes
  // the gap back to the entry before it.
  float SpeechSeconds(float windowSec) const;
  // Time of the entry written last (-1 before any push).
  int64_t LatestTime() const;
  int32_t Length() const { return static_cast<int32_t>(entries_.size()); }

 private:
  struct Entry {
    int64_t timeUs;
    bool speech;
  };
  int32_t Previous(int32_t index) const;
  std::vector<Entry> entries_;
  int32_t insertIndex_ = 0;
};

class EnergyEndpointer {
 public:
  virtual ~EnergyEndpointer() = default;

  void Configure(const EnergyEndpointerSettings& settings);
  void Reset();
  // One frame of `count` samples starting at `timeUs` of take time.
  void AnalyzeFrame(int64_t timeUs, const int16_t* samples, int32_t count);

  EndpointerStatus status = Silence;
  float threshold = 0.0f;
  float noiseLevel = 0.0f;
  float speechLevel = 0.0f;
  int64_t framesSeen = 0;
  int64_t warmUpFrames = 0;
  float fallThreshold = 0.0f;
  float historySpanSec = 0.0f;
  int64_t lastFrameUs = 0;
  int64_t inputStartUs = 0;
  DecisionHistory history;

 private:
  bool IsSpeechFrame(int64_t timeUs, float rms) const;
  void AdvanceState();
  void AdaptThreshold(bool speech, float rms);
  void TrackNoise(float rms);
  EnergyEndpointerSettings settings_;
};

// Standard deviation of the frame (insensitive to a DC offset).
float FrameRms(const int16_t* samples, int32_t count);

}  // namespace speech_input
