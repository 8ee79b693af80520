#pragma once
// Reading a session's ASF file: its audio format and duration (probe), and its
// whole audio stream as 16-bit values in the per-channel buffers (decode).
// Both run on the calling export's thread.
#include "mediacore/codec/media_file.h"
#include "mediacore/platform/result.h"

namespace mediacore {

// Sets audioStreamNumber, sampleRate, channels, bitsPerSample (as audio streams
// are met; the last audio stream wins), then durationMs and bufferMs from the
// "Duration" attribute. S_OK; E_FAIL when the file holds no usable stream, or
// when its duration and format would ask for absurdly large buffers (more than
// the file can hold); otherwise the reader's failure code.
HRESULT ProbeMediaFile(MediaFile& session);

// Decodes the audio stream into channelBuffers, which must be allocated for
// N(durationMs) samples (AllocateChannelBuffers). Frames beyond the capacity
// land on the last element; a partial frame at the end of a sample is ignored;
// with no capacity nothing is decoded. S_OK when the stream was read to its
// end; E_POINTER when a needed buffer is missing; otherwise the reader's code.
HRESULT DecodeToBuffers(MediaFile& session);

}  // namespace mediacore
