/*
 * Builds test input for the ASF code in two ways: WriteWithOurWriter runs PCM through the real
 * profile and writer, while BuildAsf lays out header and data objects field by field, so that a
 * test controls each value. Both return the file as bytes in memory, which tests can search with
 * FindGuid and alter in place with the Put functions. The object builders share the Object helper,
 * which wraps a finished body in its identifier and size. TempDir is for code that needs a real
 * path.
 */
#include "asf_fixtures.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_writer.h"
#include "mediacore/platform/text.h"

namespace codec_test {

using namespace mediacore;
using namespace mediacore::asf;

// Values run from -30000 to 29999 and start again after 3750 frames, as 3750 * 16 = 60000. With up
// to 16 channels, neighbouring frames share no value: frame 1, channel 1 holds 17 - 30000 =
// -29983.
std::vector<int16_t> Ramp(size_t frames, int channels) {
  std::vector<int16_t> samples(frames * channels);
  for (size_t f = 0; f < frames; ++f)
    for (int k = 0; k < channels; ++k)
      samples[f * channels + k] = static_cast<int16_t>(((f * 16 + k) % 60000) - 30000);
  return samples;
}

Bytes AsBytes(const std::vector<int16_t>& samples) {
  Bytes bytes(samples.size() * 2);
  for (size_t i = 0; i < samples.size(); ++i) StoreLE16(&bytes[2 * i], samples[i]);
  return bytes;
}

// The order matters: the stream gets its number and name before it joins the profile, and profile
// and description are set before Open. Close comes before the return so that `file` holds the
// finished container. All the audio goes in as one sample at time 0.
Bytes WriteWithOurWriter(uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& pcm,
                         const std::u16string& description) {
  MediaFile session;
  session.sampleRate = rate;
  session.channels = channels;
  session.bitsPerSample = bits;
  WMProfile profile(WMT_VER_9_0);
  std::shared_ptr<WMStreamConfig> stream;
  CreateAudioStreamConfig(&stream, &profile, rate, channels, bits, LocaleId{"en_US.UTF-8"});
  stream->SetStreamNumber(1);
  stream->SetStreamName(u"Audio1");
  profile.AddStream(*stream);
  Bytes file;
  AsfWriter writer;
  writer.ConfigureFilterUsingProfile(profile);
  if (!description.empty()) writer.SetDescription(description);
  writer.Open(CreateMemoryOutput(file));
  writer.WriteSample(pcm.data(), pcm.size(), 0);
  writer.Close();
  return file;
}

// Begin returns the object's position, and End uses it to fill in the size once the body is there.
Bytes Object(const Guid& id, const Bytes& body) {
  Bytes out;
  ByteWriter w(out);
  size_t at = w.Begin(id);
  w.Bytes(body.data(), body.size());
  w.End(at);
  return out;
}

Bytes WaveFormatBytes(uint32_t rate, uint16_t channels, uint16_t bits) {
  uint8_t bytes[kWaveFormatBytes];
  StoreWaveFormat(MakePcmWaveFormat(rate, channels, bits), bytes);
  return Bytes(bytes, bytes + sizeof(bytes));
}

// The sizes add up to 51: 4 + 4 + 1 + 2, then a 40-byte bitmap header whose first field repeats
// its own size.
Bytes VideoInfoBytes() {
  Bytes b;
  ByteWriter w(b);
  w.U32(16);  // width
  w.U32(16);  // height
  w.U8(2);
  w.U16(40);
  w.U32(40);  // bitmap header size, then 36 more bytes of it
  for (int i = 0; i < 36; ++i) w.U8(0);
  return b;
}

// 28 bytes of headers precede the data, so a 64-byte packet has room for 36. The high bit set
// beside the stream number marks a key frame.
Bytes SinglePayloadPacket(uint8_t stream, uint8_t objectNumber, const Bytes& data,
                          uint32_t packetSize) {
  Bytes p;
  ByteWriter w(p);
  w.U8(0x82);
  w.U16(0);
  w.U8(0x10);  // padding length 16 bits
  w.U8(0x5D);
  size_t paddingAt = w.Size();
  w.U16(0);
  w.U32(0);
  w.U16(0);
  w.U8(static_cast<uint8_t>(0x80 | stream));
  w.U8(objectNumber);
  w.U32(0);
  w.U8(8);
  w.U32(static_cast<uint32_t>(data.size()));
  w.U32(0);
  w.Bytes(data.data(), data.size());
  // Just the padding length is recorded; BuildAsf appends the zeros. With 10 data bytes and a
  // packet size of 64, the packet is 38 bytes long and the field becomes 26. Data that fills or
  // exceeds the packet leaves it at 0.
  if (p.size() < packetSize) StoreLE16(&p[paddingAt], static_cast<uint16_t>(packetSize - p.size()));
  return p;
}

namespace {

Bytes StreamProperties(const StreamSpec& s) {
  Bytes body;
  ByteWriter w(body);
  w.Id(s.type);
  w.Id(kNoErrorCorrection);
  w.U64(0);
  w.U32(static_cast<uint32_t>(s.typeSpecific.size()));
  w.U32(0);
  w.U16(s.number);
  w.U32(0);
  w.Bytes(s.typeSpecific.data(), s.typeSpecific.size());
  return Object(kStreamProperties, body);
}

Bytes FileProperties(const AsfSpec& layout) {
  Bytes body;
  ByteWriter w(body);
  for (int i = 0; i < 16; ++i) w.U8(0);
  w.U64(0);
  w.U64(0);
  w.U64(layout.packets.size());
  w.U64(layout.playDuration100ns);
  w.U64(layout.playDuration100ns);
  w.U64(0);
  w.U32(kFlagSeekable);
  // Smallest and largest packet size are equal, as BuildAsf brings all packets to one size.
  w.U32(layout.packetSize);
  w.U32(layout.packetSize);
  w.U32(0);
  return Object(kFileProperties, body);
}

Bytes HeaderExtension() {
  Bytes body;
  ByteWriter w(body);
  w.Id(kHeaderExtensionReserved);
  w.U16(6);
  w.U32(0);
  return Object(kHeaderExtension, body);
}

// Five lengths come first, then the texts. The other four are zero, so the description follows the
// lengths directly.
Bytes ContentDescription(const std::u16string& description) {
  Bytes body;
  ByteWriter w(body);
  w.U16(0);
  w.U16(0);
  w.U16(0);
  w.U16(static_cast<uint16_t>(TextBytes(description)));
  w.U16(0);
  w.Text(description);
  return Object(kContentDescription, body);
}

}  // namespace

Bytes BuildAsf(const AsfSpec& layout) {
  // The children are gathered before the header is begun, because their number is written ahead of
  // them.
  std::vector<Bytes> children{FileProperties(layout)};
  for (const auto& s : layout.streams) children.push_back(StreamProperties(s));
  children.push_back(HeaderExtension());
  if (!layout.description.empty()) children.push_back(ContentDescription(layout.description));
  for (const auto& o : layout.extraHeaderObjects) children.push_back(o);
  Bytes file;
  ByteWriter w(file);
  size_t header = w.Begin(kHeaderObject);
  w.U32(static_cast<uint32_t>(children.size()));
  w.U8(1);
  w.U8(2);
  for (const auto& c : children) w.Bytes(c.data(), c.size());
  w.End(header);
  size_t data = w.Begin(kDataObject);
  for (int i = 0; i < 16; ++i) w.U8(0);
  w.U64(layout.packets.size());
  w.U8(1);
  w.U8(1);
  // Taken by value, so resizing leaves the caller's packet alone. A packet longer than packetSize
  // is cut, which keeps the packets at even distances.
  for (Bytes p : layout.packets) {
    p.resize(layout.packetSize, 0);
    w.Bytes(p.data(), p.size());
  }
  w.End(data);
  return file;
}

// Looks at every byte offset, not at object borders, so it finds nested objects too. Adding 16 to
// `at` avoids the wrap that subtracting from the size of a short file would cause.
size_t FindGuid(const Bytes& file, const Guid& id, size_t from) {
  for (size_t at = from; at + 16 <= file.size(); ++at)
    if (std::memcmp(&file[at], id.bytes, 16) == 0) return at;
  return SIZE_MAX;
}

// `at` is asked for the last byte of the field, so a field reaching past the end throws before
// anything is written; the pointer then steps back to the first byte.
void Put16(Bytes& b, size_t at, uint16_t v) { StoreLE16(&b.at(at + 1) - 1, v); }
void Put32(Bytes& b, size_t at, uint32_t v) { StoreLE32(&b.at(at + 3) - 3, v); }
void Put64(Bytes& b, size_t at, uint64_t v) { StoreLE64(&b.at(at + 7) - 7, v); }

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path() / "codec_test_XXXXXX";
  // mkdtemp replaces the six X in place, so `pattern` then holds the real name. On failure dir_
  // stays empty, which tells the destructor to remove nothing.
  dir_ = mkdtemp(pattern.data()) ? pattern : std::string();
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for file system errors, as befits a destructor.
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::u16string TempDir::Path16(const std::string& name) const { return FromUtf8(Path(name)); }

void TempDir::Write(const std::string& name, const Bytes& bytes) const {
  std::ofstream(Path(name), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

Bytes TempDir::Read(const std::string& name) const {
  // A file that cannot be opened reads as empty bytes, the same as an empty file.
  std::ifstream in(Path(name), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace codec_test
