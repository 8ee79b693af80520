#pragma once
// The PulseAudio backend of the capture devices: the server's sources (not
// the monitors of its outputs) as monitors of the audio input category, each
// binding to a capture filter that records from that source.
#include <memory>
#include <vector>

#include "mediacore/platform/capture/capture.h"

namespace mediacore {

// Appends the server's sources in its order; nothing when no server answers.
void AppendPulseSources(std::vector<std::shared_ptr<DeviceMoniker>>& devices);

}  // namespace mediacore
