// The audio renderer: PCM to the default output of the audio backend in use.
// The clock is the stream's playback time (latency included), so the
// position is that of the audio being heard.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mediacore/platform/audio/backend.h"
#include "mediacore/platform/graph/renderers.h"

namespace mediacore {

namespace {

// Asked of the output, so that pauses, seeks and the reported position follow
// the host closely. Hazard: a sink that no stream holds at a low latency may
// have rendered up to its maximum latency ahead (a null sink 2 s), and a new
// stream's start takes back only as much as the latency it asks for; the first
// sound then waits behind that silence. Hardware sinks rewind their whole
// buffer; the test daemon keeps its null sink busy at a device's latency.
constexpr int64_t kTargetLatencyUs = 100000;

class AudioRenderer final : public BaseFilter {
 public:
  explicit AudioRenderer(std::unique_ptr<audio::Output> output) : output_(std::move(output)) {}
  ~AudioRenderer() override { Stop(); }

  bool IsRenderer() const override { return true; }

  HRESULT ReceiveConnection(const MediaFormat& format) override {
    if (format.formatTag != 1 || format.channels == 0 || format.sampleRate == 0 ||
        (format.bitsPerSample != 8 && format.bitsPerSample != 16 && format.bitsPerSample != 24 &&
         format.bitsPerSample != 32))
      return VFW_E_TYPE_NOT_ACCEPTED;
    format_ = {format.sampleRate, format.channels, format.bitsPerSample};
    return S_OK;
  }

  HRESULT SetPositions(int64_t current, int64_t) override {
    std::lock_guard lock(mutex_);
    frozen_ = current;
    received_ = current;
    return S_OK;
  }

  HRESULT Pause() override {
    std::lock_guard lock(mutex_);
    if (state_ == FilterState::Stopped) {
      HRESULT hr = OpenStream();
      if (FAILED(hr)) return hr;
    } else if (state_ == FilterState::Running) {
      playedAtBase_ = StreamTime();
      frozen_ = PositionLocked();
      stream_->SetPaused(true);
    }
    state_ = FilterState::Paused;
    return cued_ ? S_OK : S_FALSE;
  }

  HRESULT Run() override {
    std::lock_guard lock(mutex_);
    if (!stream_) return VFW_E_WRONG_STATE;
    stream_->SetPaused(false);
    state_ = FilterState::Running;
    return S_OK;
  }

  // A Receive or EndOfStream blocked in the stream returns at once; the
  // stream goes with the last of them.
  HRESULT Stop() override {
    std::lock_guard lock(mutex_);
    active_ = false;
    if (stream_) stream_->Interrupt();
    stream_.reset();
    cued_ = false;
    state_ = FilterState::Stopped;
    return S_OK;
  }

  HRESULT GetState(uint32_t timeoutMs, FilterState* state) override {
    if (!state) return E_POINTER;
    std::unique_lock lock(mutex_);
    *state = state_;
    for (uint32_t waited = 0; !cued_ && state_ != FilterState::Stopped; waited += 5) {
      if (timeoutMs != kInfinite && waited >= timeoutMs) return VFW_S_STATE_INTERMEDIATE;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      lock.lock();
    }
    return S_OK;
  }

  HRESULT Receive(const MediaSample& sample) override {
    std::shared_ptr<audio::PlaybackStream> stream = UsableStream();
    if (!stream) return VFW_E_WRONG_STATE;
    {
      std::lock_guard lock(mutex_);
      cued_ = true;  // a sample is there: the pause is complete
    }
    if (!stream->Write(sample.data, sample.length)) return Failed(*stream);
    std::lock_guard lock(mutex_);
    received_ = std::max(received_, sample.stopTime);
    return S_OK;
  }

  // Waits for the output to play out what it holds, then reports completion.
  HRESULT EndOfStream() override {
    std::shared_ptr<audio::PlaybackStream> stream = UsableStream();
    if (!stream) return VFW_E_WRONG_STATE;
    {
      std::lock_guard lock(mutex_);
      cued_ = true;
      drained_ = false;
    }
    if (!stream->Drain()) return Failed(*stream);
    {
      std::lock_guard lock(mutex_);
      drained_ = true;
      frozen_ = received_;  // everything has been heard
    }
    NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
  }

  HRESULT GetStreamPosition(int64_t* position) override {
    if (!position) return E_POINTER;
    std::lock_guard lock(mutex_);
    *position = PositionLocked();
    return S_OK;
  }

 private:
  // Stream time of the audio being heard, in 100 ns.
  int64_t StreamTime() const { return stream_ ? stream_->HeardUs() * 10 : 0; }

  // While running: what has been heard since the clock base, never going
  // back and never ahead of what was handed over. Otherwise the frozen value
  // (the stream's own clock can drift while paused).
  int64_t PositionLocked() const {
    if (state_ != FilterState::Running || drained_ || !stream_) return frozen_;
    const int64_t heard = frozen_ + std::max<int64_t>(0, StreamTime() - playedAtBase_);
    return std::min(heard, std::max(frozen_, received_));
  }

  std::shared_ptr<audio::PlaybackStream> UsableStream() {
    std::lock_guard lock(mutex_);
    if (state_ == FilterState::Stopped || lost_) return nullptr;
    return stream_;
  }

  // A stream on the output; once the output has gone (the server died), on
  // whatever output there is now, the null backend's clock at the least, so
  // that the next play works.
  HRESULT OpenStream() {
    audio::PlaybackOptions options;
    options.targetLatencyUs = kTargetLatencyUs;
    options.startPaused = true;
    options.lost = [this] { OnLost(); };
    lost_ = false;
    active_ = true;
    if (output_ && output_->Alive()) stream_ = output_->OpenStream(format_, options);
    if (!stream_) {
      output_ = audio::OpenDeviceOutput();
      if (!output_) output_ = audio::NullBackend().openOutput();
      stream_ = output_->OpenStream(format_, options);
    }
    if (!stream_) return VFW_E_NO_AUDIO_HARDWARE;
    cued_ = false;
    drained_ = false;
    playedAtBase_ = 0;
    return S_OK;
  }

  // Once per stream, on the backend's thread or the streaming thread; a
  // stream the host has stopped is not lost.
  void OnLost() {
    if (!active_ || lost_.exchange(true)) return;
    NotifyEvent(EC_DEVICE_LOST, 0, 0);
  }

  HRESULT Failed(audio::PlaybackStream& stream) {
    if (!stream.Lost()) return VFW_E_WRONG_STATE;  // stopped meanwhile
    OnLost();
    return E_FAIL;
  }

  std::mutex mutex_;
  std::unique_ptr<audio::Output> output_;
  std::shared_ptr<audio::PlaybackStream> stream_;
  audio::PcmFormat format_;
  int64_t frozen_ = 0;        // media position at the clock base
  int64_t playedAtBase_ = 0;  // stream time at the clock base
  int64_t received_ = 0;      // end of the last sample handed to the output
  bool cued_ = false;
  bool drained_ = false;
  std::atomic<bool> lost_{false};
  std::atomic<bool> active_{false};
};

}  // namespace

HRESULT CreateAudioRenderer(std::shared_ptr<BaseFilter>* out) {
  if (!out) return E_POINTER;
  out->reset();
  std::unique_ptr<audio::Output> output = audio::OpenDeviceOutput();
  if (!output) return VFW_E_NO_AUDIO_HARDWARE;
  *out = std::make_shared<AudioRenderer>(std::move(output));
  return S_OK;
}

}  // namespace mediacore
