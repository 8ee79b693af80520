#pragma once
// The quiet start a virtual microphone's file needs. The endpointer learns
// the noise floor from the first 250 ms of a take: a file that starts with
// speech takes the speech for noise, and its utterance never ends.
#include <cstdint>

#include "mediacore/platform/wav.h"

namespace mediacore {

inline constexpr uint32_t kVirtualMicLeadInMs = 300;

// How long the audio stays quiet from its start, in ms: up to the first
// 20-ms frame of channel 0 whose power is within 20 dB of the loudest
// frame's. The whole length for audio with no such frame (all silent); 0 for
// data that is not PCM.
uint32_t LeadingQuietMs(const WavData& wav);
// The same for a file; -1 when it is no readable PCM WAV file.
int64_t LeadingQuietMs(const char16_t* path);

}  // namespace mediacore
