/*
 * Carries the part of a capture filter that does not depend on the device: state changes, format
 * choice, buffer size and time stamps. Pause opens the device through StartStreaming, and the
 * derived class then passes full buffers to DeliverLocked from its streaming thread. The format
 * and the suggested size are settled while stopped, since BufferBytes is computed from both.
 * flowing_ and the count of delivered frames are shared with the streaming thread and guarded by
 * deliverMutex_.
 */
#include "mediacore/platform/capture/capture_source.h"

#include <algorithm>
#include <cstring>

#include "mediacore/platform/wave_format.h"

namespace mediacore {

namespace {

constexpr uint32_t kDefaultBufferMs = 20;

MediaTypeBlock PcmTypeBlock(uint32_t rate, uint16_t channels) {
  MediaTypeBlock block = AllocateMediaTypeBlock(MediaTypeBlockSize(kWaveFormatBytes));
  if (!block) return block;
  block->majortype = MajorType::Audio;
  block->subtype = SubType::PCM;
  block->formattype = FormatType::WaveFormatEx;
  block->fixedSizeSamples = true;
  block->sampleSize = channels * 2u;
  uint8_t bytes[kWaveFormatBytes];
  StoreWaveFormat(MakePcmWaveFormat(rate, channels, 16), bytes);
  std::memcpy(block->pbFormat, bytes, kWaveFormatBytes);
  return block;
}

}  // namespace

HRESULT ReadDeviceProperty(const char16_t* name, const std::u16string& description,
                           const std::u16string& friendlyName, std::u16string* value) {
  if (!name || !value) return E_POINTER;
  const std::u16string_view key(name);
  const std::u16string* found = key == u"Description"    ? &description
                                : key == u"FriendlyName" ? &friendlyName
                                                         : nullptr;
  if (!found || found->empty()) return E_FAIL;
  *value = *found;
  return S_OK;
}

CaptureSourceBase::CaptureSourceBase(std::vector<uint32_t> rates) : rates_(std::move(rates)) {
  format_.channels = 1;
  format_.bitsPerSample = 16;
  // The first rate is the default; with no rates it is 0, which makes GetOutputFormat answer
  // VFW_E_NOT_CONNECTED.
  format_.sampleRate = rates_.empty() ? 0 : rates_.front();
}

HRESULT CaptureSourceBase::Pause() {
  if (state_ == FilterState::Stopped) {
    // Cleared before the device is started, so that a loss reported during the start still counts
    // for this run.
    lostReported_ = false;
    HRESULT hr = StartStreaming();
    if (FAILED(hr)) {
      StopStreaming();  // the graph does not stop a filter that never paused
      return hr;
    }
  }
  state_ = FilterState::Paused;
  return S_OK;
}

HRESULT CaptureSourceBase::Run() {
  // The device is opened in Pause, so a run straight from stopped goes through it; from paused
  // only the state changes.
  if (state_ == FilterState::Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  state_ = FilterState::Running;
  return S_OK;
}

HRESULT CaptureSourceBase::Stop() {
  if (state_ != FilterState::Stopped) StopStreaming();
  state_ = FilterState::Stopped;
  return S_OK;
}

HRESULT CaptureSourceBase::GetOutputFormat(MediaFormat* format) const {
  if (!format) return E_POINTER;
  if (format_.sampleRate == 0) return VFW_E_NOT_CONNECTED;
  *format = format_;
  return S_OK;
}

HRESULT CaptureSourceBase::GetNumberOfCapabilities(int32_t* count, int32_t* size) {
  if (!count || !size) return E_POINTER;
  *count = static_cast<int32_t>(rates_.size());
  *size = sizeof(AudioStreamConfigCaps);
  return S_OK;
}

HRESULT CaptureSourceBase::GetStreamCaps(int32_t index, MediaTypeBlock* type, uint8_t* caps) {
  if (!type || !caps) return E_POINTER;
  if (index < 0 || static_cast<size_t>(index) >= rates_.size()) return E_INVALIDARG;
  const uint32_t rate = rates_[static_cast<size_t>(index)];
  *type = PcmTypeBlock(rate, 1);
  if (!*type) return E_OUTOFMEMORY;
  AudioStreamConfigCaps record{};
  record.minimumChannels = 1;
  record.maximumChannels = 2;
  record.channelsGranularity = 1;
  record.minimumBitsPerSample = record.maximumBitsPerSample = 16;
  record.bitsPerSampleGranularity = 8;
  record.minimumSampleFrequency = record.maximumSampleFrequency = rate;
  record.sampleFrequencyGranularity = 1;
  // The caller's byte buffer needs room for the size that GetNumberOfCapabilities reports.
  std::memcpy(caps, &record, sizeof record);
  return S_OK;
}

HRESULT CaptureSourceBase::SetFormat(const WmMediaType* type) {
  if (!type) return E_POINTER;
  // The buffer size and the sample times derive from the format, so it may change only while
  // stopped and unconnected.
  if (state_ != FilterState::Stopped || IsInputConnected() || Downstream()) {
    return VFW_E_WRONG_STATE;
  }
  WaveFormat wave;
  if (type->majortype != MajorType::Audio || type->subtype != SubType::PCM ||
      type->formattype != FormatType::WaveFormatEx || type->pbFormat == nullptr ||
      !LoadWaveFormat({type->pbFormat, type->cbFormat}, wave)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // For an empty list both iterators are the end; the empty test comes first in the condition
  // below and keeps them from being read.
  const auto [low, high] = std::minmax_element(rates_.begin(), rates_.end());
  // The rate has to lie between the lowest and the highest offered, not on the list itself: with
  // 8000 to 48000 offered, 12000 is accepted.
  if (rates_.empty() || wave.formatTag != kWaveFormatPcm || wave.bitsPerSample != 16 ||
      wave.channels < 1 || wave.channels > 8 || wave.samplesPerSec < *low ||
      wave.samplesPerSec > *high) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  format_.channels = wave.channels;
  format_.sampleRate = wave.samplesPerSec;
  format_.bitsPerSample = 16;
  return S_OK;
}

HRESULT CaptureSourceBase::GetFormat(MediaTypeBlock* type) {
  if (!type) return E_POINTER;
  *type = PcmTypeBlock(format_.sampleRate, format_.channels);
  return *type ? S_OK : E_OUTOFMEMORY;
}

HRESULT CaptureSourceBase::SuggestAllocatorProperties(const AllocatorProperties* properties) {
  if (!properties) return E_POINTER;
  if (state_ != FilterState::Stopped) return VFW_E_WRONG_STATE;
  // Zero and negative sizes both mean no wish, and BufferBytes then falls back to 20 ms.
  suggestedBytes_ = properties->bufferBytes > 0 ? properties->bufferBytes : -1;
  return S_OK;
}

HRESULT CaptureSourceBase::GetAllocatorProperties(AllocatorProperties* properties) {
  if (!properties) return E_POINTER;
  // The allocator's buffers are as large as asked; each sample fills whole
  // frames of them (BufferBytes), as a device delivers no half frame.
  properties->buffers = 1;
  properties->bufferBytes =
      suggestedBytes_ > 0 ? suggestedBytes_ : static_cast<int32_t>(BufferBytes());
  properties->align = 1;
  properties->prefix = 0;
  return S_OK;
}

size_t CaptureSourceBase::BufferBytes() const {
  const size_t frame = format_.BlockAlign();
  if (frame == 0) return 0;
  size_t bytes = suggestedBytes_ > 0
                     ? static_cast<size_t>(suggestedBytes_)
                     : static_cast<size_t>(format_.BytesPerSecond() * kDefaultBufferMs / 1000);
  // Cut down to whole frames, but at least one. Mono at 11025 Hz yields 22050 * 20 / 1000 = 441
  // bytes by default, which is 220 frames or 440 bytes; a suggestion of 1 byte becomes one frame
  // of 2 bytes.
  return std::max(bytes / frame, size_t{1}) * frame;
}

HRESULT CaptureSourceBase::SetStreamFlowing(bool flowing) {
  std::lock_guard<std::mutex> lock(deliverMutex_);
  // Only the change from held to flowing restarts the clock at zero and lets the backend drop what
  // it gathered; a second release in a row leaves both alone.
  if (flowing && !flowing_) {
    deliveredFrames_ = 0;
    OnRelease();
  }
  flowing_ = flowing;
  return S_OK;
}

void CaptureSourceBase::DeliverLocked(const uint8_t* bytes, size_t length) {
  if (!flowing_) return;
  const uint64_t frames = length / format_.BlockAlign();
  MediaSample sample;
  sample.data = bytes;
  sample.length = length;
  // Computed from the running total rather than by adding up durations, so rounding does not build
  // up and each stop time equals the next start time. With 320-frame buffers at 16000 Hz, the
  // second one spans 20 to 40 ms.
  sample.startTime = static_cast<int64_t>(deliveredFrames_ * kUnitsPerSecond / format_.sampleRate);
  deliveredFrames_ += frames;
  sample.stopTime = static_cast<int64_t>(deliveredFrames_ * kUnitsPerSecond / format_.sampleRate);
  Deliver(sample);
}

void CaptureSourceBase::ReportDeviceLost() {
  // The exchange lets one caller through even if several threads report at once.
  if (lostReported_.exchange(true)) return;
  NotifyEvent(EC_DEVICE_LOST, 0, 0);
}

}  // namespace mediacore
