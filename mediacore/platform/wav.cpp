/*
 * Reads and writes PCM audio in RIFF WAVE form on top of the byte sources and sinks. The reader
 * walks the chunks once in Open, keeps the format and the place of the samples, and then serves
 * frames by direct offset. The writer puts out a header with provisional sizes, appends samples,
 * and fills in the real sizes in Close. The whole-file functions are thin layers over these two
 * classes.
 */
#include "mediacore/platform/wav.h"

#include <cstring>

#include "mediacore/platform/byte_order.h"

namespace mediacore {
namespace {

constexpr uint32_t kFormatExtensible = 0xFFFE;
// The parts are 12 bytes of RIFF header, 24 of format chunk and 8 of data chunk header. The data
// size therefore sits at offset 40 and the samples start at 44.
constexpr size_t kHeaderBytes = 44;  // RIFF + 16-byte "fmt " + "data" headers
constexpr uint64_t kMaxRiffBytes = 0xFFFFFFFFull;

// The PCM sub-format of an extensible format: 00000001-0000-0010-8000-00AA00389B71.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool SameId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// A chunk's payload position and size, both inside the RIFF body.
struct Chunk {
  uint8_t id[4];
  uint64_t offset;
  uint32_t size;
};

// Accepts plain PCM, or an extensible format whose sub-format at bytes 24 to 39 is PCM, and turns
// the latter into the plain tag so that callers handle one case. Chunks longer than 40 bytes are
// read only that far.
bool ReadFormatChunk(MediaInput& input, const Chunk& chunk, WaveFormat& format) {
  if (chunk.size < 16) return false;
  uint8_t bytes[40] = {};
  size_t length = chunk.size < sizeof(bytes) ? chunk.size : sizeof(bytes);
  if (!input.ReadAt(chunk.offset, bytes, length)) return false;
  LoadWaveFormat(std::span<const uint8_t>(bytes, length), format);
  if (format.formatTag == kFormatExtensible) {
    if (length < 40 || std::memcmp(bytes + 24, kPcmSubFormat, 16) != 0) return false;
    format.formatTag = kWaveFormatPcm;
  }
  format.extraSize = 0;
  // Rounds up to whole bytes: 12-bit samples take 2 bytes, so a stereo frame must have a block
  // align of 4. The checks below also make blockAlign nonzero, which Open relies on when dividing
  // by it.
  uint32_t bytesPerSample = (format.bitsPerSample + 7u) / 8u;
  return format.formatTag == kWaveFormatPcm && format.channels > 0 &&
         IsPcmRate(format.samplesPerSec) && format.bitsPerSample > 0 &&
         format.blockAlign == format.channels * bytesPerSample;
}

bool IsWritablePcm(const WaveFormat& format) {
  return format.formatTag == kWaveFormatPcm && format.channels > 0 && format.samplesPerSec > 0 &&
         format.blockAlign > 0;
}

}  // namespace

HRESULT WavReader::Open(const char16_t* path) {
  if (path == nullptr) return E_INVALIDARG;
  auto input = OpenFileInput(path);
  if (!input) return E_FAIL;
  return Open(std::move(input));
}

HRESULT WavReader::Open(std::unique_ptr<MediaInput> input) {
  // Everything from the previous file goes first, and the members are set again only on success,
  // so a failure past this point leaves the reader closed.
  Close();
  if (!input) return E_INVALIDARG;
  uint8_t riff[12];
  if (!input->ReadAt(0, riff, sizeof(riff))) return E_FAIL;
  if (!SameId(riff, "RIFF") || !SameId(riff + 8, "WAVE")) return E_FAIL;
  // The stored size leaves out the first 8 bytes of the file. The 64-bit sum can't wrap even for
  // the largest size field.
  uint64_t riffEnd = 8ull + LoadLE32(riff + 4);
  if (riffEnd > input->Size() || riffEnd < 12) return E_FAIL;

  bool haveFormat = false;
  WaveFormat format;
  // Each chunk takes at least 8 bytes, so the walk ends within the RIFF body.
  for (uint64_t at = 12; at + 8 <= riffEnd;) {
    uint8_t header[8];
    if (!input->ReadAt(at, header, sizeof(header))) return E_FAIL;
    Chunk chunk{{header[0], header[1], header[2], header[3]}, at + 8, LoadLE32(header + 4)};
    // The loop condition guarantees that chunk.offset is at most riffEnd, so this subtraction
    // can't go below zero.
    if (chunk.size > riffEnd - chunk.offset) return E_FAIL;
    if (SameId(chunk.id, "fmt ")) {
      if (!ReadFormatChunk(*input, chunk, format)) return E_FAIL;
      haveFormat = true;
    } else if (SameId(chunk.id, "data")) {
      // The format has to come before the data, because the frame count depends on blockAlign. The
      // walk stops at the first data chunk.
      if (!haveFormat) return E_FAIL;
      format_ = format;
      dataOffset_ = chunk.offset;
      // Integer division drops a partial frame at the end: 10 bytes with a block align of 4 give 2
      // frames.
      frameCount_ = chunk.size / format.blockAlign;
      input_ = std::move(input);
      return S_OK;
    }
    // Chunks start at even distances, so an odd payload is followed by a pad byte: size 5 at
    // offset 20 leads to 26.
    at = chunk.offset + chunk.size + (chunk.size & 1u);
  }
  return E_FAIL;
}

void WavReader::Close() {
  input_.reset();
  format_ = WaveFormat{};
  dataOffset_ = 0;
  frameCount_ = 0;
}

uint64_t WavReader::ReadFrames(uint64_t first, uint64_t count, uint8_t* dest) {
  if (!input_ || dest == nullptr || first >= frameCount_) return 0;
  // Clips by subtraction so that a huge count can't wrap: with 100 frames, first 90 and count 20
  // become 10. The read is all or nothing, and a failed one returns 0.
  if (count > frameCount_ - first) count = frameCount_ - first;
  uint64_t offset = dataOffset_ + first * format_.blockAlign;
  if (!input_->ReadAt(offset, dest, count * format_.blockAlign)) return 0;
  return count;
}

namespace {

HRESULT ReadWhole(WavReader& reader, WavData& data) {
  uint64_t bytes = reader.FrameCount() * reader.Format().blockAlign;
  std::vector<uint8_t> samples;
  try {
    samples.resize(bytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (reader.ReadFrames(0, reader.FrameCount(), samples.data()) != reader.FrameCount() &&
      reader.FrameCount() != 0)
    return E_FAIL;
  // The result is filled only after the samples have been read, so on failure the caller's data is
  // unchanged.
  data.format = reader.Format();
  data.frameCount = reader.FrameCount();
  data.samples = std::move(samples);
  return S_OK;
}

}  // namespace

HRESULT ReadWavFile(const char16_t* path, WavData& data) {
  WavReader reader;
  HRESULT hr = reader.Open(path);
  return FAILED(hr) ? hr : ReadWhole(reader, data);
}

HRESULT ReadWavMemory(std::span<const uint8_t> bytes, WavData& data) {
  WavReader reader;
  HRESULT hr = reader.Open(OpenMemoryInput(bytes));
  return FAILED(hr) ? hr : ReadWhole(reader, data);
}

WavWriter::~WavWriter() { Close(); }

HRESULT WavWriter::Open(const char16_t* path, const WaveFormat& format) {
  if (path == nullptr) return E_INVALIDARG;
  // Checked before the file is created, since creating it would truncate an existing file.
  if (!IsWritablePcm(format)) return E_INVALIDARG;
  auto output = CreateFileOutput(path);
  if (!output) return E_FAIL;
  return Open(std::move(output), format);
}

HRESULT WavWriter::Open(std::unique_ptr<MediaOutput> output, const WaveFormat& format) {
  Close();
  if (!output) return E_INVALIDARG;
  if (!IsWritablePcm(format)) return E_INVALIDARG;
  uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, "RIFF", 4);
  // Provisional size for an empty data chunk; Close overwrites it, and the data size at offset 40,
  // which is still zero.
  StoreLE32(header + 4, kHeaderBytes - 8);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  StoreLE32(header + 16, 16);
  uint8_t formatBytes[kWaveFormatBytes];
  StoreWaveFormat(format, formatBytes);
  std::memcpy(header + 20, formatBytes, 16);
  std::memcpy(header + 36, "data", 4);
  if (!output->Write(header, sizeof(header))) return E_FAIL;
  output_ = std::move(output);
  dataBytes_ = 0;
  failed_ = false;
  return S_OK;
}

HRESULT WavWriter::Write(const uint8_t* bytes, size_t length) {
  if (!output_ || failed_) return E_FAIL;
  if (length == 0) return S_OK;
  if (bytes == nullptr) return E_POINTER;
  // The sum is tested before anything is written. The largest total that passes is 4294967258
  // bytes. Being refused for size does not set failed_, so what was written before can still be
  // closed normally.
  uint64_t total;
  // The RIFF size counts the header after its first 8 bytes and a pad byte.
  if (!CheckedAdd(dataBytes_, length, total) || total + kHeaderBytes - 8 + 1 > kMaxRiffBytes)
    return E_FAIL;
  if (!output_->Write(bytes, length)) failed_ = true;
  if (failed_) return E_FAIL;
  dataBytes_ = total;
  return S_OK;
}

HRESULT WavWriter::Close() {
  if (!output_) return S_OK;
  bool ok = !failed_;
  // The pad counts in the RIFF size but not in the data size. Five sample bytes give 36 + 5 + 1 =
  // 42 for RIFF and 5 for data, in a file of 50 bytes.
  if (ok && (dataBytes_ & 1u)) ok = output_->Write("", 1);
  uint8_t size[4];
  StoreLE32(size, static_cast<uint32_t>(kHeaderBytes - 8 + dataBytes_ + (dataBytes_ & 1u)));
  ok = ok && output_->WriteAt(4, size, 4);
  StoreLE32(size, static_cast<uint32_t>(dataBytes_));
  ok = ok && output_->WriteAt(40, size, 4);
  // Finish stands on the left so that it is called even after an earlier step failed.
  ok = output_->Finish() && ok;
  // Without an output a further Close, such as the one in the destructor, does nothing and returns
  // S_OK.
  output_.reset();
  return ok ? S_OK : E_FAIL;
}

HRESULT WriteWavFile(const char16_t* path, const WaveFormat& format, const uint8_t* bytes,
                     size_t length) {
  WavWriter writer;
  HRESULT hr = writer.Open(path, format);
  if (SUCCEEDED(hr)) hr = writer.Write(bytes, length);
  // Close runs even after a failed write, but the earlier error is the one returned.
  HRESULT closed = writer.Close();
  return FAILED(hr) ? hr : closed;
}

}  // namespace mediacore
