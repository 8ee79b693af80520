// Transport exports on the model session and its play window.
#include "speech/host_transport.h"
#include "vocalis.h"
#include "vocalis/api/state.h"

namespace {

speech::HostTransport Transport() { return {vocalis::modelSession, vocalis::playWindow}; }

}  // namespace

extern "C" {

int32_t ttsPlay(void) { return Transport().Play(); }
int32_t ttsPause(void) { return Transport().Pause(); }
int32_t ttsSetMediaPosition(int32_t positionMs) { return Transport().SetPosition(positionMs); }
int32_t ttsGetMediaPosition(void) { return Transport().GetPosition(); }
int32_t ttsGetMediaDuration(void) { return Transport().GetDuration(); }
int32_t ttsGetMediaState(void) { return Transport().GetState(); }
int32_t ttsGetWaveformImageFileName(char16_t* fileName) {
  return Transport().GetImageFileName(fileName);
}

}  // extern "C"
