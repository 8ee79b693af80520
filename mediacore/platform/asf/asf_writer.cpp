/*
 * Writes one PCM stream as an ASF file of fixed-size packets, and separately replaces the
 * description in an existing file. A writer needs a configured profile before Open. Open puts out
 * a provisional header, WriteSample gathers bytes in packet_ and FlushPacket emits them, and Close
 * flushes the remainder before writing the header again with the real totals. SetFileDescription
 * keeps no writer state: it rebuilds the header, copies everything after it into a temporary file
 * and renames that over the original.
 */
#include "mediacore/platform/asf/asf_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "mediacore/platform/asf/asf_format.h"
#include "mediacore/platform/asf/asf_reader.h"
#include "mediacore/platform/media_time.h"
#include "mediacore/platform/text.h"

namespace mediacore {
namespace {

using namespace asf;

constexpr size_t kTargetPayloadBytes = 4000;  // 125 ms of 16-kHz mono per packet
// Bounds a packet's payload: a frame larger than kTargetPayloadBytes gets a packet to itself, so a
// payload is at most 4096 bytes and the padding fits its 16-bit field.
constexpr uint16_t kMaxBlockAlign = 4096;
constexpr size_t kPacketHeaderBytes = 13;   // error correction, parsing information
constexpr size_t kPayloadHeaderBytes = 15;  // single payload with 8 bytes replicated
constexpr size_t kPacketOverhead = kPacketHeaderBytes + kPayloadHeaderBytes;
constexpr uint64_t kHundredNsPerSecond = kUnitsPerSecond;
// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr uint64_t kUnixEpochIn100ns = 116'444'736'000'000'000ull;

// Values written into the header; zero while the file is being written.
struct HeaderTotals {
  uint64_t fileSize = 0;
  uint64_t packetCount = 0;
  uint64_t duration100ns = 0;
};

// Borrows the writer's members by reference and view, so it must not outlive the WriteHeader call
// that builds it. Apart from HeaderTotals, the header depends on these values alone.
struct StreamLayout {
  const WMStreamConfig& stream;
  const WaveFormat& format;
  std::u16string_view description;
  const uint8_t (&fileId)[16];
  uint64_t creationTime;
  uint32_t packetSize;
};

// Clamps instead of wrapping, because the header fields are 32 bits wide. For 16-kHz 16-bit mono,
// 32000 bytes per second gives 256000.
uint32_t Bitrate(const WaveFormat& format) {
  uint64_t bits = uint64_t{format.avgBytesPerSec} * 8;
  return bits > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bits);
}

// Field order fixes the offsets. The file size lands 40 bytes into the object (16 of id, 8 of
// object size, 16 of file id), and RebuildHeader patches it there.
void WriteFileProperties(ByteWriter& w, const StreamLayout& s, const HeaderTotals& t) {
  size_t at = w.Begin(kFileProperties);
  w.Bytes(s.fileId, 16);
  w.U64(t.fileSize);
  w.U64(s.creationTime);
  w.U64(t.packetCount);
  w.U64(t.duration100ns);  // play duration (preroll 0)
  w.U64(t.duration100ns);  // send duration
  w.U64(0);                // preroll, ms
  w.U32(kFlagSeekable);
  w.U32(s.packetSize);  // fixed-size packets: minimum = maximum
  w.U32(s.packetSize);
  w.U32(Bitrate(s.format));
  w.End(at);
}

void WriteStreamProperties(ByteWriter& w, const StreamLayout& s) {
  size_t at = w.Begin(kStreamProperties);
  w.Id(kAudioMedia);
  w.Id(kNoErrorCorrection);
  w.U64(0);  // time offset
  w.U32(kWaveFormatBytes);
  w.U32(0);  // error-correction data
  w.U16(s.stream.GetStreamNumber());
  w.U32(0);
  uint8_t formatBytes[kWaveFormatBytes];
  StoreWaveFormat(s.format, formatBytes);
  w.Bytes(formatBytes, sizeof(formatBytes));
  w.End(at);
}

void WriteLanguageList(ByteWriter& w, std::u16string_view language) {
  size_t at = w.Begin(kLanguageList);
  w.U16(1);
  // The length field has 8 bits and counts the terminator. The 100-unit limit in
  // ConfigureFilterUsingProfile keeps it to 202 bytes at most.
  w.U8(static_cast<uint8_t>(TextBytes(language)));
  w.Text(language);
  w.End(at);
}

void WriteExtendedStreamProperties(ByteWriter& w, const StreamLayout& s) {
  size_t at = w.Begin(kExtendedStreamProperties);
  uint32_t bitrate = Bitrate(s.format);
  w.U64(0);  // start time
  w.U64(0);  // end time
  w.U32(bitrate);
  w.U32(s.stream.GetBufferWindow());
  w.U32(0);  // initial buffer fullness
  w.U32(bitrate);
  w.U32(s.stream.GetBufferWindow());
  w.U32(0);
  // This equals payloadCapacity_, since FlushPacket puts one whole media object in each packet.
  // With 4000-byte payloads the packet is 4028 bytes and this field is 4000.
  w.U32(s.packetSize - kPacketOverhead);  // largest media object
  w.U32(0x02);                            // seekable
  w.U16(s.stream.GetStreamNumber());
  // Refers to the single entry that WriteLanguageList writes just before this object.
  w.U16(0);  // language index
  w.U64(0);  // average time per frame
  w.U16(1);  // stream names
  w.U16(0);  // payload extension systems
  w.U16(0);  // the name's language index
  w.U16(static_cast<uint16_t>(TextBytes(s.stream.GetStreamName())));
  w.Text(s.stream.GetStreamName());
  w.End(at);
}

void WriteHeaderExtension(ByteWriter& w, const StreamLayout& s) {
  size_t at = w.Begin(kHeaderExtension);
  w.Id(kHeaderExtensionReserved);
  w.U16(6);
  size_t sizeAt = w.Size();
  // Placeholder for the size of the nested objects, known only once they are written. dataStart is
  // taken after it so that the field does not count itself.
  w.U32(0);
  size_t dataStart = w.Size();
  WriteLanguageList(w, s.stream.GetLanguage());
  WriteExtendedStreamProperties(w, s);
  w.End(at);
  w.PatchU32(sizeAt, static_cast<uint32_t>(w.Size() - dataStart));
}

void WriteStreamBitrate(ByteWriter& w, const StreamLayout& s) {
  size_t at = w.Begin(kStreamBitrateProperties);
  w.U16(1);
  w.U16(s.stream.GetStreamNumber());
  w.U32(Bitrate(s.format));
  w.End(at);
}

void WriteContentDescription(ByteWriter& w, std::u16string_view description) {
  size_t at = w.Begin(kContentDescription);
  w.U16(2);  // empty title, author, copyright: just a terminator each
  w.U16(2);
  w.U16(2);
  w.U16(static_cast<uint16_t>(TextBytes(description)));
  w.U16(2);
  w.Text({});
  w.Text({});
  w.Text({});
  w.Text(description);
  w.Text({});
  w.End(at);
}

// The length of the result depends on the layout and not on the totals, since the totals fill
// fixed-width fields. WriteHeader relies on this to overwrite the provisional header in place
// without touching the first packet.
void BuildHeader(std::vector<uint8_t>& out, const StreamLayout& s, const HeaderTotals& t) {
  out.clear();
  ByteWriter w(out);
  size_t at = w.Begin(kHeaderObject);
  bool hasDescription = !s.description.empty();
  // Must match the number of child objects written below, because RebuildHeader walks the children
  // by this count.
  w.U32(hasDescription ? 5 : 4);
  w.U8(1);
  w.U8(2);
  WriteFileProperties(w, s, t);
  WriteStreamProperties(w, s);
  WriteHeaderExtension(w, s);
  WriteStreamBitrate(w, s);
  if (hasDescription) WriteContentDescription(w, s.description);
  w.End(at);
  // The data object's own header follows; its packets come after it.
  w.Id(kDataObject);
  // Size of the data object, filled in by WriteHeader once the packet count is final.
  w.U64(0);
  w.Bytes(s.fileId, 16);
  w.U64(t.packetCount);
  w.U8(1);
  w.U8(1);
}

// Frames as 100-ns units without overflow for any 64-bit frame count.
uint64_t FramesToDuration(uint64_t frames, uint32_t rate) {
  // Whole seconds and the remaining frames are converted separately: 24000 frames at 16000 Hz give
  // 10,000,000 + 5,000,000 units. The rate must not be zero, which IsSupportedPcm ensures.
  return frames / rate * kHundredNsPerSecond + frames % rate * kHundredNsPerSecond / rate;
}

uint32_t FramesToMs(uint64_t frames, uint32_t rate) {
  return static_cast<uint32_t>(FramesToDuration(frames, rate) / kUnitsPerMs);
}

// Guards the later divisions by blockAlign and samplesPerSec. A sample takes whole bytes, so
// 12-bit stereo must have a blockAlign of 2 * 2 = 4. The byte rate is compared in 64 bits so that
// a wrapped product cannot match.
bool IsSupportedPcm(const WaveFormat& f) {
  return f.formatTag == kWaveFormatPcm && f.channels > 0 && f.samplesPerSec > 0 &&
         f.bitsPerSample > 0 && f.blockAlign > 0 && f.blockAlign <= kMaxBlockAlign &&
         f.blockAlign == f.channels * ((f.bitsPerSample + 7u) / 8u) &&
         f.avgBytesPerSec == uint64_t{f.samplesPerSec} * f.blockAlign;
}

}  // namespace

// The result of Close is lost here. A caller that must know whether the final header was written
// has to call Close itself.
AsfWriter::~AsfWriter() { Close(); }

// Refused while open, because the header built at Close must have the same length as the one
// written by Open. The members are set only after every check, so a rejected profile leaves the
// earlier configuration in place.
HRESULT AsfWriter::ConfigureFilterUsingProfile(const WMProfile& profile) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (IsOpen()) return E_FAIL;
    uint32_t count = 0;
    profile.GetStreamCount(&count);
    if (count != 1) return E_INVALIDARG;
    std::shared_ptr<WMStreamConfig> stream;
    profile.GetStream(0, stream);
    WaveFormat format;
    if (!stream->GetWaveFormat(format) || !IsSupportedPcm(format)) return E_INVALIDARG;
    // Every length below is stored in a 16-bit (names) or 8-bit (language) field.
    if (stream->GetStreamName().size() > 1000 || stream->GetLanguage().size() > 100)
      return E_INVALIDARG;
    stream_ = stream;
    format_ = format;
    return S_OK;
  });
}

HRESULT AsfWriter::SetDescription(std::u16string_view description) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (IsOpen()) return E_FAIL;
    // The length includes the terminator, so the longest description is 32766 units, or 65534
    // bytes.
    if (TextBytes(description) > UINT16_MAX) return E_INVALIDARG;
    description_ = description;
    return S_OK;
  });
}

HRESULT AsfWriter::Open(const char16_t* path) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (path == nullptr) return E_INVALIDARG;
    // Checked before the output is created, so that a refused call does not create a file.
    if (!stream_ || IsOpen()) return E_FAIL;
    auto output = CreateFileOutput(path);
    if (!output) return E_FAIL;
    return Open(std::move(output));
  });
}

HRESULT AsfWriter::Open(std::unique_ptr<MediaOutput> output) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (!output) return E_INVALIDARG;
    if (!stream_ || IsOpen()) return E_FAIL;
    // Rounds down to whole frames: a blockAlign of 6 gives 666 * 6 = 3996. A blockAlign above 4000
    // gives 0, and the next line then makes the capacity one frame.
    payloadCapacity_ = kTargetPayloadBytes / format_.blockAlign * format_.blockAlign;
    if (payloadCapacity_ == 0) payloadCapacity_ = format_.blockAlign;
    try {
      packet_.assign(kPacketOverhead + payloadCapacity_, 0);
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    std::random_device random;
    for (auto& byte : fileId_) byte = static_cast<uint8_t>(random());
    auto now = std::chrono::system_clock::now().time_since_epoch();
    creationTime_ =
        kUnixEpochIn100ns + std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
    // Counters start afresh, so a closed writer can be opened again with the same profile and
    // description.
    pendingBytes_ = 0;
    packetCount_ = 0;
    bytesWritten_ = 0;
    framesWritten_ = 0;
    mediaObjectNumber_ = 0;
    failed_ = false;
    // WriteHeader writes through output_, so it must be in place first. If the header cannot be
    // written, it is dropped again.
    output_ = std::move(output);
    if (!WriteHeader(false)) {
      output_.reset();
      return E_FAIL;
    }
    return S_OK;
  });
}

// The provisional header is appended at the start of the output with zero totals. The final one is
// built twice, because the file size it holds depends on the header's own length.
bool AsfWriter::WriteHeader(bool final) {
  StreamLayout layout{*stream_, format_,       description_,
                      fileId_,  creationTime_, static_cast<uint32_t>(packet_.size())};
  HeaderTotals totals;
  if (final) {
    totals.packetCount = packetCount_;
    totals.duration100ns = FramesToDuration(framesWritten_, format_.samplesPerSec);
  }
  try {
    BuildHeader(header_, layout, totals);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!final) return output_->Write(header_.data(), header_.size());
  uint64_t dataBytes = 0, fileSize = 0;
  bool sizesOk = CheckedMul(packetCount_, packet_.size(), dataBytes) &&
                 CheckedAdd(dataBytes, kDataObjectBytes, dataBytes) &&
                 CheckedAdd(dataBytes, header_.size() - kDataObjectBytes, fileSize);
  if (!sizesOk) return false;
  totals.fileSize = fileSize;
  BuildHeader(header_, layout, totals);  // same size: only totals change
  // The size field follows the 16-byte id of the data object, whose header is the last part of
  // header_.
  StoreLE64(header_.data() + header_.size() - kDataObjectBytes + 16, dataBytes);
  return output_->WriteAt(0, header_.data(), header_.size());
}

// Input may be split anywhere, even inside a frame, since bytes simply accumulate until a packet
// is full. The timestamp is ignored: packet times come from the count of frames written, so gaps
// between samples are not represented.
HRESULT AsfWriter::WriteSample(const uint8_t* bytes, size_t length, int64_t /*timestamp100ns*/) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (!IsOpen() || failed_) return E_FAIL;
    if (length == 0) return S_OK;
    if (bytes == nullptr) return E_POINTER;
    while (length > 0) {
      size_t room = payloadCapacity_ - pendingBytes_;
      size_t take = length < room ? length : room;
      std::memcpy(packet_.data() + kPacketOverhead + pendingBytes_, bytes, take);
      pendingBytes_ += take;
      bytes += take;
      length -= take;
      // The capacity is a multiple of blockAlign, so a full packet leaves nothing pending and the
      // next pass has room again.
      if (pendingBytes_ == payloadCapacity_ && !FlushPacket()) {
        // Stays set until the next Open. Later samples are refused, and Close leaves the
        // provisional header as it is.
        failed_ = true;
        return E_FAIL;
      }
    }
    return S_OK;
  });
}

// Writes the filled part of packet_ (whole frames only) as one packet with one
// payload holding one whole media object, padded to the fixed packet size.
bool AsfWriter::FlushPacket() {
  size_t payload = pendingBytes_ / format_.blockAlign * format_.blockAlign;
  // Less than one frame makes no packet, and this counts as success. Close on a writer that
  // received no samples therefore adds no packet.
  if (payload == 0) return true;
  uint64_t frames = payload / format_.blockAlign;
  uint8_t* p = packet_.data();
  size_t padding = payloadCapacity_ - payload;
  p[0] = 0x82;  // error correction present, 2 bytes of it
  p[1] = 0;
  p[2] = 0;
  p[3] = 0x10;  // single payload, padding length as 16 bits, no packet length
  p[4] = 0x5D;  // stream, object number, replicated length: 8 bits; offset: 32
  StoreLE16(p + 5, static_cast<uint16_t>(padding));
  // Taken before framesWritten_ advances, so it is the start of this packet. With 2000 frames per
  // packet at 16 kHz, the second packet starts at 125 ms. Using the running total keeps rounding
  // errors from adding up.
  StoreLE32(p + 7, FramesToMs(framesWritten_, format_.samplesPerSec));  // send time
  StoreLE16(p + 11, static_cast<uint16_t>(FramesToMs(frames, format_.samplesPerSec)));
  p[13] = static_cast<uint8_t>(0x80 | stream_->GetStreamNumber());  // key frame
  // The field is one byte, so object numbers go from 255 back to 0.
  p[14] = mediaObjectNumber_++;
  StoreLE32(p + 15, 0);  // offset into the media object
  // Length of the replicated data: the object size and the presentation time, 4 bytes each.
  p[19] = 8;
  StoreLE32(p + 20, static_cast<uint32_t>(payload));                     // object size
  StoreLE32(p + 24, FramesToMs(framesWritten_, format_.samplesPerSec));  // presentation
  std::memset(p + kPacketOverhead + payload, 0, padding);
  if (!output_->Write(p, packet_.size())) return false;
  // Totals advance only after a successful write, so they count packets handed to the output.
  ++packetCount_;
  framesWritten_ += frames;
  bytesWritten_ += payload;
  // A partial frame left over moves to the front of the next packet.
  size_t rest = pendingBytes_ - payload;
  std::memmove(p + kPacketOverhead, p + kPacketOverhead + payload, rest);
  pendingBytes_ = rest;
  return true;
}

// The flush must precede the final header, which needs the last packet in its totals. Closing a
// writer that is not open succeeds.
HRESULT AsfWriter::Close() {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (!IsOpen()) return S_OK;
    bool ok = !failed_ && FlushPacket();
    ok = ok && WriteHeader(true);
    // Finish comes first in the expression so that it runs even after an earlier failure.
    ok = output_->Finish() && ok;
    output_.reset();
    return ok ? S_OK : E_FAIL;
  });
}

}  // namespace mediacore

namespace mediacore {
namespace {

using namespace asf;

// The header object of a file, as bytes, with its child count.
struct RawHeader {
  std::vector<uint8_t> bytes;  // the whole header object
  uint32_t count = 0;
};

HRESULT ReadRawHeader(MediaInput& in, RawHeader& header) {
  uint8_t top[kHeaderObjectBytes];
  if (!in.ReadAt(0, top, sizeof(top))) return E_FAIL;
  uint64_t size = LoadLE64(top + 16);
  header.count = LoadLE32(top + 24);
  // The reader has checked the header already; these bounds keep this walk safe on its own.
  if (size < kHeaderObjectBytes || size > in.Size() || size > (16u << 20)) return E_FAIL;
  header.bytes.resize(size);
  return in.ReadAt(0, header.bytes.data(), size) ? S_OK : E_FAIL;
}

// The other four texts of an old content description, kept as they were.
void KeepTexts(const uint8_t* body, uint64_t size, std::u16string (&texts)[5]) {
  // The five 16-bit lengths take 10 bytes, and the texts start right after them.
  if (size < 10) return;
  uint64_t at = 10;
  for (int i = 0; i < 5; ++i) {
    uint16_t bytes = LoadLE16(body + 2 * i);
    // A text that runs past the object ends the reading. Those already read are kept, and the
    // others stay as they were.
    if (bytes > size - at) return;
    std::u16string text;
    for (uint64_t j = 0; j + 1 < bytes; j += 2) {
      char16_t unit = static_cast<char16_t>(LoadLE16(body + at + j));
      // Text ends at its terminator, because ByteWriter::Text adds a new one when the text is
      // written back.
      if (unit == 0) break;
      text.push_back(unit);
    }
    texts[i] = std::move(text);
    at += bytes;
  }
}

// Header children without the content description, a new one with
// `description` last, and the file-size field moved by the size change.
HRESULT RebuildHeader(const RawHeader& old, std::u16string_view description, uint64_t fileSize,
                      std::vector<uint8_t>& out) {
  std::u16string texts[5];
  std::vector<uint8_t> children;
  ByteWriter w(children);
  size_t filePropertiesAt = SIZE_MAX;
  uint32_t kept = 0;
  for (uint64_t at = kHeaderObjectBytes, i = 0; i < old.count; ++i) {
    // Cannot underflow: each object's size is checked against the remaining bytes before the
    // position moves on.
    if (old.bytes.size() - at < kObjectHeaderBytes) return E_FAIL;
    const uint8_t* object = old.bytes.data() + at;
    uint64_t size = LoadLE64(object + 16);
    if (size < kObjectHeaderBytes || size > old.bytes.size() - at) return E_FAIL;
    Guid id;
    std::memcpy(id.bytes, object, 16);
    if (id == kContentDescription) {
      KeepTexts(object + kObjectHeaderBytes, size - kObjectHeaderBytes, texts);
    } else {
      // An offset within children, not within the finished header. The header object's own fields
      // are added to it when the file size is stored.
      if (id == kFileProperties && size >= kFilePropertiesBytes) filePropertiesAt = w.Size();
      w.Bytes(object, size);
      ++kept;
    }
    at += size;
  }
  if (filePropertiesAt == SIZE_MAX) return E_FAIL;
  // Must follow the walk, or KeepTexts would put the old description back.
  texts[3] = description;
  size_t cdo = w.Begin(kContentDescription);
  for (const auto& text : texts) w.U16(static_cast<uint16_t>(TextBytes(text)));
  for (const auto& text : texts) w.Text(text);
  w.End(cdo);

  out.clear();
  ByteWriter h(out);
  size_t top = h.Begin(kHeaderObject);
  h.U32(kept + 1);
  h.U8(1);
  h.U8(2);
  h.Bytes(children.data(), children.size());
  h.End(top);
  // The old header is part of fileSize, so the subtraction cannot underflow. A 100000-byte file
  // whose header grows from 600 to 650 bytes becomes 100050.
  uint64_t newSize = fileSize - old.bytes.size() + out.size();
  StoreLE64(out.data() + kHeaderObjectBytes + filePropertiesAt + 40, newSize);
  return S_OK;
}

// Copies from `from` to the end in chunks of at most 64 KiB. For 150000 bytes these are 65536,
// 65536 and 18928.
HRESULT CopyRest(MediaInput& in, uint64_t from, MediaOutput& out) {
  std::vector<uint8_t> chunk(64 * 1024);
  for (uint64_t at = from; at < in.Size();) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), in.Size() - at));
    if (!in.ReadAt(at, chunk.data(), n) || !out.Write(chunk.data(), n)) return E_FAIL;
    at += n;
  }
  return S_OK;
}

}  // namespace

// The original is only read until the final rename, so a failure before that leaves it unchanged.
// The packets are copied byte for byte.
HRESULT SetFileDescription(const char16_t* path, std::u16string_view description) {
  if (path == nullptr) return E_INVALIDARG;
  // Five 16-bit length fields: each text must fit one.
  if (TextBytes(description) > UINT16_MAX) return E_INVALIDARG;
  // The full reader checks the file first, so a corrupt one is refused before anything is written.
  AsfReader check;
  HRESULT hr = check.Open(path);
  if (FAILED(hr)) return hr;
  check.Close();
  std::string target = ToUtf8(path);
  auto in = OpenFileInput(target);
  if (!in) return E_FAIL;
  RawHeader old;
  std::vector<uint8_t> header;
  try {
    hr = ReadRawHeader(*in, old);
    if (SUCCEEDED(hr)) hr = RebuildHeader(old, description, in->Size(), header);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) return hr;
  std::string temporary;
  // The temporary name extends the target's path, which keeps both in one directory, so the rename
  // stays within one file system.
  auto out = CreateTemporaryFileOutput(target + ".", temporary);
  if (!out) return E_FAIL;
  bool ok =
      out->Write(header.data(), header.size()) && SUCCEEDED(CopyRest(*in, old.bytes.size(), *out));
  ok = out->Finish() && ok;
  struct stat info {};
  // The rename replaces the file itself, so its permission bits are carried over beforehand. A
  // failure here does not fail the call.
  if (ok && ::stat(target.c_str(), &info) == 0) ::chmod(temporary.c_str(), info.st_mode & 07777);
  ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok ? S_OK : E_FAIL;
}

}  // namespace mediacore
