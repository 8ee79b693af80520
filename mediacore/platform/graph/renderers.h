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

// Plays PCM through PulseAudio on the default sink (threaded main loop).
// VFW_E_NO_AUDIO_HARDWARE when no sound server can be reached or it has no
// output; the connection is tried here so that RenderFile can fall back.
// Device loss or a failed stream while playing posts EC_DEVICE_LOST.
HRESULT CreateAudioRenderer(std::shared_ptr<BaseFilter>* out);

}  // namespace mediacore
