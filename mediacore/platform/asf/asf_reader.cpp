/*
 * Opens an ASF file, describes its streams as a profile and returns their media objects one at a
 * time. Open parses the header object, gathers streams, names and languages from its children,
 * builds the profile, then checks the data object behind it. GetNextSample drives the reading:
 * ReadPacket loads one fixed-size packet, ParsePacket splits it into payloads that point into the
 * packet buffer, and Assemble passes whole objects through or joins fragments per stream. What is
 * known about an open file lives in one State, which Open replaces as a whole and Close drops.
 */
#include "mediacore/platform/asf/asf_reader.h"

#include <array>
#include <map>
#include <new>

#include "mediacore/platform/asf/asf_format.h"

namespace mediacore {
namespace {

using namespace asf;

// Bounds on what a file may ask us to hold; anything larger is corrupt for
// our purposes (headers of a few kB, packets of a few kB, samples of a few 100 kB).
constexpr uint64_t kMaxHeaderBytes = 16u << 20;
constexpr uint64_t kMaxPacketBytes = 1u << 20;
constexpr uint64_t kMaxObjectBytes = 16u << 20;

// Reads little-endian fields from a bounded span; the first read past the end
// fails the cursor, and every later read yields zeros.
class Cursor {
 public:
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  // Zero once the cursor has failed, so loops that run while bytes are left come to an end.
  size_t left() const { return ok_ ? size_ - pos_ : 0; }
  const uint8_t* Take(size_t n) {
    // pos_ never exceeds size_, so this subtraction cannot wrap, whereas pos_ + n could for a huge
    // n. Taking 0 bytes at the end succeeds.
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    const uint8_t* at = data_ + pos_;
    pos_ += n;
    return at;
  }
  uint8_t U8() { return Read(1); }
  uint16_t U16() { return static_cast<uint16_t>(Read(2)); }
  uint32_t U32() { return static_cast<uint32_t>(Read(4)); }
  uint64_t U64() { return Read(8); }
  // A field of 0, 1, 2 or 4 bytes as a 2-bit length type gives it.
  uint32_t Var(unsigned type) {
    // Only the low two bits of type count, so callers can pass a shifted flags byte without
    // masking it. Type 0 means an absent field: nothing is consumed and the value is 0, without
    // failing the cursor.
    static constexpr size_t kBytes[4] = {0, 1, 2, 4};
    return static_cast<uint32_t>(Read(kBytes[type & 3u]));
  }
  Guid Id() {
    Guid guid{};
    if (const uint8_t* at = Take(16)) std::memcpy(guid.bytes, at, 16);
    return guid;
  }
  std::u16string Text(size_t bytes) {
    // All the bytes are consumed even if a terminator comes early, so the cursor lands on the next
    // field. 41 00 00 00 42 00 gives the text A and moves on by 6; an odd last byte is ignored.
    const uint8_t* at = Take(bytes);
    std::u16string text;
    for (size_t i = 0; at != nullptr && i + 1 < bytes; i += 2) {
      char16_t unit = static_cast<char16_t>(LoadLE16(at + i));
      if (unit == u'\0') break;
      text.push_back(unit);
    }
    return text;
  }

 private:
  uint64_t Read(size_t n) {
    const uint8_t* at = Take(n);
    uint64_t v = 0;
    for (size_t i = 0; at != nullptr && i < n; ++i) v |= uint64_t{at[i]} << (8 * i);
    return v;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// One child object inside a parent's bytes.
struct ObjectView {
  Guid id;
  Cursor body;  // the bytes after the 24-byte object header
};

// Walks `count` objects; false when one is smaller than an object header or
// larger than what is left of its parent.
template <typename Visit>
bool ForEachObject(Cursor& parent, uint64_t count, Visit&& visit) {
  for (uint64_t i = 0; i < count; ++i) {
    Guid id = parent.Id();
    uint64_t size = parent.U64();
    // The size includes the 24 header bytes, and testing that first keeps the subtractions from
    // wrapping.
    if (!parent.ok() || size < kObjectHeaderBytes || size - kObjectHeaderBytes > parent.left())
      return false;
    size_t bodyBytes = static_cast<size_t>(size - kObjectHeaderBytes);
    // The parent moves past the whole body here, so a visitor may read part of an object, or none
    // of it, without upsetting the next one.
    const uint8_t* body = parent.Take(bodyBytes);
    ObjectView view{id, Cursor(body, bodyBytes)};
    if (!visit(view)) return false;
  }
  return true;
}

struct StreamExtras {
  uint16_t languageIndex = 0xFFFF;
  std::u16string name;
};

// One payload of a packet, or one sub-payload of a compressed payload.
struct Payload {
  uint16_t stream = 0;
  uint32_t objectNumber = 0;
  uint32_t offset = 0;      // into the media object
  uint32_t objectSize = 0;  // of the whole media object
  uint32_t timeMs = 0;
  // Points into State::packet, so it holds only until ReadPacket loads the next packet.
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// The media object being put together from fragments, per stream.
struct Assembly {
  // Set by a fragment at offset 0 and cleared once the object is complete or dropped; later
  // fragments that arrive while it is false are ignored.
  bool active = false;
  uint32_t objectNumber = 0;
  uint32_t size = 0;
  uint32_t timeMs = 0;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct AsfReader::State {
  std::unique_ptr<MediaInput> input;
  std::shared_ptr<WMProfile> profile;
  std::map<std::u16string, std::u16string> texts;
  uint64_t duration100ns = 0;
  uint64_t prerollMs = 0;
  uint32_t packetSize = 0;
  uint64_t packetCount = 0;
  uint64_t dataBytes = 0;  // payload of the data object: all its packets
  // The offset of the data object after ParseHeader, and of the first packet once ParseDataObject
  // has added the 50-byte data header.
  uint64_t firstPacket = 0;
  uint16_t selected = 0;  // 0: every stream
  std::vector<std::u16string> languages;
  std::map<uint16_t, StreamExtras> extras;
  // Streams found so far, held back from the profile because their names and languages may stand
  // in later header objects.
  std::vector<std::pair<uint16_t, std::shared_ptr<WMStreamConfig>>> pending;

  uint64_t nextPacket = 0;
  std::vector<uint8_t> packet;
  std::vector<Payload> payloads;
  size_t nextPayload = 0;
  // Indexed by stream number, which ParsePayload masks to 0..127.
  std::array<Assembly, 128> assemblies;
};

namespace {

bool ParseFileProperties(AsfReader::State& s, Cursor c, bool& seen) {
  c.Take(16);  // file id
  c.U64();     // file size: checked against the objects themselves
  c.U64();     // creation date
  uint64_t packets = c.U64();
  uint64_t play = c.U64();
  c.U64();  // send duration
  uint64_t preroll = c.U64();
  uint32_t flags = c.U32();
  uint32_t minPacket = c.U32();
  uint32_t maxPacket = c.U32();
  c.U32();  // max bitrate
  // ReadPacket finds a packet by multiplying its index by packetSize, which works only if all
  // packets have one size. ParseDataObject divides by it, so zero is refused.
  if (!c.ok() || minPacket != maxPacket || minPacket == 0 || minPacket > kMaxPacketBytes)
    return false;
  uint64_t preroll100ns = 0;
  if (!CheckedMul(preroll, 10000, preroll100ns)) return false;
  s.packetSize = minPacket;
  s.packetCount = (flags & kFlagBroadcast) ? UINT64_MAX : packets;  // counts invalid in broadcast
  s.prerollMs = preroll;
  // Play time includes the preroll. A play time of 50,000,000 (5 s) with 3000 ms of preroll gives
  // 20,000,000, or 2 s.
  s.duration100ns = play > preroll100ns ? play - preroll100ns : 0;
  seen = true;
  return true;
}

// The media type that a stream's type-specific data describes.
MediaTypeBlock MediaTypeOf(const Guid& streamType, const uint8_t* data, uint32_t length) {
  MediaTypeBlock type = AllocateMediaTypeBlock(MediaTypeBlockSize(length));
  if (!type) return type;
  if (length > 0) std::memcpy(type->pbFormat, data, length);
  if (streamType == kAudioMedia) {
    type->majortype = MajorType::Audio;
    WaveFormat format;
    // Bytes that do not load as a wave format leave the stream audio with an unknown subtype and
    // no format type, so GetWaveFormat refuses it while GetMediaType still returns the raw bytes.
    if (LoadWaveFormat(std::span<const uint8_t>(data, length), format)) {
      type->formattype = FormatType::WaveFormatEx;
      type->subtype = format.formatTag == kWaveFormatPcm ? SubType::PCM : SubType::Unknown;
      type->fixedSizeSamples = type->subtype == SubType::PCM;
      type->sampleSize = format.blockAlign;
    }
  } else if (streamType == kVideoMedia) {
    type->majortype = MajorType::Video;
    // width, height, flags, format size, then at least a 40-byte bitmap header
    if (length >= 11 + 40) type->formattype = FormatType::VideoInfo;
  }
  return type;
}

bool ParseStreamProperties(AsfReader::State& s, Cursor c) {
  Guid streamType = c.Id();
  c.Id();   // error correction type
  c.U64();  // time offset
  uint32_t specificBytes = c.U32();
  uint32_t correctionBytes = c.U32();
  uint16_t flags = c.U16();
  c.U32();
  const uint8_t* specific = c.Take(specificBytes);
  c.Take(correctionBytes);
  if (!c.ok()) return false;
  // The low seven bits hold the stream number and the rest are other flags, so 0x8002 is stream 2.
  uint16_t number = flags & 0x7F;
  if (number == 0) return false;
  MediaTypeBlock type = MediaTypeOf(streamType, specific, specificBytes);
  if (!type) return false;
  MajorType major = type->majortype;
  auto config = std::make_shared<WMStreamConfig>(major);
  config->SetStreamNumber(number);
  // SetMediaType copies the header and the format bytes, so the block can be freed on return.
  config->SetMediaType(type.get());
  s.pending.emplace_back(number, std::move(config));
  return true;
}

bool ParseLanguageList(AsfReader::State& s, Cursor c) {
  uint16_t count = c.U16();
  // Streams refer to a language by its position in this list, so empty entries are kept too. The
  // length byte counts bytes, not characters.
  for (uint16_t i = 0; i < count && c.ok(); ++i) s.languages.push_back(c.Text(c.U8()));
  return c.ok();
}

bool ParseExtendedStreamProperties(AsfReader::State& s, Cursor c) {
  c.Take(8 * 2 + 4 * 8);  // times, rates, buffers, maximum object size, flags
  uint16_t number = c.U16();
  StreamExtras& extra = s.extras[number & 0x7F];
  extra.languageIndex = c.U16();
  c.U64();  // average time per frame
  uint16_t names = c.U16();
  uint16_t systems = c.U16();
  for (uint16_t i = 0; i < names && c.ok(); ++i) {
    c.U16();  // language of the name
    std::u16string name = c.Text(c.U16());
    // The first name is kept; the others are read only to get past them.
    if (i == 0) extra.name = std::move(name);
  }
  for (uint16_t i = 0; i < systems && c.ok(); ++i) {
    c.Take(16 + 2);  // system id, data size
    c.Take(c.U32());
  }
  if (!c.ok()) return false;
  // A stream hidden from the main header carries its properties here.
  if (c.left() == 0) return true;
  // One embedded object is read, and one of another kind is accepted and skipped.
  return ForEachObject(c, 1, [&](ObjectView& o) {
    return !(o.id == kStreamProperties) || ParseStreamProperties(s, o.body);
  });
}

bool ParseHeaderExtension(AsfReader::State& s, Cursor c) {
  c.Id();
  if (c.U16() != 6 && c.ok()) return false;  // fixed by the format
  uint32_t dataBytes = c.U32();
  const uint8_t* data = c.Take(dataBytes);
  if (!c.ok()) return false;
  Cursor inner(data, dataBytes);
  // The extension gives a byte count but no object count, so objects are taken one by one until
  // the data is used up. Each turn consumes at least 24 bytes or fails, so the loop ends.
  while (inner.ok() && inner.left() > 0) {
    if (!ForEachObject(inner, 1, [&](ObjectView& o) {
          if (o.id == kLanguageList) return ParseLanguageList(s, o.body);
          if (o.id == kExtendedStreamProperties) return ParseExtendedStreamProperties(s, o.body);
          return true;
        }))
      return false;
  }
  return inner.ok();
}

bool ParseContentDescription(AsfReader::State& s, Cursor c) {
  static constexpr const char16_t* kNames[5] = {u"Title", u"Author", u"Copyright", u"Description",
                                                u"Rating"};
  uint16_t lengths[5];
  // All five lengths come first, then the five texts in the same order.
  for (auto& length : lengths) length = c.U16();
  for (int i = 0; i < 5 && c.ok(); ++i) {
    std::u16string text = c.Text(lengths[i]);
    // An empty field leaves no entry, so looking it up fails rather than giving an empty text.
    if (lengths[i] > 0) s.texts[kNames[i]] = std::move(text);
  }
  return c.ok();
}

bool ParseExtendedContentDescription(AsfReader::State& s, Cursor c) {
  uint16_t count = c.U16();
  for (uint16_t i = 0; i < count && c.ok(); ++i) {
    std::u16string name = c.Text(c.U16());
    uint16_t type = c.U16();
    uint16_t length = c.U16();
    if (type == 0) {
      s.texts[name] = c.Text(length);  // only text values are offered
    } else {
      c.Take(length);
    }
  }
  return c.ok();
}

bool ParseHeaderChild(AsfReader::State& s, ObjectView& o, bool& sawFileProperties) {
  if (o.id == kFileProperties) return ParseFileProperties(s, o.body, sawFileProperties);
  if (o.id == kStreamProperties) return ParseStreamProperties(s, o.body);
  if (o.id == kHeaderExtension) return ParseHeaderExtension(s, o.body);
  if (o.id == kContentDescription) return ParseContentDescription(s, o.body);
  if (o.id == kExtendedContentDescription) return ParseExtendedContentDescription(s, o.body);
  // Objects of other kinds are skipped, so they do not keep a file from opening.
  return true;
}

// Streams with their names and languages, in the order the file lists them.
void BuildProfile(AsfReader::State& s) {
  s.profile = std::make_shared<WMProfile>(WMT_VER_9_0);
  for (auto& [number, config] : s.pending) {
    auto extra = s.extras.find(number);
    if (extra != s.extras.end()) {
      // Name and language must be set before AddStream, which stores a copy and would miss later
      // changes.
      config->SetStreamName(extra->second.name.c_str());
      if (extra->second.languageIndex < s.languages.size() &&
          !s.languages[extra->second.languageIndex].empty())
        config->SetLanguage(s.languages[extra->second.languageIndex].c_str());
    }
    s.profile->AddStream(*config);  // a second stream of the same number is ignored
  }
  s.pending.clear();
}

HRESULT ParseHeader(AsfReader::State& s) {
  MediaInput& in = *s.input;
  uint8_t top[kHeaderObjectBytes];
  // The fixed part is read alone, so that the stated size is checked before memory is reserved for
  // the rest.
  if (!in.ReadAt(0, top, sizeof(top))) return E_FAIL;
  Cursor c(top, sizeof(top));
  Guid id = c.Id();
  uint64_t size = c.U64();
  uint32_t count = c.U32();
  c.U8();
  uint8_t reserved2 = c.U8();
  if (!(id == kHeaderObject) || reserved2 != 2 || size < kHeaderObjectBytes || size > in.Size() ||
      size > kMaxHeaderBytes)
    return E_FAIL;
  // A child takes at least 24 bytes, so a larger count cannot fit. A header of 5000 bytes has room
  // for (5000 - 30) / 24 = 207 children.
  if (count > (size - kHeaderObjectBytes) / kObjectHeaderBytes) return E_FAIL;
  std::vector<uint8_t> header;
  try {
    header.resize(size - kHeaderObjectBytes);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (!in.ReadAt(kHeaderObjectBytes, header.data(), header.size())) return E_FAIL;
  Cursor children(header.data(), header.size());
  bool sawFileProperties = false;
  if (!ForEachObject(children, count,
                     [&](ObjectView& o) { return ParseHeaderChild(s, o, sawFileProperties); }))
    return E_FAIL;
  // Without file properties packetSize would still be 0, and ParseDataObject divides by it.
  if (!sawFileProperties) return E_FAIL;
  BuildProfile(s);
  s.firstPacket = size;  // the data object follows the header
  return S_OK;
}

HRESULT ParseDataObject(AsfReader::State& s) {
  MediaInput& in = *s.input;
  uint8_t top[kDataObjectBytes];
  if (!in.ReadAt(s.firstPacket, top, sizeof(top))) return E_FAIL;
  Cursor c(top, sizeof(top));
  Guid id = c.Id();
  uint64_t size = c.U64();
  c.Take(16);
  uint64_t packets = c.U64();
  // firstPacket is still the header size, already checked against the file size, so the
  // subtraction cannot wrap.
  if (!(id == kDataObject) || size < kDataObjectBytes || size > in.Size() - s.firstPacket)
    return E_FAIL;
  s.dataBytes = size - kDataObjectBytes;
  // Counts whole packets only: 10,000 bytes of 3200-byte packets make 3, with 400 bytes left over.
  uint64_t fits = s.dataBytes / s.packetSize;
  if (s.packetCount == UINT64_MAX) s.packetCount = packets > 0 && packets <= fits ? packets : fits;
  if (s.packetCount > fits || packets != s.packetCount) return E_FAIL;
  s.firstPacket += kDataObjectBytes;
  try {
    s.packet.resize(s.packetSize);
    // The payload count in a packet has six bits, so 63 payloads fit without growth; compressed
    // ones may split into more.
    s.payloads.reserve(64);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Sub-payloads of a compressed payload: whole media objects of one byte-sized length each.
bool SplitCompressed(AsfReader::State& s, Payload base, Cursor data) {
  while (data.ok() && data.left() > 0) {
    // With object number 7, the bytes 02 AA BB 01 CC give object 7 of 2 bytes and object 8 of 1
    // byte.
    uint8_t length = data.U8();
    base.data = data.Take(length);
    base.length = length;
    // The offset field of a compressed payload held its time. Left in place, it would make
    // Assemble take the sub-payload for a later fragment.
    base.offset = 0;
    base.objectSize = length;
    if (data.ok()) s.payloads.push_back(base);
    ++base.objectNumber;
  }
  return data.ok();
}

bool ParsePayload(AsfReader::State& s, Cursor& c, uint8_t properties, bool multiple,
                  unsigned lengthType, size_t end) {
  Payload p;
  // Each pair of bits in properties gives the size of one field, from the top: stream, object
  // number, offset, replicated length. 0x5D means 1, 1, 4 and 1 bytes. The mask drops the
  // key-frame bit and keeps the number a valid index into assemblies.
  p.stream = c.Var(properties >> 6) & 0x7F;
  p.objectNumber = c.Var(properties >> 4);
  p.offset = c.Var(properties >> 2);
  uint32_t replicated = c.Var(properties);
  bool compressed = replicated == 1;
  if (compressed) {
    p.timeMs = p.offset;  // the offset field holds the presentation time here
    c.U8();               // time delta of the sub-payloads
  } else {
    const uint8_t* data = c.Take(replicated);
    if (!c.ok()) return false;
    Cursor rep(data, replicated);
    // The first eight bytes are the size and time of the whole object; further ones were already
    // passed by Take.
    if (replicated >= 8) {
      p.objectSize = rep.U32();
      p.timeMs = rep.U32();
    }
  }
  // A lone payload has no length field and runs to the end of the packet's data. Positions in c
  // count from the start of the packet, as end does.
  uint32_t length = multiple ? c.Var(lengthType) : static_cast<uint32_t>(end - c.pos());
  if (!c.ok() || c.pos() > end || length > end - c.pos()) return false;
  p.data = c.Take(length);
  p.length = length;
  if (compressed) return SplitCompressed(s, p, Cursor(p.data, length));
  if (replicated < 8) p.objectSize = p.offset + length;  // no size given: one fragment
  s.payloads.push_back(p);
  return true;
}

// Splits the packet in s.packet into s.payloads; false for a corrupt packet.
bool ParsePacket(AsfReader::State& s) {
  s.payloads.clear();
  s.nextPayload = 0;
  Cursor c(s.packet.data(), s.packet.size());
  uint8_t flags = c.U8();
  if (flags & 0x80) {
    if (flags & 0x60) return false;  // error-correction length type must be 0
    c.Take(flags & 0x0F);
    flags = c.U8();
  }
  uint8_t properties = c.U8();
  uint32_t packetLength = c.Var(flags >> 5);
  c.Var(flags >> 1);  // sequence
  uint32_t padding = c.Var(flags >> 3);
  c.U32();  // send time
  c.U16();  // duration
  if (!c.ok()) return false;
  // A packet without a length field fills packetSize. A larger stated length is cut to it, so that
  // end stays inside the buffer.
  if ((flags >> 5 & 3u) == 0 || packetLength > s.packetSize) packetLength = s.packetSize;
  // Padding is compared first so that the subtraction cannot wrap; what remains must at least
  // cover the fields already read.
  if (padding >= packetLength || packetLength - padding < c.pos()) return false;
  size_t end = packetLength - padding;
  // This cursor stops where the padding begins, so no payload can run into it. Moving it on by
  // c.pos() keeps its positions relative to the packet start.
  Cursor body(s.packet.data(), end);
  body.Take(c.pos());
  if (!(flags & 0x01)) return ParsePayload(s, body, properties, false, 0, end);
  uint8_t multi = body.U8();
  unsigned count = multi & 0x3F, lengthType = multi >> 6;
  // Several payloads can be told apart only if each carries its own length.
  if (lengthType == 0) return false;
  for (unsigned i = 0; i < count; ++i)
    if (!ParsePayload(s, body, properties, true, lengthType, end)) return false;
  return body.ok();
}

HRESULT ReadPacket(AsfReader::State& s) {
  uint64_t offset = s.firstPacket + s.nextPacket * s.packetSize;
  if (!s.input->ReadAt(offset, s.packet.data(), s.packet.size())) return E_FAIL;
  // Advanced after the read but before the parse: a failed read is tried again by the next call,
  // while a corrupt packet is not read again.
  ++s.nextPacket;
  return ParsePacket(s) ? S_OK : E_FAIL;
}

// Adds one payload to its stream's media object. Yields true with `sample`
// set when the object is complete; a fragment that does not continue the
// object in hand (one was lost) drops that object.
HRESULT Assemble(AsfReader::State& s, const Payload& p, AsfSample& sample, bool& complete) {
  complete = false;
  // Limits what an assembly can gather; an object cannot be larger than all the packets together.
  if (p.objectSize > kMaxObjectBytes || p.objectSize > s.dataBytes) return E_FAIL;
  // Packet times include the preroll, so 5000 ms with 3000 ms of preroll becomes 20,000,000. Times
  // within the preroll become 0.
  uint64_t time100ns = p.timeMs > s.prerollMs ? (p.timeMs - s.prerollMs) * 10000ull : 0;
  if (p.offset == 0 && p.length == p.objectSize) {  // a whole object: no copy
    sample = AsfSample{p.data, p.length, time100ns, p.stream};
    complete = true;
    return S_OK;
  }
  Assembly& a = s.assemblies[p.stream];
  // A first fragment starts afresh and drops any unfinished object of the same stream.
  if (p.offset == 0) {
    a.active = true;
    a.objectNumber = p.objectNumber;
    a.size = p.objectSize;
    a.timeMs = p.timeMs;
    a.bytes.clear();
  }
  // Fragments must arrive in order without gaps: after 1000 bytes, only offset 1000 of the same
  // object continues it.
  bool continues = a.active && p.objectNumber == a.objectNumber && p.offset == a.bytes.size() &&
                   p.objectSize == a.size;
  if (!continues || p.length > a.size - a.bytes.size()) {
    a.active = false;
    return S_OK;
  }
  try {
    a.bytes.insert(a.bytes.end(), p.data, p.data + p.length);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (a.bytes.size() < a.size) return S_OK;
  a.active = false;
  // The object takes the time of its first fragment, not of the one that completes it.
  uint64_t objectTime = a.timeMs > s.prerollMs ? (a.timeMs - s.prerollMs) * 10000ull : 0;
  sample = AsfSample{a.bytes.data(), a.size, objectTime, p.stream};
  complete = true;
  return S_OK;
}

}  // namespace

AsfReader::AsfReader() = default;
AsfReader::~AsfReader() = default;

HRESULT AsfReader::Open(const char16_t* path) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (path == nullptr) return E_INVALIDARG;
    auto input = OpenFileInput(path);
    if (!input) return E_FAIL;
    return Open(std::move(input));
  });
}

HRESULT AsfReader::Open(std::unique_ptr<MediaInput> input) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    // Closing first means that a failed open leaves the reader without a file, not with the
    // previous one.
    Close();
    if (!input) return E_INVALIDARG;
    std::unique_ptr<State> state;
    try {
      state = std::make_unique<State>();
      state->input = std::move(input);
      HRESULT hr = ParseHeader(*state);
      if (SUCCEEDED(hr)) hr = ParseDataObject(*state);
      if (FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    // Installed only once both parsers have succeeded, so the other methods never see a
    // half-parsed file.
    state_ = std::move(state);
    return S_OK;
  });
}

HRESULT AsfReader::Close() {
  state_.reset();
  return S_OK;
}

std::shared_ptr<WMProfile> AsfReader::GetProfile() const {
  // Ownership is shared, so a profile obtained here stays valid after Close.
  return state_ ? state_->profile : nullptr;
}

HRESULT AsfReader::GetAttributeByName(uint16_t streamNumber, std::u16string_view name,
                                      uint64_t& value) const {
  if (!state_) return E_FAIL;
  if (streamNumber != 0) return E_INVALIDARG;
  if (name != u"Duration") return E_FAIL;
  value = state_->duration100ns;
  return S_OK;
}

HRESULT AsfReader::GetAttributeByName(uint16_t streamNumber, std::u16string_view name,
                                      std::u16string& text) const {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (!state_) return E_FAIL;
    if (streamNumber != 0) return E_INVALIDARG;
    auto found = state_->texts.find(std::u16string(name));
    if (found == state_->texts.end()) return E_FAIL;
    text = found->second;
    return S_OK;
  });
}

uint64_t AsfReader::DataBytes() const { return state_ ? state_->dataBytes : 0; }

HRESULT AsfReader::SetStreamsSelected(uint16_t streamNumber) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (!state_) return E_FAIL;
    uint32_t count = 0;
    state_->profile->GetStreamCount(&count);
    for (uint32_t i = 0; i < count; ++i) {
      std::shared_ptr<WMStreamConfig> config;
      state_->profile->GetStream(i, config);
      // Only a number the profile holds can be selected. No stream has number 0, so a selection
      // can be changed but not lifted until the next Open.
      if (config->GetStreamNumber() == streamNumber) {
        state_->selected = streamNumber;
        return S_OK;
      }
    }
    return E_INVALIDARG;
  });
}

HRESULT AsfReader::SetReadStreamSamples(uint16_t streamNumber, bool /*compressed*/) {
  if (!state_) return E_FAIL;
  return streamNumber >= 1 && streamNumber <= 127 ? S_OK : E_INVALIDARG;
}

HRESULT AsfReader::GetNextSample(uint16_t streamNumber, AsfSample& sample) {
  return OutOfMemoryAsResult([&]() -> HRESULT {
    if (!state_) return E_FAIL;
    State& s = *state_;
    // The caller's number comes first, then the selection; 0 in both means every stream. With a
    // selection made, asking for another stream is refused.
    uint16_t wanted = streamNumber != 0 ? streamNumber : s.selected;
    if (s.selected != 0 && wanted != s.selected) return E_INVALIDARG;
    for (;;) {
      while (s.nextPayload < s.payloads.size()) {
        // The payload is used up even if its stream is not wanted, so a later call for that stream
        // cannot get it back.
        const Payload& p = s.payloads[s.nextPayload++];
        if (wanted != 0 && p.stream != wanted) continue;
        bool complete = false;
        HRESULT hr = Assemble(s, p, sample, complete);
        // A fragment that does not complete its object yields no sample, and the loop goes on to
        // the next payload or packet.
        if (FAILED(hr) || complete) return hr;
      }
      // Objects still missing fragments at this point are not returned.
      if (s.nextPacket >= s.packetCount) return NS_E_NO_MORE_SAMPLES;
      HRESULT hr = ReadPacket(s);
      if (FAILED(hr)) return hr;
    }
  });
}

}  // namespace mediacore
