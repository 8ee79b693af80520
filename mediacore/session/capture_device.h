#pragma once
// Binding the chosen audio capture device into a session. Host thread only.
#include "mediacore/platform/capture/capture.h"
#include "mediacore/session/media_session.h"

namespace mediacore {

inline constexpr int kMaxDevices = 100;

// A session that records from a device: the audio inputs it lists for the
// choice, and the one chosen. Only capture sessions carry the list.
struct CaptureSession : MediaSession {
  char16_t deviceNames[kMaxDevices][kMaxPath] = {};
  int32_t deviceCount = 0;
  int32_t deviceIndex = 0;
};

// Binds device number `deviceIndex` of the audio input enumeration (the walk
// that also lists deviceNames) into `captureFilter`. E_FAIL when the category
// is empty or holds fewer than deviceIndex + 1 devices.
HRESULT BindCaptureDevice(CaptureSession& session, const VirtualMicSettings& virtualMics);

}  // namespace mediacore
