// The ASF writer and reader: round trips, the header our writer stores, and
// a table of corrupt files that must each end in an error, not a crash, a hang
// or a huge allocation.
#include <gtest/gtest.h>

#include "asf_fixtures.h"
#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/asf/asf_reader.h"
#include "mediacore/platform/asf/asf_writer.h"

using namespace mediacore;
using namespace mediacore::asf;
using namespace codec_test;

namespace {

// Not a result any call gives: reading went on past every fixture's end.
constexpr HRESULT kStillReading = 0x7FFFFFFF;

// All sample bytes of the file's first stream, and the final result code.
struct ReadBack {
  // Both codes start as failures, so a file that does not open leaves `end` at E_FAIL and a test
  // that checks `end` alone still notices it.
  HRESULT open = E_FAIL;
  HRESULT end = E_FAIL;
  Bytes pcm;
  size_t samples = 0;
};

// Opens the bytes in memory and pulls samples until GetNextSample returns something other than
// S_OK. That last code stays in `end`, so the caller can tell the normal end,
// NS_E_NO_MORE_SAMPLES, from a parse error, and `pcm` holds whatever was read before it.
ReadBack ReadAll(const Bytes& file) {
  ReadBack r;
  AsfReader reader;
  r.open = reader.Open(OpenMemoryInput(std::span<const uint8_t>(file)));
  if (FAILED(r.open)) return r;
  AsfSample sample;
  // A bound far above any fixture's sample count turns a hang into a failure.
  for (int i = 0; i < 100000; ++i) {
    r.end = reader.GetNextSample(0, sample);
    if (r.end != S_OK) return r;
    // The bytes are copied out before the next GetNextSample call, so the result does not depend
    // on how long `sample.data` stays valid.
    r.pcm.insert(r.pcm.end(), sample.data, sample.data + sample.length);
    ++r.samples;
  }
  // This value is positive, so FAILED() is false for it and it is not NS_E_NO_MORE_SAMPLES either.
  // A reader that never ends therefore fails the checks for a normal end and those for an error.
  r.end = kStillReading;
  return r;
}

// GetStream takes a zero-based index into the profile, not a stream number. A wrong count is
// reported but does not stop the caller.
std::shared_ptr<WMStreamConfig> OnlyStream(const AsfReader& reader) {
  std::shared_ptr<WMStreamConfig> stream;
  uint32_t count = 0;
  reader.GetProfile()->GetStreamCount(&count);
  EXPECT_EQ(count, 1u);
  reader.GetProfile()->GetStream(0, stream);
  return stream;
}

// `duration100ns` is frames * 10,000,000 / rate, worked out by hand so that the test does not
// repeat the writer's arithmetic. For Mono8bit, 8001 frames at 8000 Hz last 1.000125 s, which is
// 10,001,250 units.
struct RoundTrip {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
  size_t frames;
  size_t chunkBytes;  // bytes per WriteSample call (odd sizes split frames)
  uint64_t duration100ns;
};
// googletest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class AsfRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(AsfRoundTrip, ReaderGivesBackWhatWasWritten) {
  const RoundTrip& c = GetParam();
  // Ramp gives 16-bit samples, so an 8-bit case gets a plain buffer of one byte per sample, which
  // the next loop fills.
  Bytes pcm = c.bits == 16 ? AsBytes(Ramp(c.frames, c.channels)) : Bytes(c.frames * c.channels);
  // The test on `bits` sits in the loop condition, so 16-bit data passes through unchanged. The
  // cast wraps modulo 256: byte 37 becomes 259 - 256 = 3. As 7 and 256 share no factor, the
  // pattern repeats only after 256 bytes, and shifted or swapped chunks show up.
  for (size_t i = 0; c.bits == 8 && i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  WMProfile profile(WMT_VER_9_0);
  std::shared_ptr<WMStreamConfig> stream;
  // The locale is given in POSIX form with an encoding suffix. The reader is expected to return it
  // below as the language tag de-AT.
  ASSERT_EQ(CreateAudioStreamConfig(&stream, &profile, c.rate, c.channels, c.bits,
                                    LocaleId{"de_AT.UTF-8"}),
            S_OK);
  stream->SetStreamNumber(1);
  stream->SetStreamName(u"Audio1");
  profile.AddStream(*stream);
  Bytes file;
  AsfWriter writer;
  // The profile has to be accepted before Open: a writer without one refuses to open, as
  // RefusesWhatItCannotStore checks.
  ASSERT_EQ(writer.ConfigureFilterUsingProfile(profile), S_OK);
  ASSERT_EQ(writer.SetDescription(u"7;250;21;90;"), S_OK);
  ASSERT_EQ(writer.Open(CreateMemoryOutput(file)), S_OK);
  // The last chunk may be short, and an empty case never enters the loop. In SplitFrames a frame
  // is 4 bytes and a chunk 7, so the first call ends 3 bytes into the second frame and the writer
  // has to join those bytes with the next call's.
  for (size_t at = 0; at < pcm.size(); at += c.chunkBytes) {
    size_t n = std::min(c.chunkBytes, pcm.size() - at);
    ASSERT_EQ(writer.WriteSample(pcm.data() + at, n, 0), S_OK);
  }
  ASSERT_EQ(writer.Close(), S_OK);
  // The count is in whole frames over all channels, not in samples or bytes, and can still be read
  // after Close.
  EXPECT_EQ(writer.FramesWritten(), c.frames);

  AsfReader reader;
  ASSERT_EQ(reader.Open(OpenMemoryInput(std::span<const uint8_t>(file))), S_OK);
  auto read = OnlyStream(reader);
  WaveFormat format;
  ASSERT_TRUE(read->GetWaveFormat(format));
  EXPECT_EQ(format.samplesPerSec, c.rate);
  EXPECT_EQ(format.channels, c.channels);
  EXPECT_EQ(format.bitsPerSample, c.bits);
  EXPECT_EQ(read->GetStreamNumber(), 1);
  EXPECT_EQ(read->GetStreamName(), u"Audio1");
  EXPECT_EQ(read->GetLanguage(), u"de-AT");
  uint64_t duration = 0;
  // Stream number 0 addresses the attributes of the file as a whole. The overload is chosen by the
  // output argument: a 64-bit number here, a string for the description.
  EXPECT_EQ(reader.GetAttributeByName(0, u"Duration", duration), S_OK);
  EXPECT_EQ(duration, c.duration100ns);
  std::u16string description;
  EXPECT_EQ(reader.GetAttributeByName(0, u"Description", description), S_OK);
  EXPECT_EQ(description, u"7;250;21;90;");

  ReadBack back = ReadAll(file);
  EXPECT_EQ(back.end, NS_E_NO_MORE_SAMPLES);
  EXPECT_EQ(back.pcm, pcm);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, AsfRoundTrip,
    testing::Values(RoundTrip{"Mono16k", 16000, 1, 16, 48000, 640, 30'000'000},
                    RoundTrip{"Stereo44k", 44100, 2, 16, 4410, 4096, 1'000'000},
                    RoundTrip{"Mono8bit", 8000, 1, 8, 8001, 333, 10'001'250},
                    RoundTrip{"SplitFrames", 16000, 2, 16, 1600, 7, 1'000'000},
                    RoundTrip{"TenChannels", 8000, 10, 16, 800, 1000, 1'000'000},
                    RoundTrip{"Empty", 16000, 1, 16, 0, 640, 0}),
    [](const auto& info) { return info.param.name; });

// The input is 201 bytes for 2-byte frames. The 200 bytes of whole frames must come back and the
// odd byte must not, neither padded to a frame nor as an error.
TEST(AsfWriter, DropsATrailingPartialFrameOnClose) {
  Bytes pcm = AsBytes(Ramp(100, 1));
  pcm.push_back(0x55);  // half a frame
  ReadBack back = ReadAll(WriteWithOurWriter(16000, 1, 16, pcm));
  pcm.pop_back();
  EXPECT_EQ(back.pcm, pcm);
}

// One writer goes through all the steps, so each refusal must also leave it unconfigured. That is
// why both Open calls and WriteSample still fail after the first rejected profile.
TEST(AsfWriter, RefusesWhatItCannotStore) {
  WMProfile empty(WMT_VER_9_0);
  AsfWriter writer;
  EXPECT_EQ(writer.ConfigureFilterUsingProfile(empty), E_INVALIDARG);
  EXPECT_EQ(writer.Open(u"/nonexistent/x.asf"), E_FAIL);  // no profile yet
  Bytes ignored;
  EXPECT_EQ(writer.Open(CreateMemoryOutput(ignored)), E_FAIL);
  uint8_t byte = 0;
  EXPECT_EQ(writer.WriteSample(&byte, 1, 0), E_FAIL);

  WMProfile two(WMT_VER_9_0);
  // Each of these streams would be acceptable alone. The writer stores a single stream, so it is
  // their number that makes the profile invalid.
  for (uint16_t number : {1, 2}) {
    std::shared_ptr<WMStreamConfig> s;
    CreateAudioStreamConfig(&s, &two, 16000, 1, 16, LocaleId{"en_US"});
    s->SetStreamNumber(number);
    two.AddStream(*s);
  }
  EXPECT_EQ(writer.ConfigureFilterUsingProfile(two), E_INVALIDARG);

  WMProfile odd(WMT_VER_9_0);  // block align that does not match the channels and bits
  std::shared_ptr<WMStreamConfig> s;
  // Three channels of 12 bits make 36 bits, or 4.5 bytes, so no whole number of bytes can be the
  // block align of a frame.
  CreateAudioStreamConfig(&s, &odd, 16000, 3, 12, LocaleId{"en_US"});
  s->SetStreamNumber(1);
  odd.AddStream(*s);
  EXPECT_EQ(writer.ConfigureFilterUsingProfile(odd), E_INVALIDARG);
}

TEST(AsfWriter, NullBytesAreRefusedAndTheFileStaysUsable) {
  WMProfile profile(WMT_VER_9_0);
  std::shared_ptr<WMStreamConfig> s;
  CreateAudioStreamConfig(&s, &profile, 16000, 1, 16, LocaleId{"en_US"});
  s->SetStreamNumber(1);
  profile.AddStream(*s);
  Bytes file;
  AsfWriter writer;
  writer.ConfigureFilterUsingProfile(profile);
  writer.Open(CreateMemoryOutput(file));
  // A null pointer is an error only together with a non-zero length. With length 0 there is
  // nothing to read through it, so the next call succeeds.
  EXPECT_EQ(writer.WriteSample(nullptr, 10, 0), E_POINTER);
  EXPECT_EQ(writer.WriteSample(nullptr, 0, 0), S_OK);
  // The refused call must not have put the writer in a failed state: Close still completes the
  // file, which then opens and holds no samples.
  EXPECT_EQ(writer.Close(), S_OK);
  EXPECT_EQ(ReadAll(file).end, NS_E_NO_MORE_SAMPLES);
}

TEST(AsfWriter, HeaderHoldsEveryRequiredObject) {
  // The text "x" is there so that a content description object is written; without a description,
  // the lookup of kContentDescription below could fail.
  Bytes file = WriteWithOurWriter(16000, 1, 16, AsBytes(Ramp(100, 1)), u"x");
  for (const Guid* id :
       {&kHeaderObject, &kFileProperties, &kStreamProperties, &kHeaderExtension, &kLanguageList,
        &kExtendedStreamProperties, &kContentDescription, &kDataObject})
    EXPECT_NE(FindGuid(file, *id), SIZE_MAX);
  // Fixed-size packets: the minimum and maximum packet sizes agree.
  size_t fp = FindGuid(file, kFileProperties);
  // Offsets count from the object's GUID: 92 and 96 are the minimum and maximum packet size, 40 is
  // the 64-bit file size. The size is known only once all packets are out, so this also checks
  // that the finished header holds the final value.
  EXPECT_EQ(LoadLE32(&file[fp + 92]), LoadLE32(&file[fp + 96]));
  EXPECT_EQ(LoadLE64(&file[fp + 40]), file.size());
}

TEST(AsfReader, FindsStreamsInFileOrderWithTheirTypes) {
  AsfSpec layout;
  // The stream numbers start at 2 so that they differ from the indices 0 to 2, and mixing up the
  // two shows. The third stream has a made-up media type and no format bytes; it must be listed as
  // Unknown rather than make Open fail.
  layout.streams = {{kVideoMedia, 2, VideoInfoBytes()},
                    {kAudioMedia, 3, WaveFormatBytes(22050, 2, 16)},
                    {MakeGuid(1, 2, 3, 4), 4, {}}};
  Bytes file = BuildAsf(layout);
  AsfReader reader;
  ASSERT_EQ(reader.Open(OpenMemoryInput(std::span<const uint8_t>(file))), S_OK);
  auto profile = reader.GetProfile();
  uint32_t count = 0;
  profile->GetStreamCount(&count);
  // This stops the test on a wrong count, since the loop below indexes an array of three types.
  ASSERT_EQ(count, 3u);
  const MajorType types[] = {MajorType::Video, MajorType::Audio, MajorType::Unknown};
  for (uint32_t i = 0; i < count; ++i) {
    std::shared_ptr<WMStreamConfig> s;
    profile->GetStream(i, s);
    EXPECT_EQ(s->GetStreamType(), types[i]);
    EXPECT_EQ(s->GetStreamNumber(), i + 2);
  }
  // Selection goes by stream number. 9 is not in the file, while 3 is the audio stream at index 1.
  EXPECT_EQ(reader.SetStreamsSelected(9), E_INVALIDARG);
  EXPECT_EQ(reader.SetStreamsSelected(3), S_OK);
}

TEST(AsfReader, JoinsFragmentsOfAMediaObjectAndSkipsOtherStreams) {
  AsfSpec layout;
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(8000, 1, 16)},
                    {kAudioMedia, 2, WaveFormatBytes(8000, 1, 16)}};
  layout.packetSize = 80;
  Bytes whole = AsBytes(Ramp(30, 1));  // 60 bytes sent in two fragments
  // Makes one packet that carries part of `whole`. Byte 15 of such a packet is the payload's
  // offset in its media object and byte 20 the size of the complete object. Both fragments keep
  // object number 5 and the size 60, with offsets 0 and 40, which is how the reader knows that
  // they belong together.
  auto fragment = [&](uint32_t offset, uint32_t length) {
    Bytes p = SinglePayloadPacket(
        1, 5, Bytes(whole.begin() + offset, whole.begin() + offset + length), layout.packetSize);
    Put32(p, 15, offset);
    Put32(p, 20, static_cast<uint32_t>(whole.size()));
    return p;
  };
  // The packet of stream 2 lies between the two fragments, so a reader that dropped its half-built
  // object on meeting another stream would fail here.
  layout.packets = {fragment(0, 40), SinglePayloadPacket(2, 0, Bytes(10, 0x77), layout.packetSize),
                    fragment(40, 20)};
  Bytes file = BuildAsf(layout);
  AsfReader reader;
  ASSERT_EQ(reader.Open(OpenMemoryInput(std::span<const uint8_t>(file))), S_OK);
  ASSERT_EQ(reader.SetStreamsSelected(1), S_OK);
  AsfSample sample;
  ASSERT_EQ(reader.GetNextSample(1, sample), S_OK);
  // One sample of 60 bytes is expected, not two of 40 and 20. The next call then has to report the
  // end, which shows that the fragments were not also handed out separately.
  EXPECT_EQ(Bytes(sample.data, sample.data + sample.length), whole);
  EXPECT_EQ(reader.GetNextSample(1, sample), NS_E_NO_MORE_SAMPLES);
}

TEST(AsfReader, MissingAttributesAndClosedReaderFail) {
  Bytes file = WriteWithOurWriter(16000, 1, 16, {});
  AsfReader reader;
  std::u16string text;
  uint64_t value = 0;
  AsfSample sample;
  EXPECT_EQ(reader.GetNextSample(0, sample), E_FAIL);
  EXPECT_EQ(reader.GetProfile(), nullptr);
  ASSERT_EQ(reader.Open(OpenMemoryInput(std::span<const uint8_t>(file))), S_OK);
  EXPECT_EQ(reader.GetAttributeByName(0, u"Description", text), E_FAIL);
  EXPECT_EQ(reader.GetAttributeByName(0, u"Nothing", value), E_FAIL);
  // Stream 1 exists in this file, but the attribute is asked for with a stream number other than
  // 0, and that is an argument error rather than a missing attribute.
  EXPECT_EQ(reader.GetAttributeByName(1, u"Duration", value), E_INVALIDARG);
  EXPECT_EQ(reader.Open(std::unique_ptr<MediaInput>()), E_INVALIDARG);
  // The cast picks the overload that takes a path. A bare nullptr would also convert to the
  // unique_ptr of the other overload, and the call would be ambiguous.
  EXPECT_EQ(reader.Open(static_cast<const char16_t*>(nullptr)), E_INVALIDARG);
}

// ---- corrupt files ---------------------------------------------------------

// A small valid file to break: three packets of mono 16-bit audio.
Bytes Valid() {
  AsfSpec layout;
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(8000, 1, 16)}};
  layout.packetSize = 64;
  // The header announces 1 s although the packets hold 60 bytes, or 30 samples. The reader itself
  // accepts that difference, so the base file still reads to its normal end.
  layout.playDuration100ns = 10'000'000;
  for (uint8_t i = 0; i < 3; ++i)
    layout.packets.push_back(SinglePayloadPacket(1, i, Bytes(20, i), layout.packetSize));
  return BuildAsf(layout);
}

// Positions are looked up by GUID at each use, so they stay right when a header object changes its
// size or another one is inserted.
size_t DataAt(const Bytes& f) { return FindGuid(f, kDataObject); }
size_t FirstPacket(const Bytes& f) { return DataAt(f) + kDataObjectBytes; }
size_t FileProps(const Bytes& f) { return FindGuid(f, kFileProperties); }

// The header grows by `object` (appended as a further child).
void AppendHeaderChild(Bytes& f, const Bytes& object) {
  // The data object directly follows the header, so its position is also the current size of the
  // header object and the place for a new child.
  size_t end = DataAt(f);
  f.insert(f.begin() + end, object.begin(), object.end());
  // Bytes 16 and 24 of the file are the header's size and its number of children. Both must match
  // the inserted object, or the file would be refused for them and not for the defect inside the
  // child.
  Put64(f, 16, end + object.size());
  Put32(f, 24, LoadLE32(&f[24]) + 1);
}

struct Corruption {
  const char* name;
  void (*apply)(Bytes& f);
  bool failsOnOpen;  // else the file opens and reading its samples fails
};
void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }

// Each entry makes its change to a fresh copy of Valid(). Offset 16 after a GUID is that object's
// 64-bit size; the other offsets are fields of the particular object. Packet offsets count from
// the packet's start: 5 is the 16-bit padding length. A padding of 60 in a 64-byte packet leaves 4
// bytes, too few even for the packet's own header.
const Corruption kCorruptions[] = {
    {"ObjectBelow24", [](Bytes& f) { Put64(f, FileProps(f) + 16, 10); }, true},
    {"ObjectSizeZero", [](Bytes& f) { Put64(f, FileProps(f) + 16, 0); }, true},
    {"HeaderBelow30", [](Bytes& f) { Put64(f, 16, 20); }, true},
    {"HeaderLargerThanFile", [](Bytes& f) { Put64(f, 16, f.size() + 1000); }, true},
    {"HeaderHuge", [](Bytes& f) { Put64(f, 16, ~0ull); }, true},
    {"ChildLargerThanParent",
     [](Bytes& f) { Put64(f, FindGuid(f, kStreamProperties) + 16, DataAt(f)); }, true},
    {"ChildSizeHuge", [](Bytes& f) { Put64(f, FileProps(f) + 16, ~0ull - 5); }, true},
    {"HugeObjectCount", [](Bytes& f) { Put32(f, 24, 0xFFFFFFFF); }, true},
    {"CountPastHeaderEnd", [](Bytes& f) { Put32(f, 24, LoadLE32(&f[24]) + 1); }, true},
    {"Reserved2Not2", [](Bytes& f) { f[29] = 1; }, true},
    {"NoHeaderGuid", [](Bytes& f) { f[0] ^= 0xFF; }, true},
    {"PacketSizeZero",
     [](Bytes& f) {
       // Minimum and maximum are changed together here and in the next entry, so that the rule
       // that they must agree is not what refuses the file.
       Put32(f, FileProps(f) + 92, 0);
       Put32(f, FileProps(f) + 96, 0);
     },
     true},
    {"PacketSizeAbsurd",
     [](Bytes& f) {
       // A reader that sized its packet buffer from this field before comparing it with the data
       // object would ask for about 2 GiB.
       Put32(f, FileProps(f) + 92, 0x7FFFFFFF);
       Put32(f, FileProps(f) + 96, 0x7FFFFFFF);
     },
     true},
    {"PacketSizesDiffer", [](Bytes& f) { Put32(f, FileProps(f) + 96, 65); }, true},
    {"PrerollOverflows", [](Bytes& f) { Put64(f, FileProps(f) + 80, ~0ull / 2); }, true},
    {"DataObjectBelow50", [](Bytes& f) { Put64(f, DataAt(f) + 16, 30); }, true},
    {"DataObjectLargerThanFile", [](Bytes& f) { Put64(f, DataAt(f) + 16, f.size()); }, true},
    {"HugePacketCount", [](Bytes& f) { Put64(f, DataAt(f) + 40, 1ull << 60); }, true},
    {"PacketCountsDisagree", [](Bytes& f) { Put64(f, FileProps(f) + 56, 2); }, true},
    {"NoDataObject", [](Bytes& f) { f.resize(DataAt(f)); }, true},
    {"TruncatedInHeader", [](Bytes& f) { f.resize(100); }, true},
    {"TruncatedInPackets", [](Bytes& f) { f.erase(f.end() - 10, f.end()); }, true},
    {"HeaderExtensionDataTooLong",
     [](Bytes& f) { Put32(f, FindGuid(f, kHeaderExtension) + 42, 1000); }, true},
    {"HeaderExtensionReservedNot6",
     [](Bytes& f) { Put16(f, FindGuid(f, kHeaderExtension) + 40, 5); }, true},
    {"StreamFormatLongerThanObject",
     [](Bytes& f) { Put32(f, FindGuid(f, kStreamProperties) + 64, 5000); }, true},
    {"StreamNumberZero", [](Bytes& f) { Put16(f, FindGuid(f, kStreamProperties) + 72, 0); }, true},
    {"DescriptionLongerThanObject",
     [](Bytes& f) {
       // The body is five 16-bit lengths with no text after them. The one at offset 6 belongs to
       // the description and claims 60000 bytes, which would run far past the object's end.
       Bytes body(10, 0);
       Put16(body, 6, 60000);
       AppendHeaderChild(f, Object(kContentDescription, body));
     },
     true},
    {"HugeAttributeCount",
     [](Bytes& f) {
       // The body is just the 16-bit count, 65535, so already the first attribute lies outside the
       // object.
       AppendHeaderChild(f, Object(kExtendedContentDescription, {0xFF, 0xFF}));
     },
     true},
    {"HugeLanguageCount",
     [](Bytes& f) {
       // The count says 65535 languages, but a single entry follows: a length byte of 4 and "en"
       // in UTF-16.
       Bytes list = Object(kLanguageList, {0xFF, 0xFF, 4, 'e', 0, 'n', 0});
       Bytes body;
       ByteWriter w(body);
       // The list is wrapped in a well-formed header extension, with its reserved GUID, the
       // required value 6 and the true data length. The language count is then the one thing left
       // to refuse.
       w.Id(kHeaderExtensionReserved);
       w.U16(6);
       w.U32(static_cast<uint32_t>(list.size()));
       w.Bytes(list.data(), list.size());
       AppendHeaderChild(f, Object(kHeaderExtension, body));
     },
     true},
    {"PaddingEqualsPacket", [](Bytes& f) { Put16(f, FirstPacket(f) + 5, 64); }, false},
    {"PaddingAbovePacket", [](Bytes& f) { Put16(f, FirstPacket(f) + 5, 0xFFFF); }, false},
    {"PaddingEatsPayloadHeader", [](Bytes& f) { Put16(f, FirstPacket(f) + 5, 60); }, false},
    {"ErrorCorrectionLengthType", [](Bytes& f) { f[FirstPacket(f)] = 0xE2; }, false},
    {"MediaObjectHuge", [](Bytes& f) { Put32(f, FirstPacket(f) + 20, 0xFFFFFFFF); }, false},
    {"ReplicatedDataPastPacket", [](Bytes& f) { f[FirstPacket(f) + 19] = 0xFF; }, false},
    {"PayloadCountPastPacket",
     [](Bytes& f) {
       size_t p = FirstPacket(f);
       // Bit 0 of this byte switches the packet to the layout with several payloads. Byte 13, the
       // stream number in the single-payload layout, is then read as the payload count in its low
       // six bits and the type of the length fields in its top two. After it 50 bytes remain,
       // fewer than one for each of the 63 payloads.
       f[p + 3] = 0x11;        // multiple payloads
       f[p + 13] = 0x80 | 63;  // 63 payloads with 8-bit lengths, in a 64-byte packet
     },
     false},
    {"MultiplePayloadsWithoutLengthType",
     [](Bytes& f) {
       size_t p = FirstPacket(f);
       // Here byte 13 says one payload and a length type of 0, so the payload has no stored length
       // and the reader cannot tell where it ends.
       f[p + 3] = 0x11;
       f[p + 13] = 0x01;
     },
     false},
};

class AsfCorrupt : public testing::TestWithParam<Corruption> {};

TEST_P(AsfCorrupt, GivesAnError) {
  Bytes file = Valid();
  ASSERT_EQ(ReadAll(file).end, NS_E_NO_MORE_SAMPLES);  // the base file is sound
  GetParam().apply(file);
  ReadBack back = ReadAll(file);
  if (GetParam().failsOnOpen) {
    EXPECT_TRUE(FAILED(back.open)) << std::hex << back.open;
  } else {
    ASSERT_EQ(back.open, S_OK);
    // NS_E_NO_MORE_SAMPLES is itself a failure code, so FAILED alone would accept a reader that
    // skipped the broken packet and ended normally.
    EXPECT_TRUE(FAILED(back.end) && back.end != NS_E_NO_MORE_SAMPLES) << std::hex << back.end;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, AsfCorrupt, testing::ValuesIn(kCorruptions),
                         [](const auto& info) { return info.param.name; });

TEST(AsfReader, ALostFragmentDropsOnlyItsObject) {
  AsfSpec layout;
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(8000, 1, 16)}};
  layout.packetSize = 64;
  // The orphan has object number 0 and the complete packet number 1, so the second starts a new
  // object and can be returned although the first was never completed.
  Bytes orphan = SinglePayloadPacket(1, 0, Bytes(20, 1), layout.packetSize);
  Put32(orphan, 15, 20);  // the second half of an object whose first half is missing
  Put32(orphan, 20, 40);
  layout.packets = {orphan, SinglePayloadPacket(1, 1, Bytes(20, 2), layout.packetSize)};
  ReadBack back = ReadAll(BuildAsf(layout));
  EXPECT_EQ(back.end, NS_E_NO_MORE_SAMPLES);
  EXPECT_EQ(back.pcm, Bytes(20, 2));
}

// The reader never consults an index: one after the data with absurd entry
// counts (a known way to make other readers allocate or loop) changes nothing.
TEST(AsfReader, AnIndexWithAbsurdCountsIsIgnored) {
  // These are the ids the ASF standard gives its two index objects, so the reader meets known
  // objects and not merely unknown ones.
  const Guid kSimpleIndex = MakeGuid(0x33000890, 0xE5B1, 0x11CF, 0x89F400A0C90349CB);
  const Guid kIndex = MakeGuid(0xD6E229D3, 0x35DA, 0x11D1, 0x903400A0C90349BE);
  const Bytes base = Valid();
  const ReadBack expected = ReadAll(base);
  Bytes simple(16 + 8 + 4 + 4, 0);  // file id, interval, maximum packet count, entries
  // Offset 28 is the entry count, after 16 + 8 + 4 bytes. It claims 4,294,967,295 entries while
  // none follow, and the second object does the same with its counts.
  Put32(simple, 28, 0xFFFFFFFF);
  Bytes index(4 + 2 + 4, 0);  // interval, specifier count, block count
  Put16(index, 4, 0xFFFF);
  Put32(index, 6, 0xFFFFFFFF);
  for (const Bytes& object : {Object(kSimpleIndex, simple), Object(kIndex, index)}) {
    Bytes file = base;
    // The object goes after the data object, and the file size stored in the header is not
    // adjusted. Open has to succeed all the same.
    file.insert(file.end(), object.begin(), object.end());
    ReadBack back = ReadAll(file);
    EXPECT_EQ(back.open, S_OK);
    EXPECT_EQ(back.end, NS_E_NO_MORE_SAMPLES);
    EXPECT_EQ(back.pcm, expected.pcm);
  }
}

// ---- the description of an existing file ----------------------------------

TEST(AsfDescription, IsAddedOrReplacedKeepingTheAudio) {
  TempDir dir;
  Bytes pcm = AsBytes(Ramp(5000, 1));
  // The empty text covers a file that has no description yet, the other one a replacement. The new
  // text is longer than "old text", so the header has to grow and the data after it has to move.
  for (const std::u16string& before : {std::u16string(), std::u16string(u"old text")}) {
    dir.Write("m.pro", WriteWithOurWriter(16000, 1, 16, pcm, before));
    ASSERT_EQ(SetFileDescription(dir.Path16("m.pro").c_str(), u"7;250;21;90;7;300;"), S_OK);
    Bytes file = dir.Read("m.pro");
    AsfReader reader;
    ASSERT_EQ(reader.Open(OpenMemoryInput(std::span<const uint8_t>(file))), S_OK);
    std::u16string text;
    EXPECT_EQ(reader.GetAttributeByName(0, u"Description", text), S_OK);
    EXPECT_EQ(text, u"7;250;21;90;7;300;");
    // The stream name and the samples show that the rest of the header and the packets survived
    // the rewrite.
    EXPECT_EQ(OnlyStream(reader)->GetStreamName(), u"Audio1");
    EXPECT_EQ(ReadAll(file).pcm, pcm);
    size_t fp = FindGuid(file, kFileProperties);
    // The stored file size has to follow the changed header length.
    EXPECT_EQ(LoadLE64(&file[fp + 40]), file.size());
  }
}

TEST(AsfDescription, LeavesAnInvalidFileAsItWas) {
  TempDir dir;
  // Bytes of 0xAB hold no header GUID, so the call must fail before it changes anything on disk.
  // The byte comparison below checks that.
  Bytes junk(300, 0xAB);
  dir.Write("bad.pro", junk);
  EXPECT_TRUE(FAILED(SetFileDescription(dir.Path16("bad.pro").c_str(), u"1;2;")));
  EXPECT_EQ(dir.Read("bad.pro"), junk);
  EXPECT_TRUE(FAILED(SetFileDescription(dir.Path16("missing.pro").c_str(), u"1;2;")));
  EXPECT_EQ(SetFileDescription(nullptr, u"1;2;"), E_INVALIDARG);
}

}  // namespace
