/*
 * Picks an audio input by its number in a fresh enumeration and leaves the filter bound from it in
 * the session.
 */
#include "mediacore/session/capture_device.h"

#include "mediacore/platform/capture/capture.h"

namespace mediacore {

HRESULT BindCaptureDevice(CaptureSession& session, const VirtualMicSettings& virtualMics) {
  std::vector<std::shared_ptr<DeviceMoniker>> devices;
  HRESULT hr = EnumerateAudioInputDevices(&devices, virtualMics);
  if (FAILED(hr)) return hr;
  if (devices.empty() || session.deviceIndex < 0 ||
      static_cast<size_t>(session.deviceIndex) >= devices.size()) {
    return E_FAIL;
  }
  // Bound into a local first, so a failed bind leaves the session's earlier captureFilter in
  // place.
  std::shared_ptr<CaptureFilter> filter;
  hr = devices[static_cast<size_t>(session.deviceIndex)]->BindToFilter(&filter);
  if (FAILED(hr)) return hr;
  session.captureFilter = filter;
  return hr;
}

}  // namespace mediacore
