#pragma once
// File source filters: the PCM audio of a WAV or ASF file, delivered in
// 20-ms samples on a streaming thread of the filter's own between Pause and
// Stop, from the current position up to the stop position, then EndOfStream.
#include <memory>

#include "mediacore/platform/graph/graph.h"

namespace mediacore {

// Opens `path` (UTF-16) and reads its first PCM audio stream. The format is
// told by the file's content, not its name. The reader's failure code for a
// file it cannot read; VFW_E_UNSUPPORTED_STREAM when no PCM audio is in it.
HRESULT CreateFileSource(const char16_t* path, std::shared_ptr<BaseFilter>* out);

}  // namespace mediacore
