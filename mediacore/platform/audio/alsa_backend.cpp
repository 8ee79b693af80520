// The ALSA backend.
#include "mediacore/platform/audio/backend.h"

namespace mediacore::audio {

namespace {
bool Reachable() { return false; }
std::vector<SourceInfo> ListSources() { return {}; }
std::unique_ptr<CaptureStream> OpenCapture(const std::string&, const PcmFormat&, size_t,
                                           CaptureCallbacks) {
  return nullptr;
}
std::unique_ptr<Output> OpenOutput() { return nullptr; }
}  // namespace

const Backend& AlsaBackend() {
  static const Backend backend{"alsa",      &Reachable, &ListSources, &OpenCapture,
                               &OpenOutput, nullptr,    nullptr};
  return backend;
}

}  // namespace mediacore::audio
