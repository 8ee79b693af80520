// The null renderer: discards PCM at the pace of a real-time clock.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "mediacore/platform/graph/renderers.h"

namespace mediacore {

namespace {

using Clock = std::chrono::steady_clock;

// Samples are never played; only their start and stop times matter. A streaming thread in Receive
// or EndOfStream sleeps on changed_, while the control calls alter state_ under mutex_ and wake
// it. The position is frozen_ plus, while running, the time since runWall_, in 100 ns units.
class NullRenderer final : public BaseFilter {
 public:
  bool IsRenderer() const override { return true; }

  HRESULT ReceiveConnection(const MediaFormat& format) override {
    return format.formatTag == 1 && format.channels > 0 && format.sampleRate > 0
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetPositions(int64_t current, int64_t) override {
    std::lock_guard lock(mutex_);
    frozen_ = current;
    // If no sample follows a seek, EndOfStream has nothing left to wait for once the clock runs.
    endTime_ = current;
    return S_OK;
  }

  HRESULT Pause() override {
    std::lock_guard lock(mutex_);
    if (state_ == FilterState::Stopped) {
      // Leaving Stopped needs fresh data, so this call returns S_FALSE and GetState waits until
      // Receive or EndOfStream cues.
      cued_ = false;
    } else if (state_ == FilterState::Running) {
      // Bank the elapsed time before state_ changes, because MediaTimeLocked adds it only while
      // Running.
      frozen_ = MediaTimeLocked();
    }
    state_ = FilterState::Paused;
    changed_.notify_all();
    return cued_ ? S_OK : S_FALSE;
  }

  HRESULT Run() override {
    std::lock_guard lock(mutex_);
    runWall_ = Clock::now();
    state_ = FilterState::Running;
    changed_.notify_all();
    return S_OK;
  }

  HRESULT Stop() override {
    std::lock_guard lock(mutex_);
    if (state_ != FilterState::Stopped) frozen_ = MediaTimeLocked();
    state_ = FilterState::Stopped;
    changed_.notify_all();
    return S_OK;
  }

  HRESULT GetState(uint32_t timeoutMs, FilterState* state) override {
    if (!state) return E_POINTER;
    std::unique_lock lock(mutex_);
    auto ready = [&] { return state_ == FilterState::Stopped || cued_; };
    if (timeoutMs == kInfinite)
      changed_.wait(lock, ready);
    else
      changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    *state = state_;
    return ready() ? S_OK : VFW_S_STATE_INTERMEDIATE;
  }

  // Holds each sample until the clock reaches its start, so the source runs
  // no more than one sample ahead of what would be heard.
  HRESULT Receive(const MediaSample& sample) override {
    std::unique_lock lock(mutex_);
    if (state_ == FilterState::Stopped) return VFW_E_WRONG_STATE;
    // Cue before blocking: while paused the wait below lasts until Run or Stop, and GetState must
    // be able to report the pause as complete meanwhile.
    Cue();
    endTime_ = sample.stopTime;
    return WaitUntilHeard(lock, sample.startTime) ? S_OK : VFW_E_WRONG_STATE;
  }

  // Returns once the last sample has been "heard", then reports completion.
  HRESULT EndOfStream() override {
    std::unique_lock lock(mutex_);
    if (state_ == FilterState::Stopped) return VFW_E_WRONG_STATE;
    Cue();
    if (!WaitUntilHeard(lock, endTime_)) return VFW_E_WRONG_STATE;
    // mutex_ is not recursive, so it is released first; otherwise a call back into the renderer
    // from the notification would deadlock.
    lock.unlock();
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }

  HRESULT GetStreamPosition(int64_t* position) override {
    if (!position) return E_POINTER;
    std::lock_guard lock(mutex_);
    *position = MediaTimeLocked();
    return S_OK;
  }

 private:
  void Cue() {
    if (!cued_) {
      cued_ = true;
      changed_.notify_all();
    }
  }

  int64_t MediaTimeLocked() const {
    if (state_ != FilterState::Running) return frozen_;
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - runWall_);
    // Nanoseconds to 100 ns units: 1.5 s of running adds 15000000 to frozen_.
    return frozen_ + elapsed.count() / 100;
  }

  // false when stopped while waiting.
  bool WaitUntilHeard(std::unique_lock<std::mutex>& lock, int64_t mediaTime) {
    for (;;) {
      if (state_ == FilterState::Stopped) return false;
      // No deadline exists while the clock stands still, so wait for a state change alone.
      if (state_ == FilterState::Paused) {
        changed_.wait(lock);
        continue;
      }
      const int64_t ahead = mediaTime - MediaTimeLocked();
      if (ahead <= 0) return true;
      // A pause, a stop or a spurious wake can end this early, so the loop checks the state and
      // recomputes the distance each time.
      changed_.wait_for(lock, std::chrono::nanoseconds(ahead * 100));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool cued_ = false;
  int64_t frozen_ = 0;   // media time at the last clock base
  int64_t endTime_ = 0;  // end of the last sample received
  Clock::time_point runWall_;
};

}  // namespace

std::shared_ptr<BaseFilter> CreateNullRenderer() { return std::make_shared<NullRenderer>(); }

}  // namespace mediacore
