#pragma once
// Small ASF and PCM fixtures built in memory for the container and decoder tests.
#include <cstdint>
#include <string>
#include <vector>

#include "mediacore/platform/asf/asf_format.h"
#include "mediacore/platform/wave_format.h"

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// Interleaved 16-bit frames whose values tell frame and channel apart:
// frame f, channel k holds (f * 16 + k) folded into the int16 range.
std::vector<int16_t> Ramp(size_t frames, int channels);
Bytes AsBytes(const std::vector<int16_t>& samples);

// What our writer makes of the given audio (LANG-independent: language "en-US").
Bytes WriteWithOurWriter(uint32_t rate, uint16_t channels, uint16_t bits, const Bytes& pcm,
                         const std::u16string& description = u"");

// A hand-built ASF file: any streams, any packets, every field reachable, so
// that tests can make files our writer would never make.
struct StreamSpec {
  mediacore::asf::Guid type = mediacore::asf::kAudioMedia;
  uint16_t number = 1;
  Bytes typeSpecific;  // a wave format for audio
};
struct AsfSpec {
  std::vector<StreamSpec> streams;
  uint32_t packetSize = 64;
  uint64_t playDuration100ns = 0;
  std::vector<Bytes> packets;  // each padded with zeros to packetSize
  std::u16string description;
  std::vector<Bytes> extraHeaderObjects;  // appended to the header as given
};
Bytes BuildAsf(const AsfSpec& layout);

Bytes WaveFormatBytes(uint32_t rate, uint16_t channels, uint16_t bits);
// A 51-byte video type-specific block (size fields and a bitmap header).
Bytes VideoInfoBytes();
// A packet holding one whole media object of `stream` (single payload).
Bytes SinglePayloadPacket(uint8_t stream, uint8_t objectNumber, const Bytes& data,
                          uint32_t packetSize);
// Any object: identifier, size, body.
Bytes Object(const mediacore::asf::Guid& id, const Bytes& body);

// Offset of the first object with identifier `id` at or after `from`; SIZE_MAX if none.
size_t FindGuid(const Bytes& file, const mediacore::asf::Guid& id, size_t from = 0);
void Put16(Bytes& b, size_t at, uint16_t v);
void Put32(Bytes& b, size_t at, uint32_t v);
void Put64(Bytes& b, size_t at, uint64_t v);

// A private directory for files of one test, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::u16string Path16(const std::string& name) const;
  void Write(const std::string& name, const Bytes& bytes) const;
  Bytes Read(const std::string& name) const;

 private:
  std::string dir_;
};

}  // namespace codec_test
