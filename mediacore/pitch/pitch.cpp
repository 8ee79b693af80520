/*
 * Runs a pitch tracker over 16-bit samples and hands the caller one F0, RMS and correlation value
 * per frame. A request is turned into parameters and zero padding, the padded signal is read in
 * blocks through SignalSource, and the collected track is copied into malloc'd arrays. The tracker
 * state is a single static object, so calls must not overlap. Return codes differ by layer:
 * runTracker gives 0 for success, while trackPitch gives 1.
 */
#include "mediacore/pitch/pitch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "mediacore/pitch/tracker.h"

namespace mediacore {
namespace pitch {

// Built on first use and then shared by later calls. Its contents are released after each run, but
// the object itself lasts until the program ends.
TrackerState& moduleTrackerState() {
  static TrackerState state;
  return state;
}

// Converts the step from milliseconds to seconds, so 5 becomes 0.005. Fields not assigned here
// keep what PitchParams gives them.
PitchParams makePitchParams(const PitchRequest& request) {
  PitchParams params;
  params.lowestF0 = static_cast<float>(request.lowestF0Hz);
  // Formed in double and stored as float: with 1.2f the product for a scale of
  // 50 Hz would round up past 60 Hz and accept a lowest F0 of 60 Hz.
  params.highestF0 =
      static_cast<float>(static_cast<double>(static_cast<float>(request.f0ScaleHz)) * 1.2);
  params.frameInterval = static_cast<float>(request.frameStepMs) / 1000.0f;
  return params;
}

// Returns the number of failed groups, from 0 to 5, and callers need 0. At 8000 Hz the highest F0
// must be below 4000 Hz, the lowest at least 0.8 Hz and the interval at least one sample.
int checkParams(const PitchParams& params, double rate) {
  int violations = 0;
  const double floorRatio = params.peakFloorRatio;
  if (floorRatio < 0.01 || floorRatio > 0.99) ++violations;
  const double window = params.correlationWindow;
  if (window > 0.1 || window < 0.0001) ++violations;
  if (params.maxCandidates < 3 || params.maxCandidates > 100) ++violations;
  const double lowest = params.lowestF0;
  const double highest = params.highestF0;
  if (lowest >= highest || highest >= rate * 0.5 || rate / 10000.0 > lowest) ++violations;
  // Widened to double before comparing: a step of 100 ms is stored as 0.1f, which is slightly
  // above 0.1 and so counts as a violation.
  const double interval = params.frameInterval;
  if (interval > 0.1 || interval < 1.0 / rate) ++violations;
  return violations;
}

namespace {

// Releases the per-call tracker state on every way out of runTracker.
struct ReleaseOnExit {
  TrackerState& state;
  ~ReleaseOnExit() { releaseTracker(state); }
};

// Walks the lists backwards: with three emitted frames, entries 2, 1 and 0 are appended in that
// order. The four vectors must grow together, since deliver takes its count from f0 alone.
void appendFrames(const OutputLists& lists, int emitted, PitchTrack& track) {
  for (int k = emitted - 1; k >= 0; --k) {
    track.f0.push_back(lists.f0[k]);
    track.voicing.push_back(lists.voicing[k]);
    track.rms.push_back(lists.rms[k]);
    track.correlation.push_back(lists.correlation[k]);
  }
}

bool signalTooShort(const PitchParams& params, double rate, int bufferLength) {
  const double needed = (2.0 * static_cast<double>(params.frameInterval) +
                         static_cast<double>(params.correlationWindow)) *
                        rate;
  return needed > bufferLength;
}

}  // namespace

void SignalSource::read(int position, int n, float* out) const {
  // The three stretches: leading zeros, samples, trailing zeros.
  const int samplesFrom = std::clamp(front - position, 0, n);
  // The lower bound of samplesFrom keeps the stretches in order when the block misses the samples
  // altogether. With front 30, count 100, position 20 and n 40, ten zeros come first and then
  // samples 0 to 29.
  const int samplesTo = std::clamp(front + count - position, samplesFrom, n);
  std::fill(out, out + samplesFrom, 0.0f);
  // Skipping an empty stretch also avoids pointer arithmetic on samples, which may be null when
  // count is 0.
  if (samplesTo > samplesFrom) {
    const int16_t* from = samples + (position + samplesFrom - front);
    float* to = out + samplesFrom;
    const int count = samplesTo - samplesFrom;
    // Eight at a time, a shape compilers turn into vector conversions even
    // where they do not vectorise loops of unknown length.
    int t = 0;
    for (; t + 8 <= count; t += 8) {
      for (int u = 0; u < 8; ++u) to[t + u] = static_cast<float>(from[t + u]);
    }
    for (; t < count; ++t) to[t] = static_cast<float>(from[t]);
  }
  std::fill(out + samplesTo, out + n, 0.0f);
}

int runTracker(TrackerState& state, const SignalSource& signal, int rate, const PitchParams& params,
               PitchTrack& track) {
  // Declared before the checks so that the early returns and exceptions release the state too.
  ReleaseOnExit release{state};
  const double r = rate;
  const int bufferLength = signal.length;
  if (checkParams(params, r) != 0) return 1;
  if (signalTooShort(params, r, bufferLength)) return 1;
  BlockSizes sizes;
  if (!setupTracker(state, r, params, sizes)) return 1;
  const int blockSize = std::min(sizes.blockSize, bufferLength);
  const int advance = sizes.blockAdvance;
  // Holds at least advance samples, even when the whole signal is shorter than that.
  std::vector<float> block(static_cast<size_t>(std::max(blockSize, advance)));

  int position = 0;
  int remaining = bufferLength;
  int readLength = std::min(blockSize, remaining);
  for (;;) {
    // The second test catches a signal that ends exactly on a block. With length 1000, block size
    // 400 and advance 300, the reads start at 0, 300 and 600, and the third has exactly 400
    // samples left.
    const bool lastBlock = readLength < blockSize || remaining == blockSize;
    signal.read(position, readLength, block.data());
    int emitted = 0;
    if (trackBlock(state, block.data(), readLength, advance, rate, params, lastBlock, emitted) !=
        0) {
      return 1;
    }
    appendFrames(state.lists, emitted, track);
    if (lastBlock) return 0;
    position += advance;
    remaining -= advance;
    readLength = std::min(blockSize, remaining);
  }
}

// Zero padFrames adds nothing, a negative value pads only the front, and a positive one pads both
// ends. At 8000 Hz the front gets 30 samples, and four frames of 5 ms add 160 at the end.
Extensions signalExtensions(const PitchRequest& request, const PitchParams& params) {
  Extensions ext;
  if (request.padFrames == 0) return ext;
  const float rate = static_cast<float>(request.sampleRate);
  ext.front = static_cast<int64_t>(std::round(static_cast<double>(rate * 0.0075f) * 0.5));
  if (request.padFrames > 0) {
    const float end = static_cast<float>(request.padFrames) * params.frameInterval * rate;
    const double rounded = std::round(static_cast<double>(end));
    // A negative frame step would give a negative extension and a buffer
    // shorter than the samples; such a call fails the parameter check anyway.
    ext.end = rounded >= 0.0 && rounded <= 2147483647.0 ? static_cast<int64_t>(rounded) : -1;
  }
  return ext;
}

}  // namespace pitch

namespace {

using pitch::Extensions;
using pitch::PitchParams;
using pitch::PitchTrack;

// The three caller-owned arrays, allocated with std::malloc (never null).
bool deliver(const PitchTrack& track, PitchRequest& request) {
  const size_t count = track.f0.size();
  // At least one element is requested because malloc(0) may return null, which would look like a
  // failed allocation. Both element types take 4 bytes.
  const size_t bytes = std::max<size_t>(count, 1) * 4;
  auto* correlation = static_cast<int32_t*>(std::malloc(bytes));
  auto* rms = static_cast<int32_t*>(std::malloc(bytes));
  auto* f0 = static_cast<float*>(std::malloc(bytes));
  if (!correlation || !rms || !f0) {
    std::free(correlation);
    std::free(rms);
    std::free(f0);
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    f0[i] = track.f0[i];
    // The casts drop the fraction: a correlation of 0.87 is delivered as 8, and an RMS of 123.9 as
    // 123.
    correlation[i] = static_cast<int32_t>(track.correlation[i] * 10.0f);
    rms[i] = static_cast<int32_t>(track.rms[i]);
  }
  // The request is written only once all three allocations have succeeded. The caller then owns
  // the arrays and must release them with std::free.
  request.frameCount = static_cast<int32_t>(count);
  request.peakCorrelationX10 = correlation;
  request.frameRms = rms;
  request.f0Hz = f0;
  return true;
}

int trackSignal(PitchRequest& request, const PitchParams& params, const Extensions& ext) {
  // Summed in 64 bits so that the range test comes before the narrowing to int. A negative end is
  // the refusal mark set by signalExtensions.
  const int64_t length = ext.front + request.sampleCount + ext.end;
  if (ext.end < 0 || length > std::numeric_limits<int32_t>::max()) return 0;
  const pitch::SignalSource signal{request.samples, request.sampleCount,
                                   static_cast<int>(ext.front), static_cast<int>(length)};
  const float perFrame = static_cast<float>(request.sampleRate) * 0.0075f;
  // Counts whole stretches of 7.5 ms: 8000 samples at 8000 Hz give 133. It sizes the reservations
  // and also refuses signals shorter than one stretch, while the real frame count follows the
  // requested step.
  const auto capacity = static_cast<int64_t>(static_cast<float>(length) / perFrame);
  if (capacity <= 0) return 0;
  PitchTrack track;
  track.f0.reserve(static_cast<size_t>(capacity));
  track.voicing.reserve(static_cast<size_t>(capacity));
  track.rms.reserve(static_cast<size_t>(capacity));
  track.correlation.reserve(static_cast<size_t>(capacity));
  if (pitch::runTracker(pitch::moduleTrackerState(), signal, request.sampleRate, params, track) !=
      0) {
    return 0;
  }
  return deliver(track, request) ? 1 : 0;
}

}  // namespace

int trackPitch(PitchRequest& request) {
  if (static_cast<uint32_t>(request.sampleRate) < 8000u) return 0;
  // A null pointer is accepted only together with a count of zero.
  if (request.sampleCount < 0 || (request.sampleCount > 0 && request.samples == nullptr)) return 0;
  const PitchParams params = pitch::makePitchParams(request);
  // Growing a vector can throw either of the exceptions caught below, and both become a plain 0.
  // The catches release the state themselves because the reservations in trackSignal can throw
  // before runTracker has its guard in place.
  try {
    return trackSignal(request, params, pitch::signalExtensions(request, params));
  } catch (const std::bad_alloc&) {
    pitch::releaseTracker(pitch::moduleTrackerState());
    return 0;
  } catch (const std::length_error&) {
    pitch::releaseTracker(pitch::moduleTrackerState());
    return 0;
  }
}

}  // namespace mediacore
