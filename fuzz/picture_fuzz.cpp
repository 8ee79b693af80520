// The whole picture of a file, as a take or a model gets it: probe, buffers,
// decode, pitch and plot, saved as PNG.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.h"
#include "mediacore/codec/media_decoder.h"
#include "mediacore/image/image_export.h"
#include "mediacore/platform/text.h"
#include "mediacore/session/session_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mediacore;
  static const std::filesystem::path file = fuzz::PrivateFolder() / "take.asf";
  static const std::filesystem::path picture = fuzz::PrivateFolder() / "take.png";
  fuzz::WriteFile(file, fuzz::Text(data, size));
  MediaSession session;
  CopyText(session.fileName, file.c_str());
  if (SUCCEEDED(ProbeMediaFile(session)) &&
      SUCCEEDED(AllocateChannelBuffers(session, session.durationMs)) &&
      SUCCEEDED(DecodeToBuffers(session))) {
    PlayWindow window;
    CopyText(window.imageFileName, picture.c_str());
    window.windowEndMs = static_cast<int32_t>(session.durationMs);
    RenderWaveformImage(session, window, kRecognitionColours);
  }
  FreeChannelBuffers(session);
  return 0;
}
