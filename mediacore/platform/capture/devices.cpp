/*
 * Lists the virtual microphones from the settings first and the backend's sources after them,
 * replacing what the caller's vector held, and answers S_FALSE when both yield nothing.
 */
#include "mediacore/platform/capture/device_capture.h"
#include "mediacore/platform/capture/virtual_mic.h"

namespace mediacore {

HRESULT EnumerateAudioInputDevices(std::vector<std::shared_ptr<DeviceMoniker>>* devices,
                                   const VirtualMicSettings& virtualMics) {
  if (!devices) return E_POINTER;
  devices->clear();
  for (const VirtualMicSpec& entry : ReadVirtualMicSpecs(virtualMics)) {
    devices->push_back(CreateVirtualMicMoniker(entry));
  }
  AppendBackendSources(*devices);
  return devices->empty() ? S_FALSE : S_OK;
}

}  // namespace mediacore
