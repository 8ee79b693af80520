/*
 * Defines the 16-byte identifiers and fixed sizes of the ASF container, and a small writer that
 * appends ASF fields to a byte vector. MakeGuid builds an identifier in its stored byte order, so
 * one constant serves both for writing with Id and for comparing with bytes read from a file. An
 * object is written by calling Begin, appending its fields and nested objects, then calling End
 * with the offset Begin returned, which fills in the size left as zero.
 */
#pragma once
// Object identifiers and fixed sizes of the ASF container, shared by the
// writer and the reader.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "mediacore/platform/byte_order.h"

namespace mediacore::asf {

struct Guid {
  uint8_t bytes[16];
  bool operator==(const Guid& other) const { return std::memcmp(bytes, other.bytes, 16) == 0; }
};

// From the textual form's fields: the first three are stored little-endian.
constexpr Guid MakeGuid(uint32_t a, uint16_t b, uint16_t c, uint64_t d) {
  // The last eight bytes keep the order of the written form, unlike the first three fields. For
  // kHeaderObject, a gives 30 26 B2 75, while d gives A6 D9 00 AA 00 62 CE 6C.
  return Guid{{static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
               static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
               static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(d >> 56),
               static_cast<uint8_t>(d >> 48), static_cast<uint8_t>(d >> 40),
               static_cast<uint8_t>(d >> 32), static_cast<uint8_t>(d >> 24),
               static_cast<uint8_t>(d >> 16), static_cast<uint8_t>(d >> 8),
               static_cast<uint8_t>(d)}};
}

inline constexpr Guid kHeaderObject = MakeGuid(0x75B22630, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
inline constexpr Guid kDataObject = MakeGuid(0x75B22636, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
inline constexpr Guid kFileProperties = MakeGuid(0x8CABDCA1, 0xA947, 0x11CF, 0x8EE400C00C205365);
inline constexpr Guid kStreamProperties = MakeGuid(0xB7DC0791, 0xA9B7, 0x11CF, 0x8EE600C00C205365);
inline constexpr Guid kHeaderExtension = MakeGuid(0x5FBF03B5, 0xA92E, 0x11CF, 0x8EE300C00C205365);
inline constexpr Guid kHeaderExtensionReserved =
    MakeGuid(0xABD3D211, 0xA9BA, 0x11CF, 0x8EE600C00C205365);
inline constexpr Guid kContentDescription =
    MakeGuid(0x75B22633, 0x668E, 0x11CF, 0xA6D900AA0062CE6C);
inline constexpr Guid kExtendedContentDescription =
    MakeGuid(0xD2D0A440, 0xE307, 0x11D2, 0x97F000A0C95EA850);
inline constexpr Guid kStreamBitrateProperties =
    MakeGuid(0x7BF875CE, 0x468D, 0x11D1, 0x8D82006097C9A2B2);
inline constexpr Guid kExtendedStreamProperties =
    MakeGuid(0x14E6A5CB, 0xC672, 0x4332, 0x8399A96952065B5A);
inline constexpr Guid kLanguageList = MakeGuid(0x7C4346A9, 0xEFE0, 0x4BFC, 0xB229393EDE415C85);
inline constexpr Guid kMetadata = MakeGuid(0xC5F8CBEA, 0x5BAF, 0x4877, 0x8467AA8C44FA4CCA);
inline constexpr Guid kAudioMedia = MakeGuid(0xF8699E40, 0x5B4D, 0x11CF, 0xA8FD00805F5C442B);
inline constexpr Guid kVideoMedia = MakeGuid(0xBC19EFC0, 0x5B4D, 0x11CF, 0xA8FD00805F5C442B);
inline constexpr Guid kNoErrorCorrection = MakeGuid(0x20FB5700, 0x5B55, 0x11CF, 0xA8FD00805F5C442B);

inline constexpr uint64_t kObjectHeaderBytes = 24;  // identifier + 64-bit size
inline constexpr uint64_t kHeaderObjectBytes = 30;  // + child count, two reserved bytes
inline constexpr uint64_t kDataObjectBytes = 50;    // + file id, packet count, reserved
// Object header, file id, six 64-bit and four 32-bit fields: 24 + 16 + 48 + 16 = 104.
inline constexpr uint64_t kFilePropertiesBytes = 104;
// The object header and the 54 bytes of fields in front of the type-specific data, whose length
// varies.
inline constexpr uint64_t kStreamPropertiesFixedBytes = 78;
inline constexpr uint64_t kHeaderExtensionFixedBytes = 46;
inline constexpr uint64_t kExtendedStreamPropertiesFixedBytes = 88;

// File-properties flags.
inline constexpr uint32_t kFlagBroadcast = 0x01;
inline constexpr uint32_t kFlagSeekable = 0x02;

// Appends little-endian fields to a byte vector.
class ByteWriter {
 public:
  // Keeps a reference, so the vector must outlive the writer. Positions are handed out as offsets
  // because appending may move the vector's storage.
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Put(v, 2); }
  void U32(uint32_t v) { Put(v, 4); }
  void U64(uint64_t v) { Put(v, 8); }
  void Id(const Guid& guid) { out_.insert(out_.end(), guid.bytes, guid.bytes + 16); }
  void Bytes(const uint8_t* data, size_t length) { out_.insert(out_.end(), data, data + length); }
  // UTF-16LE units followed by a terminator.
  void Text(std::u16string_view text) {
    for (char16_t unit : text) U16(static_cast<uint16_t>(unit));
    U16(0);
  }
  // Starts an object; End patches its size.
  size_t Begin(const Guid& guid) {
    size_t at = out_.size();
    Id(guid);
    U64(0);
    return at;
  }
  // The size covers the object's own header and everything appended since Begin, so nested objects
  // must be complete by then. With Begin at 30 and 10 body bytes the vector ends at 64, and 34 is
  // stored at offset 46.
  void End(size_t at) { StoreLE64(out_.data() + at + 16, out_.size() - at); }
  // Overwrites four bytes already appended, for a value known only later; at + 4 must not exceed
  // Size().
  void PatchU32(size_t at, uint32_t v) { StoreLE32(out_.data() + at, v); }
  size_t Size() const { return out_.size(); }

 private:
  void Put(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  std::vector<uint8_t>& out_;
};

// Bytes of a terminated UTF-16 text.
inline uint64_t TextBytes(std::u16string_view text) { return 2 * (text.size() + 1); }

}  // namespace mediacore::asf
