/*
 * Feeds captured audio to the energy endpointer frame by frame and turns its status changes into a
 * speech window and an end-of-utterance flag. A captured buffer enters through feedEndpointer,
 * ProcessBuffer cuts it into frames, and TrackUtterance looks at the status after each one. Every
 * take has to begin with a rearm, because the clock, the pending end and the ended flag carry over
 * from buffer to buffer.
 */
#include "auralis/endpointer/utterance_detector.h"

#include <new>

#include "auralis/api/state.h"

namespace auralis {

using speech_input::EndpointerStatus;

UtteranceDetector* utteranceDetector = nullptr;

// A frame is a fiftieth of a second: 320 samples at 16000 Hz.
UtteranceDetector::UtteranceDetector(int32_t rate)
    : sampleRate(rate), frameSamples(static_cast<int32_t>(static_cast<float>(rate) / 50)) {
  energy.Configure(speech_input::EnergyEndpointerSettings{});
}

void UtteranceDetector::Rearm() {
  std::lock_guard<std::mutex> guard(lock);
  RearmLocked();
}

void UtteranceDetector::RearmLocked() {
  // A leftover OffsetCandidate would make a silent first frame of the new take count as the end of
  // speech.
  previousStatus = speech_input::Silence;
  endPending = ended = false;
  elapsedUs = 0;
  speechEndUs = -1;
  energy.Reset();
}

EndpointerStatus UtteranceDetector::ProcessBuffer(const int16_t* samples, int32_t count) {
  // A rate below 50 Hz has no frame at all; walking it would never advance.
  if (frameSamples <= 0 || frameSamples > count) return speech_input::Silence;
  for (int32_t offset = 0; offset + frameSamples <= count; offset += frameSamples) {
    energy.AnalyzeFrame(elapsedUs, samples + offset, frameSamples);
    // Advances by the frame's real length, since frameSamples is truncated: at 11025 Hz, 220
    // samples add 19954 us, not 20000.
    elapsedUs += static_cast<int64_t>(frameSamples) * 1000000 / sampleRate;
    TrackUtterance();
  }
  return energy.status;
}

void UtteranceDetector::TrackUtterance() {
  const int64_t t = energy.history.LatestTime();
  const EndpointerStatus s = energy.status;
  // Confirmed new speech cancels a pending end, so a pause inside the utterance does not finish
  // it.
  if (s == speech_input::Speech && previousStatus == speech_input::OnsetCandidate) {
    speechEndUs = -1;
    endPending = false;
  } else if (s == speech_input::Silence && previousStatus == speech_input::OffsetCandidate) {
    speechEndUs = t;
    endPending = true;
  }
  // Both limits must be passed: speech ending at 1000000 us is over only after 1700000, speech
  // ending at 1500000 only after 2000000.
  if (t > minTakeUs && endPending && t - speechEndUs > endSilenceUs) {
    endPending = false;
    ended = true;
  }
  previousStatus = s;
}

bool CreateUtteranceDetector(int32_t sampleRate) {
  if (utteranceDetector != nullptr) DestroyUtteranceDetector();
  utteranceDetector = new (std::nothrow) UtteranceDetector(sampleRate);
  return true;
}

void DestroyUtteranceDetector() {
  if (utteranceDetector == nullptr) return;
  utteranceDetector->energy.status = speech_input::Ended;
  delete utteranceDetector;
  utteranceDetector = nullptr;
}

void RearmForTake() {
  auto clearWindow = [] {
    playWindow.windowStartMs = 0;
    playWindow.windowEndMs = 0;
    endOfSpeech = 0;
  };
  if (utteranceDetector == nullptr) {
    clearWindow();
    return;
  }
  std::lock_guard<std::mutex> guard(utteranceDetector->lock);
  // Rearm would lock the same non-recursive mutex again, hence the locked variant.
  utteranceDetector->RearmLocked();
  clearWindow();
}

void feedEndpointer(mediacore::MediaSession& session) {
  UtteranceDetector* detector = utteranceDetector;
  if (session.state != mediacore::Running || detector == nullptr) return;
  if (session.channelBuffers[0] == nullptr) return;
  std::lock_guard<std::mutex> guard(detector->lock);
  const auto count =
      static_cast<int32_t>(mediacore::SampleCount(session.bufferMs, session.sampleRate));
  detector->ProcessBuffer(session.channelBuffers[0], count);
  const int64_t t = detector->energy.history.LatestTime();
  const EndpointerStatus s = detector->energy.status;
  // A start of 0 means not set yet, so the first onset is kept while later offsets keep moving the
  // end.
  if (s == speech_input::OnsetCandidate && playWindow.windowStartMs == 0) {
    playWindow.windowStartMs = static_cast<int32_t>(static_cast<double>(t) / 1000.0);
  } else if (s == speech_input::OffsetCandidate) {
    playWindow.windowEndMs = static_cast<int32_t>(static_cast<double>(t) / 1000.0);
  }
  if (detector->ended) endOfSpeech = 1;
}

}  // namespace auralis
