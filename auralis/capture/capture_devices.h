#pragma once
// Capture devices and the recording level of the bound one. Host thread only.
#include <memory>

#include "mediacore/platform/capture/capture.h"
#include "mediacore/session/capture_device.h"

namespace auralis {

// The virtual microphones this library offers, from its environment:
// AURALIS_VIRTUAL_MIC (a WAV file: one device), AURALIS_VIRTUAL_MICS (a file
// describing further devices), AURALIS_VIRTUAL_MIC_SPEED (their pacing, 1 by
// default). Read at every enumeration and graph build; the file of
// AURALIS_VIRTUAL_MIC is named anew at every capture start.
mediacore::VirtualMicSettings VirtualMicSettingsFromEnvironment();

// Fills deviceNames ("Description", else "FriendlyName"; at most 100) in the
// order BindCaptureDevice walks, and clamps deviceIndex into the list.
// true when at least one name was stored.
bool EnumerateCaptureDevices(mediacore::CaptureSession& session);
// The mixer of the first enabled input pin of captureFilter.
mediacore::HRESULT FindInputMixer(mediacore::MediaSession& session,
                                  std::shared_ptr<mediacore::InputMixer>* mixer);
// inputLevel from the device in percent (truncated); -1 under automatic gain,
// without a mixer or when the read is not plain success.
mediacore::HRESULT ReadInputLevel(mediacore::MediaSession& session);
// Writes inputLevel / 100 to the device (reading it first when it is -1).
// true when the last write made was plain success.
bool ApplyInputLevel(mediacore::MediaSession& session);

}  // namespace auralis
