#pragma once
// The encoding profile of every ASF file the system writes: one uncompressed
// PCM stream in exactly the session's audio format, stream number 1, name
// "Audio1", the system locale's language, no variable bit rate.
#include <memory>

#include "mediacore/codec/media_file.h"
#include "mediacore/platform/asf/asf_profile.h"
#include "mediacore/platform/locale.h"
#include "mediacore/platform/result.h"

namespace mediacore {

// Builds the profile from the session's sampleRate, channels and bitsPerSample.
// On success `profile` holds it; on failure `profile` is left untouched.
HRESULT CreateEncodingProfile(const MediaFile& session, std::shared_ptr<WMProfile>& profile);

// A new audio stream configuration of `profile` (not yet added to it) with the
// PCM media type, bit rate, buffer window 0, "_VBRENABLED" false and the
// locale's RFC 1766 tag. E_POINTER for a null `config`, E_INVALIDARG for a null
// `profile`, E_FAIL when the locale has no tag.
HRESULT CreateAudioStreamConfig(std::shared_ptr<WMStreamConfig>* config, WMProfile* profile,
                                uint32_t sampleRate, uint16_t channels, uint16_t bitsPerSample,
                                const LocaleId& locale);

// The PCM media type as one block (header and 18-byte wave format).
// E_POINTER for a null `type`, E_OUTOFMEMORY when the block cannot be allocated.
HRESULT MakePcmMediaType(MediaTypeBlock* type, uint32_t sampleRate, uint16_t channels,
                         uint16_t bitsPerSample);

}  // namespace mediacore
