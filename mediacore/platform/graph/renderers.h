#pragma once
// Audio renderers of the graph. Both report as their position the media time
// of the audio being heard, clocked from the moment the graph runs, and post
// EC_COMPLETE once the last sample before the end of stream has been heard.
#include <memory>

#include "mediacore/platform/graph/graph.h"

namespace mediacore {

// Accepts any PCM stream and discards it, paced by a real-time clock so that
// position, state and end of stream behave as they would with sound. Its
// streaming input blocks until each sample is due.
std::shared_ptr<BaseFilter> CreateNullRenderer();

// Plays PCM on the default output of the audio backend in use (see
// mediacore/platform/audio/backend.h). VFW_E_NO_AUDIO_HARDWARE when only the
// null backend is left or the backend has no output; the output is opened
// here so that RenderFile can fall back. Device loss or a failed stream while
// playing posts EC_DEVICE_LOST; the next play after it opens whatever output
// is there by then, the null backend's clock at the least.
HRESULT CreateAudioRenderer(std::shared_ptr<BaseFilter>* out);

}  // namespace mediacore
