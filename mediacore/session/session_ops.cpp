// Creating, equipping and tearing down a session's graph.
#include "mediacore/session/session_ops.h"

#include <algorithm>
#include <new>

#include "mediacore/platform/graph/graph.h"

namespace mediacore {

namespace {

int BufferedChannels(const MediaSession& session) {
  return std::min<int>(session.channels, kMaxChannels);
}

}  // namespace

HRESULT CreateGraph(MediaSession& session) {
  HRESULT hr = CreateFilterGraph(&session.graphBuilder);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = CreateCaptureGraphBuilder(&session.captureBuilder))) return hr;
  if (FAILED(hr = session.graphBuilder->QueryInterface(&session.mediaControl))) return hr;
  if (FAILED(hr = session.graphBuilder->QueryInterface(&session.mediaEvent))) return hr;
  return session.graphBuilder->QueryInterface(&session.mediaSeeking);
}

void ReleaseGraphInterfaces(MediaSession& session) {
  session.bufferNegotiation.reset();
  session.streamConfig.reset();
  session.sampleGrabber.reset();
  session.mediaSeeking.reset();
  session.mediaControl.reset();
  session.mediaEvent.reset();
  session.graphBuilder.reset();
  session.captureBuilder.reset();
}

void ReleaseFilters(MediaSession& session) {
  session.nullRenderer.reset();
  session.captureFilter.reset();
  session.grabberFilter.reset();
}

void CloseSession(MediaSession& session) {
  session.state = Idle;
  if (session.mediaControl) session.mediaControl->Stop();
  if (session.mediaEvent) session.mediaEvent->SetNotifyWindow(nullptr, WM_GRAPHNOTIFY, 0);
  // Buffers are freed whenever any is held, not only when sampleRate is set:
  // a failed probe can clear the format while an earlier take's buffers remain.
  FreeChannelBuffers(session);
  ReleaseFilters(session);
  ReleaseGraphInterfaces(session);
}

HRESULT AllocateChannelBuffers(MediaSession& session, uint32_t ms) {
  const uint32_t samples = SampleCount(ms, session.sampleRate);
  for (int k = 0; k < BufferedChannels(session); ++k) {
    // A build that failed after allocating leaves the session Idle, so no
    // CloseSession runs before the next one; replace rather than leak.
    delete[] session.channelBuffers[k];
    session.channelBuffers[k] = new (std::nothrow) int16_t[samples]();
    if (!session.channelBuffers[k]) return E_FAIL;
  }
  return S_OK;
}

// Every slot, not only the first min(channels, 8): channels may have changed
// since the buffers were made.
void FreeChannelBuffers(MediaSession& session) {
  for (int k = 0; k < kMaxChannels; ++k) {
    delete[] session.channelBuffers[k];
    session.channelBuffers[k] = nullptr;
  }
}

}  // namespace mediacore
