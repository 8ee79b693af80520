// Frame-by-frame F0, voicing strength and loudness of a mono 16-bit take.
//
// The tracker runs normalised cross-correlation on a decimated copy of the
// signal, refines the candidates at full rate and picks the track by dynamic
// programming with spectral-stability and energy costs.
//
// Threading: the working state is module-wide and unprotected. Call
// trackPitch from one thread at a time per library.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace mediacore {

// The caller's call record. The tracker reads the `in` fields and, on success
// only, writes the `out` fields; on failure they are left as they were.
struct PitchRequest {
  int32_t padFrames = 0;             // in: non-zero pads 3.75 ms of zeros in front; positive also
                                     //     pads padFrames frame steps at the end
  int32_t sampleRate = 0;            // in: samples per second (8000 or more)
  int32_t sampleCount = 0;           // in
  const int16_t* samples = nullptr;  // in: mono PCM, sampleCount values
  int32_t frameCount = 0;            // out: entries in each output array (0 is a valid result)
  int32_t frameStepMs = 0;           // in: frame step in milliseconds
  int32_t f0ScaleHz = 0;             // in: highest F0 searched is 1.2 x this value
  int32_t lowestF0Hz = 0;            // in: lowest F0 searched
  // out: three arrays of frameCount entries, in time order. Each is allocated
  // with std::malloc and belongs to the caller once trackPitch returns 1;
  // release them with std::free (or releasePitchOutputs). They are non-null
  // after every successful call, also when frameCount is 0.
  int32_t* peakCorrelationX10 = nullptr;  // 10 x correlation, truncated
  int32_t* frameRms = nullptr;            // Hanning-weighted RMS, truncated
  float* f0Hz = nullptr;                  // Hz; 0.0 for unvoiced frames
};

// Tracks the pitch of request.samples. Returns 1 with the outputs filled, 0 on
// any failure (rate below 8000, parameters out of range, a signal shorter than
// two frame steps plus 7.5 ms, or an allocation failure).
int trackPitch(PitchRequest& request);

// Frees the three output arrays of a successful call and clears the pointers
// and the frame count.
inline void releasePitchOutputs(PitchRequest& request) {
  std::free(request.peakCorrelationX10);
  std::free(request.frameRms);
  std::free(request.f0Hz);
  request.peakCorrelationX10 = nullptr;
  request.frameRms = nullptr;
  request.f0Hz = nullptr;
  request.frameCount = 0;
}

}  // namespace mediacore
