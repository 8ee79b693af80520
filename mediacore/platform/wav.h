#pragma once
// RIFF WAVE files with PCM audio: a reader over a file or memory, a streaming
// writer that appends as audio arrives and patches the sizes on close, and a
// one-shot writer. Objects are used from one thread at a time.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mediacore/platform/media_io.h"
#include "mediacore/platform/result.h"
#include "mediacore/platform/wave_format.h"

namespace mediacore {

class WavReader {
 public:
  // E_FAIL for anything that is not a consistent RIFF WAVE file with a PCM
  // "fmt " chunk and a "data" chunk inside the file; E_INVALIDARG for a null input.
  HRESULT Open(const char16_t* path);
  HRESULT Open(std::unique_ptr<MediaInput> input);
  void Close();

  const WaveFormat& Format() const { return format_; }
  // Whole frames in the data chunk (a trailing partial frame is not counted).
  uint64_t FrameCount() const { return frameCount_; }
  // Copies frames [first, first + count) clipped to FrameCount(); returns the
  // number of frames copied (0 at or past the end, or when not open).
  uint64_t ReadFrames(uint64_t first, uint64_t count, uint8_t* dest);

 private:
  std::unique_ptr<MediaInput> input_;
  WaveFormat format_;
  uint64_t dataOffset_ = 0;
  uint64_t frameCount_ = 0;
};

// A whole file in memory: format and the bytes of its whole frames.
struct WavData {
  WaveFormat format;
  std::vector<uint8_t> samples;
  uint64_t frameCount = 0;
};
HRESULT ReadWavFile(const char16_t* path, WavData& data);
HRESULT ReadWavMemory(std::span<const uint8_t> bytes, WavData& data);

class WavWriter {
 public:
  WavWriter() = default;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();  // closes (patching sizes) if still open

  // E_INVALIDARG for a format that is not PCM with nonzero channels, rate and
  // block align; E_FAIL when the file cannot be created.
  HRESULT Open(const char16_t* path, const WaveFormat& format);
  HRESULT Open(std::unique_ptr<MediaOutput> output, const WaveFormat& format);
  // Appends sample bytes; E_FAIL when the RIFF size limit (4 GiB) would be passed.
  HRESULT Write(const uint8_t* bytes, size_t length);
  // Pads an odd data chunk, patches the RIFF and data sizes. S_OK only when
  // every write succeeded.
  HRESULT Close();

 private:
  std::unique_ptr<MediaOutput> output_;
  uint64_t dataBytes_ = 0;
  bool failed_ = false;
};

HRESULT WriteWavFile(const char16_t* path, const WaveFormat& format, const uint8_t* bytes,
                     size_t length);

}  // namespace mediacore
