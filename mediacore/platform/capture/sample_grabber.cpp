/*
 * Passes audio samples through a filter chain while letting the host look at them, either by a
 * callback per sample or by a copy of the latest one. The accepted type is set while stopped, a
 * connection then fixes the format, and leaving the stopped state sizes the copy buffer from that
 * format. After that each received sample is copied if buffering is on, shown to the callback, and
 * passed downstream. Host calls and the streaming thread meet on one mutex.
 */
#include <cstring>
#include <mutex>
#include <vector>

#include "mediacore/platform/capture/capture.h"

namespace mediacore {

namespace {

class SampleGrabberFilter : public SampleGrabber {
 public:
  HRESULT SetMediaType(const WmMediaType* type) override {
    if (!type) return E_POINTER;
    // The type can change only while stopped; the accept flags it sets are consulted later, in
    // ReceiveConnection.
    if (state_ != FilterState::Stopped) return VFW_E_WRONG_STATE;
    acceptAudio_ = type->majortype == MajorType::Audio;
    acceptPcm_ = type->subtype == SubType::PCM;
    return S_OK;
  }

  HRESULT SetBufferSamples(bool buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bufferSamples_ = buffer;
    return S_OK;
  }

  HRESULT SetCallback(SampleGrabberCallback* callback, int32_t mode) override {
    // Mode 0 selects SampleCB and mode 1 BufferCB. Both checks come before the lock, so a refused
    // call leaves the earlier callback in place.
    if (mode != 0 && mode != 1) return E_INVALIDARG;
    void* answered = nullptr;
    if (callback && FAILED(callback->QueryInterface(kSampleGrabberCallbackId, &answered))) {
      return E_NOINTERFACE;
    }
    std::lock_guard<std::mutex> lock(mutex_);  // waits for a callback in progress
    // Stores the pointer QueryInterface answered with, not the one passed in. A null callback
    // skips the query and clears the slot.
    callback_ = static_cast<SampleGrabberCallback*>(answered);
    mode_ = mode;
    return S_OK;
  }

  HRESULT GetCurrentBuffer(int32_t* size, uint8_t* buffer) override {
    if (!size) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bufferSamples_ || !haveSample_) return VFW_E_WRONG_STATE;
    // A null buffer asks only for the size, so a caller can ask, allocate, and call again. The
    // sample may have grown in between, hence the check below.
    if (!buffer) {
      *size = static_cast<int32_t>(latestLength_);
      return S_OK;
    }
    if (static_cast<size_t>(*size) < latestLength_) return E_OUTOFMEMORY;
    std::memcpy(buffer, latest_.data(), latestLength_);
    *size = static_cast<int32_t>(latestLength_);
    return S_OK;
  }

  HRESULT ReceiveConnection(const MediaFormat& format) override {
    // Besides the type set by SetMediaType, the format tag itself must be 1, which is PCM in WAVE
    // formats.
    if (!acceptAudio_ || !acceptPcm_ || format.formatTag != 1) return VFW_E_TYPE_NOT_ACCEPTED;
    format_ = format;
    connected_ = true;
    return S_OK;
  }

  HRESULT GetOutputFormat(MediaFormat* format) const override {
    if (!format) return E_POINTER;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    *format = format_;
    return S_OK;
  }

  HRESULT Pause() override {
    // Only the step out of Stopped resets the copy; pausing a running graph keeps the latest
    // sample readable.
    if (state_ == FilterState::Stopped) {
      std::lock_guard<std::mutex> lock(mutex_);
      // One second of the format: room for any buffer a capture source sends,
      // reserved here so that the streaming thread never allocates.
      latest_.assign(static_cast<size_t>(format_.BytesPerSecond()), 0);
      haveSample_ = false;
    }
    state_ = FilterState::Paused;
    return S_OK;
  }

  HRESULT Receive(const MediaSample& sample) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (bufferSamples_ && sample.data) {
        // A sample longer than the reserved second is cut to fit the copy; the callback and the
        // downstream filter still get all of it.
        latestLength_ = std::min(sample.length, latest_.size());
        std::memcpy(latest_.data(), sample.data, latestLength_);
        haveSample_ = true;
      }
      // Runs with mutex_ held, so once SetCallback returns the old callback is no longer running.
      // In exchange, a callback must not call this filter's methods that take the same mutex, as
      // it is not recursive.
      if (callback_) {
        const double seconds = static_cast<double>(sample.startTime) / kUnitsPerSecond;
        if (mode_ == 0) {
          callback_->SampleCB(seconds, &sample);
        } else {
          callback_->BufferCB(seconds, sample.data, static_cast<int32_t>(sample.length));
        }
      }
    }
    // Delivery happens after the lock is released, so a slow downstream filter does not block the
    // host's calls. As the last filter in a chain, the grabber just reports success.
    return Downstream() ? Deliver(sample) : S_OK;
  }

  HRESULT EndOfStream() override { return Downstream() ? DeliverEndOfStream() : S_OK; }

 private:
  std::mutex mutex_;
  bool acceptAudio_ = true;
  bool acceptPcm_ = true;
  bool bufferSamples_ = false;
  SampleGrabberCallback* callback_ = nullptr;
  int32_t mode_ = 0;
  MediaFormat format_;
  bool connected_ = false;
  std::vector<uint8_t> latest_;
  size_t latestLength_ = 0;
  bool haveSample_ = false;
};

}  // namespace

HRESULT CreateSampleGrabber(std::shared_ptr<SampleGrabber>* out) {
  if (!out) return E_POINTER;
  *out = std::make_shared<SampleGrabberFilter>();
  return S_OK;
}

}  // namespace mediacore
