#pragma once
// The seam to the sound system. A backend is a small table of operations;
// the capture filter, the renderer and the voice's output use only this
// table. The backend in use is the first reachable one of a fixed list:
// PulseAudio (also a PipeWire server's PulseAudio service), ALSA, and the
// null backend last, which is always there.
//
// Backends move bytes in the format they are given (signed little-endian
// PCM, unsigned for 8 bits); checking and converting formats, cutting
// buffers to size and keeping the media clock stay in the filters.
//
// Threads: every operation may be called from any thread; a stream is used by
// one thread at a time, except Interrupt, which may come from another thread
// while a Write or Drain blocks. Loss and capture callbacks run on the
// backend's own thread and must not call back into the stream.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mediacore::audio {

struct PcmFormat {
  uint32_t sampleRate = 16000;
  uint16_t channels = 1;
  uint16_t bitsPerSample = 16;
  size_t FrameBytes() const { return size_t{channels} * (bitsPerSample / 8u); }
};

// A capture device as the backend names it; `description` is for people.
struct SourceInfo {
  std::string name;
  std::string description;
};

// What a capture stream calls on the backend's thread: `bytes` arrive as
// captured, in pieces of any size (null bytes: a hole, to be heard as
// silence); `lost` once when the device or the server goes away.
struct CaptureCallbacks {
  std::function<void(const uint8_t* bytes, size_t length)> data;
  std::function<void()> lost;
};

// An open capture stream; destroying it stops the capture and joins the
// backend's thread, after which no callback runs.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
};

// An open playback stream; its position is that of the audio being heard.
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  // Hands all of `bytes` to the device, waiting for room; false when the
  // stream is lost or interrupted before all is written.
  virtual bool Write(const uint8_t* bytes, size_t length) = 0;
  // Waits until everything written has been heard; false when lost or
  // interrupted first.
  virtual bool Drain() = 0;
  // Microseconds of audio heard since the stream opened (latency taken off),
  // never going back; paused time does not count.
  virtual int64_t HeardUs() = 0;
  virtual void SetPaused(bool paused) = 0;
  // Drops what is written and not yet heard.
  virtual void Flush() = 0;
  // Makes a blocked Write or Drain return false at once, and every later one
  // until Resume.
  virtual void Interrupt() = 0;
  virtual void Resume() = 0;
  virtual bool Lost() const = 0;
};

struct PlaybackOptions {
  // Latency asked of the device (0: the backend's choice). Short latencies
  // make pauses, seeks and the position follow a host closely.
  int64_t targetLatencyUs = 0;
  bool startPaused = false;
  std::string role = "playback";  // the stream's name where a server shows it
  std::function<void()> lost;     // once, on the backend's thread
};

// A connection to a device or server that playback streams open on.
class Output {
 public:
  virtual ~Output() = default;
  // nullptr when the format is not playable or the output has gone.
  virtual std::unique_ptr<PlaybackStream> OpenStream(const PcmFormat& format,
                                                     const PlaybackOptions& options) = 0;
  // false once the server or device behind it has gone for good.
  virtual bool Alive() const = 0;
};

struct Backend {
  const char* name;
  // Whether the backend can be used here and now (a server answers, a
  // default device opens).
  bool (*reachable)();
  // The capture devices, the user's default first, then the others in the
  // backend's order; monitors of outputs left out.
  std::vector<SourceInfo> (*listSources)();
  // Records from `source` in `format`, `fragmentBytes` at a time (the
  // latency of delivery); nullptr when it cannot be opened.
  std::unique_ptr<CaptureStream> (*openCapture)(const std::string& source, const PcmFormat& format,
                                                size_t fragmentBytes, CaptureCallbacks callbacks);
  // The default output; nullptr when there is nothing to play to.
  std::unique_ptr<Output> (*openOutput)();
  // A source's input level 0..1; null entries: the backend has no mixer.
  bool (*readSourceLevel)(const std::string& source, double* level);
  bool (*writeSourceLevel)(const std::string& source, double level);
  // Watches a source's level beside whatever records it: `peak` (0..1, the
  // loudest sample of each moment, at least 10 a second) runs on the
  // backend's thread until the stream is destroyed. nullptr when the source
  // cannot be watched; a null entry: the backend cannot watch levels.
  std::unique_ptr<CaptureStream> (*openLevelMonitor)(const std::string& source,
                                                     std::function<void(float peak)> peak);
};

const Backend& PulseBackend();
const Backend& AlsaBackend();
// Lists nothing, captures nothing, and plays into a real-time clock.
const Backend& NullBackend();

// PulseAudio, ALSA, null: the order in which backends are tried.
const std::vector<const Backend*>& BackendsInOrder();
// The first reachable backend (the null backend when no other is).
const Backend& ActiveBackend();
// The default output of the first backend that has one; nullptr when only
// the null backend is left. `backend` (optional) tells whose it is.
std::unique_ptr<Output> OpenDeviceOutput(const Backend** backend = nullptr);

}  // namespace mediacore::audio
