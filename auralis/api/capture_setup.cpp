/*
 * Copies the audio settings into the capture session, builds its graph, then sets the level and
 * makes the detector.
 */
#include "auralis/api/capture_setup.h"

#include "auralis/api/state.h"
#include "auralis/capture/capture_devices.h"
#include "auralis/capture/capture_graph.h"
#include "auralis/endpointer/utterance_detector.h"

namespace auralis {

namespace {

constexpr uint32_t kCaptureBufferMs = 20;  // one endpointer frame per buffer

}  // namespace

bool PrepareCapture() {
  captureSession.bufferMs = kCaptureBufferMs;
  captureSession.sampleRate = audioSettings.sampleRate;
  captureSession.channels = audioSettings.channels;
  captureSession.bitsPerSample = audioSettings.bitsPerSample;
  captureSession.deviceIndex = audioSettings.deviceIndex;
  captureSession.inputLevel = audioSettings.inputLevel;
  if (!BuildCaptureGraph(captureSession)) return false;
  // Needs the built graph, since an Idle session is refused; the result is dropped.
  ApplyInputLevel(captureSession);
  // The build may have clamped sampleRate to the device's range.
  return CreateUtteranceDetector(static_cast<int32_t>(captureSession.sampleRate));
}

}  // namespace auralis
