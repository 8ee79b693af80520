#pragma once
// The take's utterance detector: cuts captured buffers into frames for the
// energy endpointer, keeps the take's running time and decides when the
// utterance is over; feedEndpointer turns its state into the speech window.
//
// Threads: ProcessBuffer and feedEndpointer run on the capture streaming
// thread. The host thread may Rearm while a take is running (a second
// asrRecord), so Rearm and feedEndpointer exclude each other through `lock`;
// creation and destruction happen only while the capture graph is stopped.
#include <cstdint>
#include <mutex>

#include "auralis/endpointer/energy_endpointer.h"
#include "mediacore/session/media_session.h"

namespace auralis {

struct UtteranceDetector {
  explicit UtteranceDetector(int32_t rate);

  // Analyses every whole frame of the buffer; the status after the last one
  // (Silence when the buffer is shorter than one frame).
  speech_input::EndpointerStatus ProcessBuffer(const int16_t* samples, int32_t count);
  // Back to the start of a take. Takes `lock`.
  void Rearm();
  // The same for a caller that holds `lock`.
  void RearmLocked();

  int64_t minTakeUs = 1700000;
  int64_t endSilenceUs = 500000;
  int64_t speechEndUs = -1;
  int64_t elapsedUs = 0;
  speech_input::EndpointerStatus previousStatus = speech_input::Silence;
  bool endPending = false;
  bool ended = false;
  speech_input::EnergyEndpointer energy;
  int32_t sampleRate = 0;
  int32_t frameSamples = 0;
  std::mutex lock;

 private:
  void TrackUtterance();
};

// The library's detector (null when none exists).
extern UtteranceDetector* utteranceDetector;

// Creates the detector for the capture rate, replacing one still present.
// Allocation failure leaves it null (capture then runs without endpointing);
// always reports success.
bool CreateUtteranceDetector(int32_t sampleRate);
// Marks the detector Ended, destroys it and clears the pointer.
void DestroyUtteranceDetector();
// Rearms the detector (if any) and clears the speech window and endOfSpeech,
// as one step against the streaming thread.
void RearmForTake();

// The capture session's sampleCallback: one captured buffer of channel 0.
void feedEndpointer(mediacore::MediaSession& session);

}  // namespace auralis
