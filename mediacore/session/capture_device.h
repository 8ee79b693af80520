#pragma once
// Binding the chosen audio capture device into a session. Host thread only.
#include "mediacore/platform/capture/capture.h"
#include "mediacore/session/media_session.h"

namespace mediacore {

// Binds device number `deviceIndex` of the audio input enumeration (the walk
// that also lists deviceNames) into `captureFilter`. E_FAIL when the category
// is empty or holds fewer than deviceIndex + 1 devices.
HRESULT BindCaptureDevice(MediaSession& session, const VirtualMicSettings& virtualMics);

}  // namespace mediacore
