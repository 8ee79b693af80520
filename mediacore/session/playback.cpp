// The playback graph of a session and the transport on it.
#include "mediacore/session/playback.h"

#include <algorithm>

#include "mediacore/codec/media_decoder.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/platform/graph/renderers.h"
#include "mediacore/session/session_ops.h"

namespace mediacore {

namespace {

// Renders the file; without audio output through a null renderer instead.
HRESULT RenderWithFallback(MediaSession& session) {
  HRESULT hr = session.graphBuilder->RenderFile(session.fileName, nullptr);
  if (hr != VFW_E_NO_AUDIO_HARDWARE) return hr;
  session.nullRenderer = CreateNullRenderer();
  if (!session.nullRenderer) return E_OUTOFMEMORY;
  // The null renderer must be in the graph before the second RenderFile, which can then connect
  // the audio stream to it instead of to a device.
  hr = session.graphBuilder->AddFilter(session.nullRenderer, u"Null Renderer");
  if (FAILED(hr)) return hr;
  return session.graphBuilder->RenderFile(session.fileName, nullptr);
}

// Issues Run or Pause and waits for a change still under way; the outcome of
// either is not looked at, the state follows the request.
void ChangeState(MediaSession& session, bool run) {
  if (!session.mediaControl) return;
  HRESULT hr = run ? session.mediaControl->Run() : session.mediaControl->Pause();
  if (hr == S_FALSE) {
    FilterState ignored;
    session.mediaControl->GetState(kStateWaitMs, &ignored);
  }
}

HRESULT SetPositionsMs(MediaSession& session, int32_t currentMs, int32_t stopMs) {
  if (!session.mediaSeeking) return E_POINTER;
  // Widened before multiplying, since a count of ms times the units per ms could overflow 32 bits.
  int64_t current = int64_t{currentMs} * kUnitsPerMs;
  int64_t stop = int64_t{stopMs} * kUnitsPerMs;
  // Both positions are absolute, so each seek also sets the stop position anew and playback ends
  // there.
  return session.mediaSeeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop,
                                            AM_SEEKING_AbsolutePositioning);
}

// From Stopped a position change first pauses the graph.
void PauseIfStopped(MediaSession& session) {
  // Loaded, Paused and Running pass through unchanged, so a seek during playback goes on playing.
  if (session.state != Stopped) return;
  ChangeState(session, false);
  session.state = Paused;
}

}  // namespace

int BuildPlaybackGraph(MediaSession* session) {
  if (!session) return 0;
  // The probe runs first because the buffer step below relies on the session's sampleRate and
  // durationMs.
  if (FAILED(ProbeMediaFile(*session))) return 0;
  if (FAILED(CreateGraph(*session))) return 0;
  // A sampleRate of 0 skips the buffers and the decoding; the file is still rendered for playback.
  if (session->sampleRate != 0) {
    if (FAILED(AllocateChannelBuffers(*session, session->durationMs))) return 0;
    if (FAILED(DecodeToBuffers(*session))) return 0;
  }
  if (FAILED(RenderWithFallback(*session))) return 0;
  // The session's own address travels with each notification, so the receiver can tell which
  // session has events; the record must not move while it is registered.
  if (session->notifyWindow &&
      FAILED(session->mediaEvent->SetNotifyWindow(session->notifyWindow, WM_GRAPHNOTIFY,
                                                  reinterpret_cast<intptr_t>(session))))
    return 0;
  session->state = Loaded;
  return 1;
}

int RunGraph(MediaSession& session) {
  if (session.state == Running) return 0;
  ChangeState(session, true);
  session.state = Running;
  return 1;
}

int PauseGraph(MediaSession& session) {
  if (session.state == Paused) return 0;
  ChangeState(session, false);
  session.state = Paused;
  return 1;
}

int SeekTo(MediaSession& session, const PlayWindow& window, int32_t ms) {
  if (session.state == Stopped) PauseGraph(session);
  return SUCCEEDED(SetPositionsMs(session, ms, window.windowEndMs.load())) ? 1 : 0;
}

// A lost output ends playback: the graph stops where it was, and the next
// play opens whatever output there is by then.
void EndLostPlayback(MediaSession& session) {
  if (session.mediaControl) session.mediaControl->Stop();
  // Idle and Loaded are kept, so a session that was not playing does not turn into a stopped one.
  if (session.state == Running || session.state == Paused) session.state = Stopped;
}

int DrainEvents(MediaSession& session) {
  if (!session.mediaEvent) return 1;
  for (;;) {
    int32_t code = 0;
    intptr_t param1 = 0;
    intptr_t param2 = 0;
    // With a timeout of 0 GetEvent fails at once on an empty queue, which is the normal way out of
    // this loop.
    if (FAILED(session.mediaEvent->GetEvent(&code, &param1, &param2, 0))) return 1;
    if (code == EC_DEVICE_LOST) EndLostPlayback(session);
    if (code == EC_ERRORABORT || code == EC_DEVICE_LOST) return 0;
    // Only the recorded state changes here, no Stop is issued; RunGraph then gets past its Running
    // check and can issue Run again.
    if (code == EC_COMPLETE) session.state = Stopped;
    session.mediaEvent->FreeEventParams(code, param1, param2);
  }
}

int32_t TransportPlay(MediaSession& session) {
  if (session.state == Idle) return 0;
  return RunGraph(session);
}

int32_t TransportPause(MediaSession& session) {
  if (session.state == Idle) return 0;
  return PauseGraph(session);
}

int32_t TransportSetPosition(MediaSession& session, const PlayWindow& window, int32_t ms) {
  const int32_t start = window.windowStartMs.load();
  const int32_t end = window.windowEndMs.load();
  // Computed in 64 bits: a position near the int32 limits must clamp, not wrap.
  int64_t target = std::min<int64_t>(int64_t{start} + ms, end);
  // With a window of 1000 to 5000, ms 4500 gives 5500, cut to 5000, and ms -200 gives 800, raised
  // to 1000. The start wins if the end lies before it.
  if (start > target) target = start;
  if (session.state == Idle) return 0;
  PauseIfStopped(session);
  return SetPositionsMs(session, static_cast<int32_t>(target), end);
}

int32_t GraphPositionMs(MediaSession& session) {
  int64_t position = 0;
  if (!session.mediaSeeking || FAILED(session.mediaSeeking->GetCurrentPosition(&position)))
    return -1;
  return static_cast<int32_t>(UnitsToMs(position));
}

int32_t TransportGetPosition(MediaSession& session, const PlayWindow& window) {
  if (session.state == Idle) return 0;
  return static_cast<int32_t>(int64_t{GraphPositionMs(session)} - window.windowStartMs.load());
}

int32_t TransportGetDuration(const MediaSession& session, const PlayWindow& window) {
  if (session.state == Idle) return 0;
  return static_cast<int32_t>(int64_t{window.windowEndMs.load()} - window.windowStartMs.load());
}

int32_t TransportGetState(MediaSession& session) {
  if (session.state == Idle) return 0;
  // Events are drained before the state is read, so a host that only polls still sees Stopped
  // after the end of playback or a lost output.
  DrainEvents(session);
  return static_cast<int32_t>(session.state);
}

int32_t TransportGetImageFileName(const PlayWindow& window, char16_t* fileName) {
  if (!fileName) return 0;
  // The name is copied whatever imageReady holds, so the host's buffer is overwritten even when
  // the result is 0.
  CopyTextOut(fileName, window.imageFileName);
  return window.imageReady;
}

}  // namespace mediacore
