// Probing a session's file and decoding it into the channel buffers.
#include <gtest/gtest.h>

#include "asf_fixtures.h"
#include "mediacore/codec/media_decoder.h"
#include "mediacore/platform/asf/asf_format.h"

using namespace mediacore;
using namespace mediacore::asf;
using namespace codec_test;

namespace {

// A session on a file of the test's directory, with buffers it owns.
class SessionOnFile {
 public:
  // The file name is fixed, so a second session on the same directory replaces the first one's
  // file. The directory has to outlive the session's probe and decode calls.
  SessionOnFile(const TempDir& dir, const Bytes& file) {
    dir.Write("take.asf", file);
    CopyText(session.fileName, dir.Path16("take.asf").c_str());
  }
  // Buffers of N(durationMs) samples with a guard element before and after.
  void Allocate() {
    // The size comes from the duration and rate in the session, so ProbeMediaFile has to run
    // before Allocate.
    uint32_t n = SampleCount(session.durationMs, session.sampleRate);
    // Channels past kMaxChannels get no storage, as the session has no buffer pointer for them.
    int kept = std::min<int>(session.channels, kMaxChannels);
    storage.assign(kept, std::vector<int16_t>(n + 2, kGuard));
    for (int k = 0; k < kept; ++k) {
      // The inner n elements are zeroed and the session gets a pointer to the first of them, so
      // index -1 and index n both hit a guard. For n = 0 the two guards are neighbours and the
      // fill covers nothing. The pointers stay valid as long as `storage` is not assigned again.
      std::fill(storage[k].begin() + 1, storage[k].end() - 1, 0);
      session.channelBuffers[k] = storage[k].data() + 1;
    }
  }
  std::vector<int16_t> Channel(int k) const {
    return std::vector<int16_t>(storage[k].begin() + 1, storage[k].end() - 1);
  }
  // Notices a write to the element directly before or after a buffer; writes further out are not
  // seen.
  bool GuardsIntact() const {
    for (const auto& b : storage)
      if (b.front() != kGuard || b.back() != kGuard) return false;
    return true;
  }

  // The value is not zero, so an overrun by zeros changes it too.
  static constexpr int16_t kGuard = 0x5A5A;
  MediaFile session;
  std::vector<std::vector<int16_t>> storage;
};

// Picks every `channels`-th sample starting at `k`: from {1, 2, 3, 4} with two channels, k = 1
// gives {2, 4}. It is the expected result for one decoded buffer.
std::vector<int16_t> ChannelOf(const std::vector<int16_t>& interleaved, int channels, int k) {
  std::vector<int16_t> out;
  for (size_t i = k; i < interleaved.size(); i += channels) out.push_back(interleaved[i]);
  return out;
}

struct DecodeCase {
  const char* name;
  uint32_t rate;
  uint16_t channels;
  size_t frames;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeFormats : public testing::TestWithParam<DecodeCase> {};

// Stereo puts left in buffer 0 and right in buffer 1; more than eight channels
// fill the first eight and drop the rest.
TEST_P(DecodeFormats, EachBufferHoldsItsChannel) {
  const DecodeCase& c = GetParam();
  TempDir dir;
  std::vector<int16_t> pcm = Ramp(c.frames, c.channels);
  SessionOnFile s(dir, WriteWithOurWriter(c.rate, c.channels, 16, AsBytes(pcm)));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  EXPECT_EQ(s.session.sampleRate, c.rate);
  EXPECT_EQ(s.session.channels, c.channels);
  EXPECT_EQ(s.session.bitsPerSample, 16);
  EXPECT_EQ(s.session.audioStreamNumber, 1);
  // For the stereo case this is 8000 * 1000 / 16000 = 500 ms. Frames count once however many
  // channels there are.
  EXPECT_EQ(s.session.durationMs, c.frames * 1000 / c.rate);
  EXPECT_EQ(s.session.bufferMs, s.session.durationMs);
  s.Allocate();
  ASSERT_EQ(DecodeToBuffers(s.session), S_OK);
  for (int k = 0; k < std::min<int>(c.channels, kMaxChannels); ++k)
    EXPECT_EQ(s.Channel(k), ChannelOf(pcm, c.channels, k)) << "channel " << k;
  // One comparison covers both directions: with fewer channels than buffers the last pointer must
  // still be null, and with ten channels it must be set.
  EXPECT_EQ(s.session.channelBuffers[kMaxChannels - 1] == nullptr, c.channels < kMaxChannels);
  EXPECT_TRUE(s.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeFormats,
                         testing::Values(DecodeCase{"Mono", 16000, 1, 16000},
                                         DecodeCase{"Stereo", 16000, 2, 8000},
                                         DecodeCase{"TenChannels", 8000, 10, 800}),
                         [](const auto& info) { return info.param.name; });

// Overwrites the play duration at offset 64 of the file properties and leaves the packets alone,
// so the announced and the stored length can differ.
Bytes WithPlayDuration(Bytes file, uint64_t duration100ns) {
  Put64(file, FindGuid(file, kFileProperties) + 64, duration100ns);
  return file;
}

TEST(Decode, FramesBeyondTheDurationLandOnTheLastElement) {
  TempDir dir;
  std::vector<int16_t> pcm = Ramp(16000, 1);  // 1 s of audio, Duration says 0.5 s
  SessionOnFile s(dir, WithPlayDuration(WriteWithOurWriter(16000, 1, 16, AsBytes(pcm)), 5'000'000));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  ASSERT_EQ(s.session.durationMs, 500u);
  s.Allocate();
  ASSERT_EQ(DecodeToBuffers(s.session), S_OK);
  std::vector<int16_t> got = s.Channel(0);
  ASSERT_EQ(got.size(), 8000u);
  // The buffer has 8000 elements for 16000 frames. The first 7999 frames land at their own index,
  // and frames 7999 to 15999 are all written to element 7999, which therefore ends up with the
  // last of them.
  EXPECT_TRUE(std::equal(got.begin(), got.end() - 1, pcm.begin()));
  EXPECT_EQ(got.back(), pcm.back());
  EXPECT_TRUE(s.GuardsIntact());
}

TEST(Decode, AShorterStreamLeavesTheZeroFill) {
  TempDir dir;
  std::vector<int16_t> pcm = Ramp(800, 1);  // 50 ms, Duration says 100 ms
  SessionOnFile s(dir, WithPlayDuration(WriteWithOurWriter(16000, 1, 16, AsBytes(pcm)), 1'000'000));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  s.Allocate();
  ASSERT_EQ(DecodeToBuffers(s.session), S_OK);
  std::vector<int16_t> got = s.Channel(0);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), got.begin()));
  // The buffer holds 1600 samples for 100 ms and the stream ends after 800. The rest must still be
  // the zeros from Allocate, so the decoder neither repeats the last sample nor writes past what
  // it read.
  EXPECT_TRUE(std::all_of(got.begin() + 800, got.end(), [](int16_t v) { return v == 0; }));
}

// Nothing to decode: a Duration of 0, or 1 ms at 100 Hz, which is N = 0
// samples (no element to write, not element -1). S_OK, buffers untouched.
struct NothingCase {
  const char* name;
  uint32_t rate;
  uint64_t duration100ns;
  uint32_t expectMs;
};
void PrintTo(const NothingCase& c, std::ostream* os) { *os << c.name; }

class DecodesNothing : public testing::TestWithParam<NothingCase> {};

TEST_P(DecodesNothing, AndSucceeds) {
  // The file does hold 100 frames in both cases, so the decoder has samples at hand and must still
  // write none. With an empty buffer, a write to index 0 or -1 would change a guard.
  const NothingCase& c = GetParam();
  TempDir dir;
  SessionOnFile s(dir, WithPlayDuration(WriteWithOurWriter(c.rate, 1, 16, AsBytes(Ramp(100, 1))),
                                        c.duration100ns));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  EXPECT_EQ(s.session.durationMs, c.expectMs);
  EXPECT_EQ(s.session.bufferMs, c.expectMs);
  s.Allocate();
  EXPECT_EQ(DecodeToBuffers(s.session), S_OK);
  EXPECT_TRUE(s.GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Table, DecodesNothing,
                         testing::Values(NothingCase{"DurationZero", 16000, 0, 0},
                                         NothingCase{"NoCapacity", 100, 10'000, 1}),
                         [](const auto& info) { return info.param.name; });

TEST(Decode, MissingBufferIsRefused) {
  TempDir dir;
  SessionOnFile s(dir, WriteWithOurWriter(16000, 2, 16, AsBytes(Ramp(1600, 2))));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  s.Allocate();
  // The second channel of a stereo file loses its buffer after Allocate. Decoding has to refuse
  // the session instead of leaving out that channel.
  s.session.channelBuffers[1] = nullptr;
  EXPECT_EQ(DecodeToBuffers(s.session), E_POINTER);
}

// A sample of 41 bytes in mono holds 20 frames: the next sample's frames
// follow at index 20 and no byte past the sample is read as a frame.
TEST(Decode, APartialFrameAtTheEndOfASampleIsIgnored) {
  AsfSpec layout;
  // At 1000 Hz one sample lasts 1 ms, so buffer indices and milliseconds are the same numbers.
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(1000, 1, 16)}};
  layout.packetSize = 80;
  layout.playDuration100ns = 400'000;  // 40 ms = 40 samples
  Bytes first = AsBytes(Ramp(20, 1));
  // If this byte were carried over to the next sample, each later frame would be put together from
  // the wrong two bytes.
  first.push_back(0x7F);
  Bytes second = AsBytes(std::vector<int16_t>(5, 1234));
  layout.packets = {SinglePayloadPacket(1, 0, first, layout.packetSize),
                    SinglePayloadPacket(1, 1, second, layout.packetSize)};
  TempDir dir;
  SessionOnFile s(dir, BuildAsf(layout));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  s.Allocate();
  ASSERT_EQ(DecodeToBuffers(s.session), S_OK);
  std::vector<int16_t> got = s.Channel(0);
  std::vector<int16_t> ramp = Ramp(20, 1);
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), got.begin()));
  // The five samples of 1234 take up indices 20 to 24. Index 25 still has its zero fill, so the
  // odd byte did not count as a frame.
  EXPECT_EQ(got[20], 1234);
  EXPECT_EQ(got[24], 1234);
  EXPECT_EQ(got[25], 0);
}

TEST(Probe, TenSecondsIsTenThousandMs) {
  AsfSpec layout;
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(100, 1, 16)}};
  // Durations are in units of 100 ns, so 10,000 of them make 1 ms, and 100,000,000 / 10,000 =
  // 10,000 ms.
  layout.playDuration100ns = 100'000'000;
  // The packet takes 1000 samples of 2 bytes after the 28 bytes of headers that a single-payload
  // packet needs.
  layout.packetSize = 2000 + 28;
  layout.packets = {SinglePayloadPacket(1, 0, AsBytes(Ramp(1000, 1)), layout.packetSize)};
  TempDir dir;
  SessionOnFile s(dir, BuildAsf(layout));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  EXPECT_EQ(s.session.durationMs, 10000u);
}

// The ends of the PCM rates, each with the frames its duration announces.
TEST(Probe, RatesAtTheEndsOfPcmAreAccepted) {
  struct Edge {
    uint32_t rate;
    uint64_t duration100ns;
    size_t frames;
  };
  // 1 Hz for 2 s gives 2 frames, and 768000 Hz for 1 ms gives 768. The packets really hold these
  // frames, so the rule against durations without stored audio does not decide the outcome.
  for (Edge edge : {Edge{1, 20'000'000, 2}, Edge{768000, 10'000, 768}}) {
    AsfSpec layout;
    layout.streams = {{kAudioMedia, 1, WaveFormatBytes(edge.rate, 1, 16)}};
    layout.playDuration100ns = edge.duration100ns;
    // Two bytes per mono frame plus 28 bytes of packet headers: 32 bytes for the first case and
    // 1564 for the second.
    layout.packetSize = static_cast<uint32_t>(edge.frames * 2 + 28);
    layout.packets = {SinglePayloadPacket(1, 0, AsBytes(Ramp(edge.frames, 1)), layout.packetSize)};
    TempDir dir;
    SessionOnFile s(dir, BuildAsf(layout));
    ASSERT_EQ(ProbeMediaFile(s.session), S_OK) << edge.rate;
    EXPECT_EQ(s.session.sampleRate, edge.rate);
  }
}

TEST(Probe, VideoOnlyFileSucceedsAndKeepsTheAudioFields) {
  AsfSpec layout;
  layout.streams = {{kVideoMedia, 1, VideoInfoBytes()}};
  layout.playDuration100ns = 20'000'000;
  TempDir dir;
  SessionOnFile s(dir, BuildAsf(layout));
  // These values match nothing in the file, so they show whether the probe resets or overwrites
  // the audio fields when there is no audio stream. The duration is still filled in.
  s.session.sampleRate = 22050;
  s.session.channels = 2;
  s.session.audioStreamNumber = 7;
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  EXPECT_EQ(s.session.sampleRate, 22050u);
  EXPECT_EQ(s.session.channels, 2);
  EXPECT_EQ(s.session.audioStreamNumber, 7);
  EXPECT_EQ(s.session.durationMs, 2000u);
}

TEST(Probe, TheLastAudioStreamWins) {
  AsfSpec layout;
  // The two audio streams differ in number, rate and channels, so the checks below show which one
  // was taken. The video stream between them must not end the search.
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(8000, 1, 16)},
                    {kVideoMedia, 2, VideoInfoBytes()},
                    {kAudioMedia, 3, WaveFormatBytes(22050, 2, 16)}};
  TempDir dir;
  SessionOnFile s(dir, BuildAsf(layout));
  ASSERT_EQ(ProbeMediaFile(s.session), S_OK);
  EXPECT_EQ(s.session.audioStreamNumber, 3);
  EXPECT_EQ(s.session.sampleRate, 22050u);
}

struct Refusal {
  const char* name;
  AsfSpec layout;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// A default layout has no streams at all, so the file has nothing that could be probed.
AsfSpec NoStreams() { return AsfSpec{}; }
AsfSpec OnlyUnknownStream() {
  AsfSpec layout;
  // The file has one stream, but its media type is neither audio nor video.
  layout.streams = {{MakeGuid(1, 2, 3, 4), 1, {}}};
  return layout;
}
AsfSpec VideoWithoutVideoInfo() {
  AsfSpec layout;
  // Eleven bytes are the fixed fields that precede the bitmap header in ASF video data, so no
  // image format follows them.
  layout.streams = {{kVideoMedia, 1, Bytes(11, 0)}};
  return layout;
}
// Ten hours of 16-kHz audio announced in a file of a few bytes.
AsfSpec AbsurdDuration() {
  AsfSpec layout;
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(16000, 1, 16)}};
  // 36,000 s at 16 kHz are 576,000,000 samples, more than 1 GB for one channel, with no packet
  // behind them. The probe has to refuse before anyone sizes buffers from the duration.
  layout.playDuration100ns = 360'000'000'000ull;
  return layout;
}
// A rate that would make N(ms) pass 32 bits.
AsfSpec AbsurdRate() {
  AsfSpec layout;
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(4'000'000'000u, 1, 16)}};
  // 10 s at this rate are 40,000,000,000 samples, while 32 bits end at 4,294,967,295.
  layout.playDuration100ns = 100'000'000;
  return layout;
}
// A few kB claiming 2.68 GHz: a tenth of a second would be 512 MiB of buffers.
AsfSpec RateBeyondPcm() {
  AsfSpec layout;
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(2'684'354'560u, 1, 16)}};
  // 0.1 s at this rate is 268,435,456 samples. That fits in 32 bits, so the overflow in AbsurdRate
  // is not what refuses this file; the rate itself has to be.
  layout.playDuration100ns = 1'000'000;
  layout.packetSize = 4096;
  layout.packets = {Bytes(4096, 0)};
  return layout;
}
AsfSpec RateZero() {
  AsfSpec layout;
  // With a rate of 0 the duration cannot be turned into a sample count.
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(0, 1, 16)}};
  return layout;
}
// Half a second at 48 kHz announced over an empty data object.
AsfSpec DurationBeyondStoredFrames() {
  AsfSpec layout;
  // The rate and the duration are both ordinary: 24,000 frames. Just the lack of stored data
  // speaks against them.
  layout.streams = {{kAudioMedia, 1, WaveFormatBytes(48000, 1, 16)}};
  layout.playDuration100ns = 5'000'000;
  return layout;
}
AsfSpec DurationPastUint32Ms() {
  AsfSpec layout;
  // A video stream keeps the checks on audio rate and stored frames out of it. The largest 64-bit
  // duration is about 1.8 * 10^15 ms, far past what a 32-bit millisecond field can hold.
  layout.streams = {{kVideoMedia, 1, VideoInfoBytes()}};
  layout.playDuration100ns = ~0ull;
  return layout;
}

class ProbeRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ProbeRefuses, WithAnError) {
  TempDir dir;
  SessionOnFile s(dir, BuildAsf(GetParam().layout));
  // These files are well-formed ASF whose contents the probe rejects, so the exact code is
  // checked. Missing and corrupt files below need just some failure.
  EXPECT_EQ(ProbeMediaFile(s.session), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProbeRefuses,
    testing::Values(Refusal{"NoStreams", NoStreams()},
                    Refusal{"OnlyUnknownStream", OnlyUnknownStream()},
                    Refusal{"VideoWithoutVideoInfo", VideoWithoutVideoInfo()},
                    Refusal{"AbsurdDuration", AbsurdDuration()},
                    Refusal{"AbsurdRate", AbsurdRate()}, Refusal{"RateBeyondPcm", RateBeyondPcm()},
                    Refusal{"RateZero", RateZero()},
                    Refusal{"DurationBeyondStoredFrames", DurationBeyondStoredFrames()},
                    Refusal{"DurationPastUint32Ms", DurationPastUint32Ms()}),
    [](const auto& info) { return info.param.name; });

TEST(Probe, MissingOrCorruptFileFails) {
  TempDir dir;
  MediaFile session;
  CopyText(session.fileName, dir.Path16("none.asf").c_str());
  EXPECT_TRUE(FAILED(ProbeMediaFile(session)));
  // Sixty-four zero bytes do not begin with the header GUID, so the file exists but cannot be
  // opened as ASF.
  SessionOnFile corrupt(dir, Bytes(64, 0));
  EXPECT_TRUE(FAILED(ProbeMediaFile(corrupt.session)));
}

}  // namespace
