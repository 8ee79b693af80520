#pragma once
// Creating, equipping and tearing down a session's graph. Host thread only.
#include "mediacore/session/media_session.h"

namespace mediacore {

// The filter graph, the capture graph builder and the graph's control, event
// and seeking facets, in this order; stops at the first failure and keeps
// what was obtained (ReleaseGraphInterfaces releases it).
HRESULT CreateGraph(MediaSession& session);
void ReleaseGraphInterfaces(MediaSession& session);
void ReleaseFilters(MediaSession& session);
// Full teardown: Idle first, then stop, unregister the notify target, free the
// buffers and release filters and interfaces. The file is left alone.
void CloseSession(MediaSession& session);
// min(channels, 8) zero-filled buffers of N(ms) samples; E_FAIL at the first
// allocation that fails, keeping those already made.
HRESULT AllocateChannelBuffers(MediaSession& session, uint32_t ms);
void FreeChannelBuffers(MediaSession& session);

}  // namespace mediacore
