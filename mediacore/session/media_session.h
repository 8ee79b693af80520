#pragma once
// One media graph around one media file, and the transport values that sit
// beside a library's sessions.
#include <atomic>
#include <cstdint>
#include <memory>

#include "mediacore/codec/media_file.h"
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

// How long a state change of a session's graph still under way is waited for.
inline constexpr uint32_t kStateWaitMs = 3000;

struct MediaSession;
using SampleCallback = void (*)(MediaSession& session);

struct MediaSession : MediaFile {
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
  int32_t inputLevel = 0;
  uint32_t minSampleRate = 0;
  uint32_t maxSampleRate = 0;
  SampleCallback sampleCallback = nullptr;
};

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
