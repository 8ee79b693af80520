#pragma once
// Writing a prepared model: an ASF file of the recording whose file-level
// "Description" holds its timeline, as FindPreparedModel reads it. Used by
// the language-data tool.
#include <cstdint>
#include <string>
#include <vector>

#include "mediacore/platform/result.h"
#include "mediacore/platform/wave_format.h"
#include "vocalis/api/voice_binding.h"

namespace vocalis {

// `samples` are whole frames of `format` (PCM); an old file is replaced.
mediacore::HRESULT WritePreparedModel(const char16_t* path, const mediacore::WaveFormat& format,
                                      const std::vector<uint8_t>& samples,
                                      const std::vector<PhonemeEntry>& timeline);
// The same with the "Description" text as it stands.
mediacore::HRESULT WritePreparedModel(const char16_t* path, const mediacore::WaveFormat& format,
                                      const std::vector<uint8_t>& samples,
                                      const std::u16string& description);

}  // namespace vocalis
