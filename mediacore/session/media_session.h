#pragma once
// One media graph around one media file, and the transport values that sit
// beside a library's sessions.
#include <atomic>
#include <cstdint>
#include <memory>

#include "mediacore/platform/result.h"
#include "mediacore/platform/text.h"

namespace mediacore {

// Platform objects, defined by the platform layer; held as counted references.
class MediaControl;
class MediaEvent;
class GraphBuilder;
class MediaSeeking;
class StreamConfig;
class BufferNegotiation;
class CaptureGraphBuilder;
class BaseFilter;
class SampleGrabber;
class NotifyTarget;

enum MediaState : uint32_t { Idle = 0, Loaded = 1, Stopped = 2, Paused = 3, Running = 4 };

inline constexpr int kMaxChannels = 8;
inline constexpr int kMaxDevices = 100;

struct MediaSession;
using SampleCallback = void (*)(MediaSession& session);

struct MediaSession {
  char16_t fileName[kMaxPath] = {};
  char16_t deviceNames[kMaxDevices][kMaxPath] = {};
  std::shared_ptr<MediaControl> mediaControl;
  std::shared_ptr<MediaEvent> mediaEvent;
  std::shared_ptr<GraphBuilder> graphBuilder;
  std::shared_ptr<MediaSeeking> mediaSeeking;
  std::shared_ptr<StreamConfig> streamConfig;
  std::shared_ptr<BufferNegotiation> bufferNegotiation;
  std::shared_ptr<CaptureGraphBuilder> captureBuilder;
  std::shared_ptr<BaseFilter> captureFilter;
  std::shared_ptr<BaseFilter> grabberFilter;
  std::shared_ptr<BaseFilter> nullRenderer;
  std::shared_ptr<SampleGrabber> sampleGrabber;
  uint32_t state = Idle;
  NotifyTarget* notifyWindow = nullptr;
  int32_t deviceIndex = 0;
  int32_t deviceCount = 0;
  int32_t inputLevel = 0;
  uint32_t minSampleRate = 0;
  uint32_t maxSampleRate = 0;
  uint32_t bufferMs = 0;
  uint32_t durationMs = 0;
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t bitsPerSample = 0;
  uint16_t audioStreamNumber = 0;
  int16_t* channelBuffers[kMaxChannels] = {};
  SampleCallback sampleCallback = nullptr;
};

// N(ms): samples in a duration, in single precision, truncated toward zero.
// A count past 32 bits (only a corrupt format asks for one) saturates rather
// than converting out of range.
inline uint32_t SampleCount(uint32_t ms, uint32_t sampleRate) {
  float n = static_cast<float>(ms) / 1000.0f * static_cast<float>(sampleRate);
  return n < 4294967296.0f ? static_cast<uint32_t>(n) : UINT32_MAX;
}

// The library-level play window and picture. The window values are written by
// the capture streaming thread while the host thread may read them, hence atomic
// 32-bit words (relaxed order is enough: each is read on its own).
struct PlayWindow {
  std::atomic<int32_t> windowStartMs{0};
  std::atomic<int32_t> windowEndMs{0};
  int32_t imageReady = 0;
  char16_t imageFileName[kMaxPath] = {};
};

}  // namespace mediacore
