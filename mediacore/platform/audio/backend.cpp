// Choosing a backend, and the null backend that is always there.
#include "mediacore/platform/audio/backend.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace mediacore::audio {

namespace {

using Clock = std::chrono::steady_clock;

// How far a writer may run ahead of what is heard.
constexpr int64_t kNullLeadUs = 20000;

// Plays into a real-time clock: what is written is heard at the pace of the
// clock and then discarded; a gap in the writing holds the clock.
class NullPlayback final : public PlaybackStream {
 public:
  NullPlayback(const PcmFormat& format, const PlaybackOptions& options)
      : frameBytes_(format.FrameBytes()), rate_(format.sampleRate), paused_(options.startPaused) {}

  bool Write(const uint8_t*, size_t length) override {
    std::unique_lock lock(mutex_);
    writtenFrames_ += length / frameBytes_;
    return WaitUntil(lock, [&] { return WrittenUs() - HeardLocked() <= kNullLeadUs; });
  }

  bool Drain() override {
    std::unique_lock lock(mutex_);
    return WaitUntil(lock, [&] { return HeardLocked() >= WrittenUs(); });
  }

  int64_t HeardUs() override {
    std::lock_guard lock(mutex_);
    return HeardLocked();
  }

  void SetPaused(bool paused) override {
    std::lock_guard lock(mutex_);
    heardUs_ = HeardLocked();
    since_ = Clock::now();
    paused_ = paused;
    changed_.notify_all();
  }

  void Flush() override {
    std::lock_guard lock(mutex_);
    heardUs_ = HeardLocked();
    writtenFrames_ = static_cast<uint64_t>(heardUs_) * rate_ / 1000000;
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
  int64_t WrittenUs() const { return static_cast<int64_t>(writtenFrames_ * 1000000 / rate_); }

  // The clock, held at what was written when the writer falls behind.
  int64_t HeardLocked() {
    if (paused_) return heardUs_;
    const auto now = Clock::now();
    const int64_t heard =
        heardUs_ + std::chrono::duration_cast<std::chrono::microseconds>(now - since_).count();
    if (heard < WrittenUs()) return heard;
    heardUs_ = WrittenUs();
    since_ = now;
    return heardUs_;
  }

  template <typename Done>
  bool WaitUntil(std::unique_lock<std::mutex>& lock, Done done) {
    while (!interrupted_ && !done()) {
      if (paused_)
        changed_.wait(lock);
      else
        changed_.wait_for(lock, std::chrono::microseconds(WrittenUs() - HeardLocked()));
    }
    return !interrupted_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const size_t frameBytes_;
  const uint32_t rate_;
  uint64_t writtenFrames_ = 0;
  int64_t heardUs_ = 0;  // at `since_`
  Clock::time_point since_ = Clock::now();
  bool paused_;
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
                               &NullOutputOpen, nullptr,        nullptr};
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
