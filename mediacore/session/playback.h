#pragma once
// The playback graph of a session and the transport both libraries export.
// Host thread only; positions the host sees are ms relative to the window.
#include "mediacore/session/media_session.h"

namespace mediacore {

// Probes, decodes and renders fileName (the null renderer when there is no
// audio output); Loaded on success. 1 / 0; a failure leaves the session Idle
// and what was created in the record for CloseSession.
int BuildPlaybackGraph(MediaSession* session);
// 0 when already Running / Paused; otherwise issues the change, waits up to
// 3000 ms when it is still under way, sets the state and returns 1.
int RunGraph(MediaSession& session);
int PauseGraph(MediaSession& session);
// Seeks to ms of the file (not window-relative), stop at window.windowEndMs.
int SeekTo(MediaSession& session, const PlayWindow& window, int32_t ms);
// Takes every pending event; Running becomes Stopped at the end of playback
// and when the output is lost (the graph is stopped then). 0 at once on an
// error-abort or device-lost event, the later events left queued.
int DrainEvents(MediaSession& session);

// The graph's current position in ms of the file; -1 when it cannot be read.
int32_t GraphPositionMs(MediaSession& session);

// The seven transport operations behind asr…/tts… exports.
int32_t TransportPlay(MediaSession& session);
int32_t TransportPause(MediaSession& session);
int32_t TransportSetPosition(MediaSession& session, const PlayWindow& window, int32_t ms);
int32_t TransportGetPosition(MediaSession& session, const PlayWindow& window);
int32_t TransportGetDuration(const MediaSession& session, const PlayWindow& window);
int32_t TransportGetState(MediaSession& session);
// Copies imageFileName into a host buffer of 260 units; 0 for null, else imageReady.
int32_t TransportGetImageFileName(const PlayWindow& window, char16_t* fileName);

}  // namespace mediacore
