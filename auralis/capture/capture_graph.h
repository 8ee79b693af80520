#pragma once
// The capture graph of a session: device -> Sample Grabber -> ASF writer,
// run with the capture stream held until a take starts.
//
// Threads: the graph operations run on the host's thread; SampleCB runs on
// the capture source's streaming thread.
#include <cstdint>

#include "mediacore/platform/capture/capture.h"
#include "mediacore/session/capture_device.h"

namespace auralis {

// The Sample Grabber callback: spreads each captured buffer into the
// session's channel buffers, announces it to the window (if any) and runs the
// session's sampleCallback. Counts no references.
class CAudioSampleCallback : public mediacore::SampleGrabberCallback {
 public:
  mediacore::HRESULT QueryInterface(const mediacore::Guid& id, void** object) override;
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Allocates nothing; reads whole frames only.
  mediacore::HRESULT SampleCB(double sampleTime, const mediacore::MediaSample* sample) override;
  mediacore::HRESULT BufferCB(double, const uint8_t*, int32_t) override { return 0; }

  mediacore::MediaSession* session = nullptr;
  mediacore::NotifyTarget* window = nullptr;
};

inline constexpr uint32_t kSampleMessage = mediacore::WM_USER + 1;

extern CAudioSampleCallback captureCallback;
extern CAudioSampleCallback setupCallback;

// Builds and runs the capture graph with the stream held; state 1. Fails
// without touching a session that already has a graph; a failed build
// releases what it made and leaves the session Idle.
bool BuildCaptureGraph(mediacore::CaptureSession& session);
// Releases the held stream; state 4 on success.
bool StartCapture(mediacore::MediaSession& session);
// Stops and releases everything; state 0.
void TearDownCaptureGraph(mediacore::MediaSession& session);
// The setup dialog's preview: device -> Sample Grabber -> Null Renderer in
// the device's clamped format, every buffer announced through setupCallback
// to the session's notifyWindow. Loaded (not run) on success; fails on a
// session that has a graph, and a failed build releases what it made and
// leaves the session Idle.
bool BuildSetupGraph(mediacore::CaptureSession& session);
// Stops the preview and releases it; once this returns the streaming thread
// has left the callback for good, so nothing more is announced. State 0.
void CloseSetupGraph(mediacore::MediaSession& session);
// minSampleRate / maxSampleRate from the rates the capture output offers.
void ReadCaptureRates(mediacore::MediaSession& session);

}  // namespace auralis
