#include "mediacore/codec/media_decoder.h"

#include "mediacore/platform/asf/asf_reader.h"
#include "mediacore/platform/media_time.h"

namespace mediacore {
namespace {

// Channel buffers may hold at most this many bytes in all, and no more frames
// than the file's data object could hold: a header claiming hours of audio in
// a few bytes is refused rather than allocated.
constexpr double kMaxBufferBytes = 512.0 * 1024 * 1024;

// Takes the stream's type and, for audio, its format into the session.
// Yields whether the stream counts as usable.
HRESULT ProbeStream(MediaFile& session, const WMStreamConfig& stream, bool& usable,
                    bool& audioFormat) {
  uint32_t size = 0;
  HRESULT hr = stream.GetMediaType(nullptr, &size);
  if (FAILED(hr)) return hr;
  MediaTypeBlock type = AllocateMediaTypeBlock(size);
  if (!type) return E_OUTOFMEMORY;
  hr = stream.GetMediaType(type.get(), &size);
  if (FAILED(hr)) return hr;
  if (stream.GetStreamType() == MajorType::Audio) {
    session.audioStreamNumber = stream.GetStreamNumber();
    WaveFormat format;
    if (type->formattype == FormatType::WaveFormatEx &&
        LoadWaveFormat(std::span<const uint8_t>(type->pbFormat, type->cbFormat), format)) {
      if (!IsPcmRate(format.samplesPerSec)) return E_FAIL;
      session.sampleRate = format.samplesPerSec;
      session.channels = format.channels;
      session.bitsPerSample = format.bitsPerSample;
      usable = true;
      audioFormat = true;
    }
  } else if (stream.GetStreamType() == MajorType::Video &&
             type->formattype == FormatType::VideoInfo) {
    usable = true;
  }
  return S_OK;
}

HRESULT ProbeStreams(MediaFile& session, const WMProfile& profile, bool& audioFormat) {
  uint32_t count = 0;
  HRESULT hr = profile.GetStreamCount(&count);
  if (FAILED(hr)) return hr;
  if (count == 0) return E_FAIL;
  bool usable = false;
  for (uint32_t index = 0; index < count; ++index) {
    std::shared_ptr<WMStreamConfig> stream;
    hr = profile.GetStream(index, stream);
    if (FAILED(hr)) return hr;
    hr = ProbeStream(session, *stream, usable, audioFormat);
    if (FAILED(hr)) return hr;
  }
  return usable ? S_OK : E_FAIL;
}

// Whether buffers of N(durationMs) frames fit the bounds above for the
// session's format and a data object of `dataBytes`.
bool BuffersAreSane(const MediaFile& session, uint64_t dataBytes) {
  double frames = double(session.durationMs) / 1000.0 * double(session.sampleRate);
  double channels = session.channels < kMaxChannels ? session.channels : kMaxChannels;
  // The smallest frame a PCM format can have: one byte per channel.
  double storedFrames = double(dataBytes) / (session.channels > 0 ? session.channels : 1);
  return frames * channels * 2.0 <= kMaxBufferBytes && frames <= storedFrames;
}

}  // namespace

HRESULT ProbeMediaFile(MediaFile& session) {
  AsfReader reader;
  HRESULT hr = reader.Open(session.fileName);
  if (FAILED(hr)) return hr;
  std::shared_ptr<WMProfile> profile = reader.GetProfile();
  bool audioFormat = false;
  hr = ProbeStreams(session, *profile, audioFormat);
  if (FAILED(hr)) return hr;
  uint64_t duration = 0;
  hr = reader.GetAttributeByName(0, u"Duration", duration);
  if (FAILED(hr)) return hr;
  float durationMs = static_cast<float>(duration) / static_cast<float>(kUnitsPerMs);
  // The quotient of a 64-bit count can pass 32 bits; such a file is corrupt.
  if (durationMs >= 4294967296.0f) return E_FAIL;
  session.durationMs = static_cast<uint32_t>(durationMs);
  session.bufferMs = session.durationMs;
  if (audioFormat && !BuffersAreSane(session, reader.DataBytes())) return E_FAIL;
  return S_OK;
}

namespace {

// Spreads the whole frames of one sample over the channel buffers, frame
// index running on from `frame`.
void SpreadFrames(MediaFile& session, const AsfSample& sample, uint32_t capacity, uint64_t& frame) {
  const size_t frameBytes = size_t{2} * session.channels;
  const int kept = session.channels < kMaxChannels ? session.channels : kMaxChannels;
  const uint8_t* bytes = sample.data;
  // Only whole frames: a partial one at the end would read past the sample.
  for (size_t j = 0; j + frameBytes <= sample.length; j += frameBytes, ++frame) {
    size_t index = frame < capacity ? frame : capacity - 1;
    for (int k = 0; k < kept; ++k) {
      uint16_t value = static_cast<uint16_t>(bytes[j + 2 * k] | bytes[j + 2 * k + 1] << 8);
      session.channelBuffers[k][index] = static_cast<int16_t>(value);
    }
  }
}

HRESULT ReadAllSamples(MediaFile& session, AsfReader& reader, uint32_t capacity) {
  uint64_t frame = 0;
  for (;;) {
    AsfSample sample;
    HRESULT hr = reader.GetNextSample(session.audioStreamNumber, sample);
    if (hr == NS_E_NO_MORE_SAMPLES) return S_OK;
    if (FAILED(hr)) return hr;
    SpreadFrames(session, sample, capacity, frame);
  }
}

}  // namespace

HRESULT DecodeToBuffers(MediaFile& session) {
  if (session.durationMs == 0) return S_OK;
  uint32_t capacity = SampleCount(session.durationMs, session.sampleRate);
  // No room to write into (a very short duration at a very low rate, or no
  // channels): nothing is decoded rather than writing before the buffer.
  if (capacity == 0 || session.channels == 0) return S_OK;
  const int kept = session.channels < kMaxChannels ? session.channels : kMaxChannels;
  for (int k = 0; k < kept; ++k)
    if (session.channelBuffers[k] == nullptr) return E_POINTER;
  AsfReader reader;
  HRESULT hr = reader.Open(session.fileName);
  if (FAILED(hr)) return hr;
  hr = reader.SetStreamsSelected(session.audioStreamNumber);
  if (FAILED(hr)) return hr;
  hr = reader.SetReadStreamSamples(session.audioStreamNumber, false);
  if (FAILED(hr)) return hr;
  hr = ReadAllSamples(session, reader, capacity);
  reader.Close();
  return hr;
}

}  // namespace mediacore
