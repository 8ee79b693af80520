/*
 * Puts the queue drain in front of the media core's transport functions: pending callbacks run
 * first on the calling thread, then the call goes to the session or window and its result is
 * returned unchanged.
 */
#include "speech/host_transport.h"

#include "mediacore/session/playback.h"
#include "speech/notify.h"

namespace speech {

int32_t HostTransport::Play() {
  RunPendingNotifications();
  return mediacore::TransportPlay(session_);
}

int32_t HostTransport::Pause() {
  RunPendingNotifications();
  return mediacore::TransportPause(session_);
}

int32_t HostTransport::SetPosition(int32_t positionMs) {
  RunPendingNotifications();
  return mediacore::TransportSetPosition(session_, window_, positionMs);
}

// A callback that changes the playback has finished before the position is read, so the answer
// already reflects it.
int32_t HostTransport::GetPosition() {
  RunPendingNotifications();
  return mediacore::TransportGetPosition(session_, window_);
}

int32_t HostTransport::GetDuration() {
  RunPendingNotifications();
  return mediacore::TransportGetDuration(session_, window_);
}

int32_t HostTransport::GetState() {
  RunPendingNotifications();
  return mediacore::TransportGetState(session_);
}

int32_t HostTransport::GetImageFileName(char16_t* fileName) {
  RunPendingNotifications();
  return mediacore::TransportGetImageFileName(window_, fileName);
}

}  // namespace speech
