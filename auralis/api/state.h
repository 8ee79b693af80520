#pragma once
// The recognition library's process-wide records (one of each, zero at load).
// Records owned by one subsystem (the recognizer binding, the utterance
// detector, the callbacks) are declared in that subsystem's header.
#include <atomic>
#include <cstdint>

#include "mediacore/session/capture_device.h"
#include "mediacore/session/media_session.h"

namespace auralis {

struct AudioSettings {
  uint32_t sampleRate = 16000;
  uint32_t bufferMs = 20;
  uint16_t bitsPerSample = 16;
  uint16_t channels = 1;
  int32_t deviceIndex = 0;
  int32_t inputLevel = -1;
};

extern char16_t dataFolder[mediacore::kMaxPath];
extern mediacore::CaptureSession captureSession;
extern mediacore::MediaSession playbackSession;
extern mediacore::CaptureSession setupSession;
// windowStartMs, windowEndMs, imageReady and imageFileName.
extern mediacore::PlayWindow playWindow;
extern std::atomic<int32_t> endOfSpeech;
extern char16_t promptText[mediacore::kMaxPath];
extern int32_t difficulty;
extern AudioSettings audioSettings;

}  // namespace auralis
