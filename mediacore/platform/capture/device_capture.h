#pragma once
// The capture devices of the audio backend in use: its sources (the user's
// default first) as monitors of the audio input category, each binding to a
// capture filter that records from that source through the backend.
#include <memory>
#include <vector>

#include "mediacore/platform/capture/capture.h"

namespace mediacore {

// Appends the backend's sources; nothing when it has none.
void AppendBackendSources(std::vector<std::shared_ptr<DeviceMoniker>>& devices);

}  // namespace mediacore
