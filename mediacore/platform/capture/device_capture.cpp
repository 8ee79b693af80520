/*
 * Turns each source of the active audio backend into a moniker, which binds to a filter that
 * records from that source. On start the filter sizes one buffer and opens a capture stream; the
 * backend's callback then feeds Append, which cuts the bytes into full buffers and passes them to
 * the base class. pending_ and filled_ are used by both Append and OnRelease, so these run under
 * deliverMutex_. Monikers, filters and mixers keep a reference to the backend, not a copy, and it
 * must outlive them.
 */
#include "mediacore/platform/capture/device_capture.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mediacore/platform/audio/backend.h"
#include "mediacore/platform/capture/capture_source.h"
#include "mediacore/platform/text.h"

namespace mediacore {

namespace {

// Backends resample for us; these are the rates a device offers.
const std::vector<uint32_t> kDeviceRates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};

// A source's level through its backend's mixer.
class SourceMixer : public InputMixer {
 public:
  SourceMixer(const audio::Backend& backend, std::string source)
      : backend_(backend), source_(std::move(source)) {}
  HRESULT GetEnable(bool* enabled) override {
    if (!enabled) return E_POINTER;
    *enabled = true;
    return S_OK;
  }
  HRESULT GetMixLevel(double* level) override {
    if (!level) return E_POINTER;
    return backend_.readSourceLevel(source_, level) ? S_OK : E_FAIL;
  }
  HRESULT PutMixLevel(double level) override {
    if (level < 0.0) return E_INVALIDARG;
    return backend_.writeSourceLevel(source_, level) ? S_OK : E_FAIL;
  }

 private:
  const audio::Backend& backend_;
  std::string source_;
};

class DevicePin : public CapturePin {
 public:
  explicit DevicePin(PinDirection direction) : direction_(direction) {}
  PinDirection Direction() const override { return direction_; }
  HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) override {
    if (!mixer) return E_POINTER;
    mixer->reset();
    return E_NOINTERFACE;
  }

 private:
  PinDirection direction_;
};

// Records from one source of a backend, whose thread is this filter's
// streaming thread; the fragment asked for is one buffer, so that every
// buffer arrives as it is captured.
class DeviceCaptureSource : public CaptureSourceBase {
 public:
  DeviceCaptureSource(const audio::Backend& backend, std::string source)
      : CaptureSourceBase(kDeviceRates), backend_(backend), source_(std::move(source)) {}
  // Stopping has to happen in this class: a virtual call from the base destructor would not reach
  // this override, and pending_, declared after stream_, is destroyed before it, while the
  // callback could still write to it.
  ~DeviceCaptureSource() override { StopStreaming(); }

  HRESULT QueryInputMixer(std::shared_ptr<InputMixer>* mixer) override {
    if (!mixer) return E_POINTER;
    mixer->reset();
    // A backend may leave either function unset; a mixer is offered only when the level can be
    // both read and written.
    if (!backend_.readSourceLevel || !backend_.writeSourceLevel) return E_NOINTERFACE;
    *mixer = std::make_shared<SourceMixer>(backend_, source_);
    return S_OK;
  }
  std::vector<std::shared_ptr<CapturePin>> Pins() override {
    return {std::make_shared<DevicePin>(PinDirection::Output)};
  }

 protected:
  HRESULT StartStreaming() override {
    // Sized and emptied before the device opens, because the callback may use the buffer from then
    // on.
    pending_.assign(BufferBytes(), 0);
    filled_ = 0;
    if (pending_.empty()) return E_FAIL;
    const audio::PcmFormat format{Format().sampleRate, Format().channels, 16};
    audio::CaptureCallbacks callbacks{
        [this](const uint8_t* bytes, size_t length) { Append(bytes, length); },
        [this] { ReportDeviceLost(); }};
    stream_ = backend_.openCapture(source_, format, pending_.size(), std::move(callbacks));
    return stream_ ? S_OK : VFW_E_NO_AUDIO_HARDWARE;
  }

  // With no stream open this does nothing, so it can follow a failed start and be repeated by the
  // destructor.
  void StopStreaming() override { stream_.reset(); }

  // The part of a buffer gathered before the release is dropped, so the first sample holds only
  // audio that arrived after it.
  void OnRelease() override { filled_ = 0; }

 private:
  // Cuts what arrives into exactly-sized buffers; a hole in the stream
  // (null bytes) becomes silence.
  void Append(const uint8_t* bytes, size_t length) {
    std::lock_guard<std::mutex> lock(deliverMutex_);
    while (length > 0) {
      // An arrival may fill part of a buffer or several. With 640-byte buffers and 500 bytes
      // waiting, 1000 more bytes give 140 to complete the first, 640 for a second, and leave 220
      // waiting.
      const size_t take = std::min(length, pending_.size() - filled_);
      if (bytes) {
        std::memcpy(pending_.data() + filled_, bytes, take);
        bytes += take;
      } else {
        std::memset(pending_.data() + filled_, 0, take);
      }
      filled_ += take;
      length -= take;
      if (filled_ == pending_.size()) {
        DeliverLocked(pending_.data(), pending_.size());
        filled_ = 0;
      }
    }
  }

  const audio::Backend& backend_;
  std::string source_;
  std::unique_ptr<audio::CaptureStream> stream_;
  std::vector<uint8_t> pending_;
  size_t filled_ = 0;
};

class SourceMoniker : public DeviceMoniker {
 public:
  SourceMoniker(const audio::Backend& backend, const audio::SourceInfo& source)
      : backend_(backend), name_(source.name), description_(FromUtf8(source.description)) {}
  HRESULT ReadProperty(const char16_t* property, std::u16string* value) override {
    // FriendlyName is the backend's own source name, the one BindToFilter opens, while Description
    // is its descriptive text.
    return ReadDeviceProperty(property, description_, FromUtf8(name_), value);
  }
  HRESULT BindToFilter(std::shared_ptr<CaptureFilter>* filter) override {
    if (!filter) return E_POINTER;
    *filter = std::make_shared<DeviceCaptureSource>(backend_, name_);
    return S_OK;
  }

 private:
  const audio::Backend& backend_;
  std::string name_;
  std::u16string description_;
};

}  // namespace

void AppendBackendSources(std::vector<std::shared_ptr<DeviceMoniker>>& devices) {
  const audio::Backend& backend = audio::ActiveBackend();
  for (const audio::SourceInfo& source : backend.listSources()) {
    devices.push_back(std::make_shared<SourceMoniker>(backend, source));
  }
}

}  // namespace mediacore
