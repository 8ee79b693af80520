// Choosing a backend, and the null backend that is always there.
#include "mediacore/platform/audio/backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mediacore/platform/audio/clock.h"

namespace mediacore::audio {

namespace {

// How far a writer may run ahead of what is heard.
constexpr int64_t kNullLeadUs = 20000;

// Plays into a real-time clock and discards what is heard.
class NullPlayback final : public PlaybackStream {
 public:
  NullPlayback(const PcmFormat& format, const PlaybackOptions& options)
      : frameBytes_(format.FrameBytes()),
        leadFrames_(std::max<uint64_t>(1, format.sampleRate * kNullLeadUs / 1000000)),
        clock_(format.sampleRate, options.startPaused) {}

  // Takes the frames a lead's worth at a time, as a device's buffer would;
  // an interrupted write has taken only what came before.
  bool Write(const uint8_t*, size_t length) override {
    std::unique_lock lock(mutex_);
    for (uint64_t frames = length / frameBytes_; frames > 0;) {
      if (!WaitUntilAhead(lock, 0)) return false;
      const uint64_t taken = std::min(frames, leadFrames_);
      clock_.Add(taken);
      frames -= taken;
    }
    return true;
  }

  bool Drain() override {
    std::unique_lock lock(mutex_);
    return WaitUntilAhead(lock, 0);
  }

  int64_t HeardUs() override {
    std::lock_guard lock(mutex_);
    return clock_.HeardUs();
  }

  void SetPaused(bool paused) override {
    std::lock_guard lock(mutex_);
    clock_.SetPaused(paused);
    changed_.notify_all();
  }

  void Flush() override {
    std::lock_guard lock(mutex_);
    clock_.DropUnheard();
  }

  void Interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    changed_.notify_all();
  }

  void Resume() override {
    std::lock_guard lock(mutex_);
    interrupted_ = false;
  }

  bool Lost() const override { return false; }

 private:
  // Until what is written runs at most `leadUs` ahead of what is heard.
  bool WaitUntilAhead(std::unique_lock<std::mutex>& lock, int64_t leadUs) {
    for (int64_t ahead; !interrupted_ && (ahead = clock_.AheadUs()) > leadUs;) {
      if (clock_.Paused())
        changed_.wait(lock);
      else
        changed_.wait_for(lock, std::chrono::microseconds(ahead - leadUs));
    }
    return !interrupted_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const size_t frameBytes_;
  const uint64_t leadFrames_;
  PlaybackClock clock_;
  bool interrupted_ = false;
};

class NullOutput final : public Output {
 public:
  std::unique_ptr<PlaybackStream> OpenStream(const PcmFormat& format,
                                             const PlaybackOptions& options) override {
    if (format.sampleRate == 0 || format.FrameBytes() == 0) return nullptr;
    return std::make_unique<NullPlayback>(format, options);
  }
  bool Alive() const override { return true; }
};

bool NullReachable() { return true; }
std::vector<SourceInfo> NullSources() { return {}; }
std::unique_ptr<CaptureStream> NullCapture(const std::string&, const PcmFormat&, size_t,
                                           CaptureCallbacks) {
  return nullptr;
}
std::unique_ptr<Output> NullOutputOpen() { return std::make_unique<NullOutput>(); }

}  // namespace

const Backend& NullBackend() {
  static const Backend backend{"null",          &NullReachable, &NullSources, &NullCapture,
                               &NullOutputOpen, nullptr,        nullptr,      nullptr};
  return backend;
}

const std::vector<const Backend*>& BackendsInOrder() {
  static const std::vector<const Backend*> order{&PulseBackend(), &AlsaBackend(), &NullBackend()};
  return order;
}

const Backend& ActiveBackend() {
  for (const Backend* backend : BackendsInOrder()) {
    if (backend->reachable()) return *backend;
  }
  return NullBackend();
}

std::unique_ptr<Output> OpenDeviceOutput(const Backend** chosen) {
  for (const Backend* backend : BackendsInOrder()) {
    if (backend == &NullBackend() || !backend->reachable()) continue;
    auto output = backend->openOutput();
    if (chosen) *chosen = backend;
    return output;
  }
  return nullptr;
}

}  // namespace mediacore::audio
