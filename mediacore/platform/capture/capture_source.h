#pragma once
// What every capture device filter shares: the offered formats, the chosen
// format, the buffer size, stream control and exactly-sized delivery.
// Backends (PulseAudio, virtual microphone) only move bytes.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mediacore/platform/capture/capture.h"

namespace mediacore {

// The property bag of a device: "Description" and "FriendlyName", either of
// which may be missing (empty): E_FAIL then, as for any other name.
HRESULT ReadDeviceProperty(const char16_t* name, const std::u16string& description,
                           const std::u16string& friendlyName, std::u16string* value);

class CaptureSourceBase : public CaptureFilter {
 public:
  // `rates`: the sample rates offered, one capability record each.
  explicit CaptureSourceBase(std::vector<uint32_t> rates);

  HRESULT Pause() override;
  HRESULT Run() override;
  HRESULT Stop() override;
  HRESULT GetOutputFormat(MediaFormat* format) const override;

  HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) override;
  HRESULT GetStreamCaps(int32_t index, MediaTypeBlock* type, uint8_t* caps) override;
  HRESULT SetFormat(const WmMediaType* type) override;
  HRESULT GetFormat(MediaTypeBlock* type) override;
  HRESULT SuggestAllocatorProperties(const AllocatorProperties* properties) override;
  HRESULT GetAllocatorProperties(AllocatorProperties* properties) override;
  HRESULT SetStreamFlowing(bool flowing) override;

 protected:
  // Open the device and start the streaming thread / stop and join it.
  virtual HRESULT StartStreaming() = 0;
  virtual void StopStreaming() = 0;
  // Called with deliverMutex_ held when a held stream is released.
  virtual void OnRelease() {}

  // Bytes of one delivered buffer (whole frames).
  size_t BufferBytes() const;
  const MediaFormat& Format() const { return format_; }
  // Hands one full buffer downstream when the stream flows; the caller holds
  // deliverMutex_. Times follow the frames delivered since the release.
  void DeliverLocked(const uint8_t* bytes, size_t length);
  // Posts EC_DEVICE_LOST once per run.
  void ReportDeviceLost();

  std::mutex deliverMutex_;
  bool flowing_ = false;

 private:
  std::vector<uint32_t> rates_;
  MediaFormat format_;
  int32_t suggestedBytes_ = -1;
  uint64_t deliveredFrames_ = 0;
  std::atomic<bool> lostReported_{false};
};

}  // namespace mediacore
