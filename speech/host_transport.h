#pragma once
// The transport both libraries export (…Play, …Pause, …SetMediaPosition,
// …GetMediaPosition, …GetMediaDuration, …GetMediaState,
// …GetWaveformImageFileName) over one playback session and its window. Each
// operation first runs the pending notifications, as every export promises,
// so a host that only polls …GetMediaState still receives what the worker
// threads have delivered. Host thread only.
#include <cstdint>

#include "mediacore/session/media_session.h"

namespace speech {

class HostTransport {
 public:
  HostTransport(mediacore::MediaSession& session, mediacore::PlayWindow& window)
      : session_(session), window_(window) {}

  int32_t Play();
  int32_t Pause();
  int32_t SetPosition(int32_t positionMs);
  int32_t GetPosition();
  int32_t GetDuration();
  int32_t GetState();
  int32_t GetImageFileName(char16_t* fileName);

 private:
  mediacore::MediaSession& session_;
  mediacore::PlayWindow& window_;
};

}  // namespace speech
