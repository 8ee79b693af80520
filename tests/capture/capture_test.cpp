// Capture devices, the capture graph and the input level, on virtual
// microphones (paced faster than real time where only the flow matters).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "auralis/capture/capture_devices.h"
#include "auralis/capture/capture_graph.h"
#include "capture_env.h"
#include "mediacore/codec/encoding_profile.h"
#include "mediacore/platform/capture/virtual_mic.h"
#include "mediacore/platform/graph/graph.h"
#include "mediacore/session/capture_device.h"

namespace {

using namespace mediacore;
using namespace auralis;
using capture_test::UseVirtualDevices;

// Raised by the sample callback while a test body polls it in WaitFor, hence atomic.
// PreparedSession sets it back to 0, so a test counts the buffers of its own session.
std::atomic<int> buffersSeen{0};
void CountBuffer(MediaSession&) { ++buffersSeen; }

// A capture session as PrepareCapture sets it up.
struct PreparedSession : mediacore::CaptureSession {
  // The defaults give 16000 frames a second of 2 bytes, so one 20 ms buffer is 640 bytes. An
  // inputLevel of -1 stands for "unknown", which lets a test tell a level read from the mixer from
  // one that was never found.
  explicit PreparedSession(uint32_t rate = 16000, uint16_t channelCount = 1) {
    bufferMs = 20;
    sampleRate = rate;
    channels = channelCount;
    bitsPerSample = 16;
    inputLevel = -1;
    CopyText(fileName, capture_test::TempPath("capture_test.asf"));
    sampleCallback = CountBuffer;
    buffersSeen = 0;
  }
  // Runs as well when an ASSERT leaves the test early. It also follows a build that failed or a
  // teardown the test made itself, so TearDownCaptureGraph has to bear a session that is already
  // idle.
  ~PreparedSession() { TearDownCaptureGraph(*this); }
};

// Polls every 5 ms, at most 600 times with the default limit. The limit counts sleeps asked for,
// not time passed, so a busy machine waits longer rather than failing sooner. The check after the
// loop catches a condition that came true during the last sleep.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
  for (int waited = 0; waited < ms; waited += 5) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(CaptureDevices, NamesInEnumerationOrderWithEitherProperty) {
  // The first and last devices carry both properties and are listed by their description; the
  // second has just a name, which then takes its place.
  UseVirtualDevices(
      "description=\"Desk Microphone\" name=desk\n"
      "name=usb-only   # no Description\n"
      "bag=broken\n"
      "description=Headset name=headset\n");
  mediacore::CaptureSession session;
  // Past the three devices that can be read, so enumeration has to pull it back to the last one,
  // index 2.
  session.deviceIndex = 5;
  ASSERT_TRUE(EnumerateCaptureDevices(session));
  ASSERT_EQ(session.deviceCount, 3);  // the unreadable device is left out
  EXPECT_EQ(ToUtf8(session.deviceNames[0]), "Desk Microphone");
  EXPECT_EQ(ToUtf8(session.deviceNames[1]), "usb-only");
  EXPECT_EQ(ToUtf8(session.deviceNames[2]), "Headset");
  EXPECT_EQ(session.deviceIndex, 2);
}

TEST(CaptureDevices, AtMostAHundredAreListed) {
  UseVirtualDevices("name=mic count=120\n");
  mediacore::CaptureSession session;
  // A device that exists among the 120 but lies beyond the hundred listed: the index is clamped to
  // the list, not to the number of devices present.
  session.deviceIndex = 110;
  ASSERT_TRUE(EnumerateCaptureDevices(session));
  EXPECT_EQ(session.deviceCount, 100);
  EXPECT_EQ(ToUtf8(session.deviceNames[99]), "mic #100");
  EXPECT_EQ(session.deviceIndex, 99);
}

TEST(CaptureDevices, NoDeviceFailsListAndBuild) {
  UseVirtualDevices("");
  PreparedSession session;
  // Anything but 0, so that the reset done by the failing enumeration shows.
  session.deviceIndex = 3;
  EXPECT_FALSE(EnumerateCaptureDevices(session));
  EXPECT_EQ(session.deviceIndex, 0);
  EXPECT_EQ(BindCaptureDevice(session, VirtualMicSettingsFromEnvironment()), E_FAIL);
  EXPECT_FALSE(BuildCaptureGraph(session));
  EXPECT_EQ(session.state, Idle);
  EXPECT_EQ(session.graphBuilder, nullptr);  // a failed build keeps nothing
}

TEST(CaptureDevices, IndexBindsTheSameDeviceAsListed) {
  UseVirtualDevices("name=first rates=8000\nname=second rates=22050\n");
  PreparedSession session;
  session.deviceIndex = 1;
  ASSERT_EQ(BindCaptureDevice(session, VirtualMicSettingsFromEnvironment()), S_OK);
  // The aliasing constructor shares ownership with captureFilter while pointing at its
  // StreamConfig side, so the filter stays alive as long as this pointer does. ReadCaptureRates
  // works from session.streamConfig, which is filled by hand here because no graph is built.
  std::shared_ptr<StreamConfig> config(session.captureFilter,
                                       dynamic_cast<StreamConfig*>(session.captureFilter.get()));
  session.streamConfig = config;
  ReadCaptureRates(session);
  // The rates serve as a fingerprint of the device: had index 1 bound the first one, the lowest
  // rate would be 8000.
  EXPECT_EQ(session.minSampleRate, 22050u);
}

struct RateCase {
  const char* name;
  const char* rates;
  uint32_t requested;
  uint32_t captured;
  int32_t allocatorBytes;  // 20 ms of the captured format, truncated
  int32_t sampleBytes;     // what one delivered buffer holds: whole frames
};

class CaptureRate : public testing::TestWithParam<RateCase> {};

// Builds a graph for the requested rate, checks the clamped rate and the negotiated buffer size,
// then starts capture and measures a buffer that really arrived.
TEST_P(CaptureRate, ClampedToOfferedRatesAndBuffersOf20Ms) {
  const RateCase& c = GetParam();
  UseVirtualDevices(std::string("name=mic speed=20 rates=") + c.rates + "\n");
  PreparedSession session(c.requested);
  ASSERT_TRUE(BuildCaptureGraph(session));
  EXPECT_EQ(session.state, Loaded);
  EXPECT_EQ(session.sampleRate, c.captured);
  AllocatorProperties properties;
  ASSERT_EQ(session.bufferNegotiation->GetAllocatorProperties(&properties), S_OK);
  EXPECT_EQ(properties.bufferBytes, c.allocatorBytes);
  ASSERT_TRUE(StartCapture(session));
  // The grabber has no buffer to report until one has passed, so asking for the size straight
  // after StartCapture would race with the device.
  ASSERT_TRUE(WaitFor([] { return buffersSeen > 0; }));
  int32_t size = 0;
  // A null destination asks for the size alone.
  ASSERT_EQ(session.sampleGrabber->GetCurrentBuffer(&size, nullptr), S_OK);
  EXPECT_EQ(size, c.sampleBytes);
}

// A mono 16-bit frame takes 2 bytes, so 20 ms hold rate * 2 / 50 bytes: 44100 gives 1764, 48000
// gives 1920 and 16000 gives 640. The case name becomes part of the test name, so it must stay
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rates, CaptureRate,
    testing::Values(RateCase{"RaisedToLowestOffered", "44100,48000", 16000, 44100, 1764, 1764},
                    RateCase{"LoweredToHighestOffered", "44100,48000", 96000, 48000, 1920, 1920},
                    RateCase{"OfferedAsAsked", "8000,16000,48000", 16000, 16000, 640, 640},
                    // 441 bytes are 220 frames and a half: the half is never sent.
                    RateCase{"OddByteCount", "11025", 16000, 11025, 441, 440}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureGraph, NothingFlowsBeforeStartCapture) {
  // At speed 20 a 20 ms buffer is due every millisecond, which keeps the wait below short.
  UseVirtualDevices("name=mic speed=20\n");
  PreparedSession session;
  ASSERT_TRUE(BuildCaptureGraph(session));
  // 100 ms at twenty times real time would be a hundred buffers.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(buffersSeen, 0);
  ASSERT_TRUE(StartCapture(session));
  EXPECT_EQ(session.state, Running);
  EXPECT_TRUE(WaitFor([] { return buffersSeen >= 5; }));
}

TEST(CaptureGraph, SecondBuildLeavesTheLoadedSessionAlone) {
  UseVirtualDevices("name=mic\n");
  PreparedSession session;
  ASSERT_TRUE(BuildCaptureGraph(session));
  // Taken before the second build, to show that the refusal swaps neither object for a new one.
  const auto graph = session.graphBuilder;
  const auto filter = session.captureFilter;
  // False here means "refused", not "failed and cleaned up": a session that is already loaded
  // keeps its state and its graph, whereas a build that fails from Idle leaves nothing behind.
  EXPECT_FALSE(BuildCaptureGraph(session));
  EXPECT_EQ(session.state, Loaded);
  EXPECT_EQ(session.graphBuilder, graph);
  EXPECT_EQ(session.captureFilter, filter);
  TearDownCaptureGraph(session);
  EXPECT_EQ(session.state, Idle);
  EXPECT_EQ(session.graphBuilder, nullptr);
  EXPECT_EQ(session.channelBuffers[0], nullptr);
}

TEST(CaptureGraph, LostDeviceRaisesDeviceLost) {
  // The loss is timed in captured audio, not on the clock: 200 ms at speed 10 pass in about 20 ms.
  UseVirtualDevices("name=mic speed=10 lose-after-ms=200\n");
  PreparedSession session;
  ASSERT_TRUE(BuildCaptureGraph(session));
  ASSERT_TRUE(StartCapture(session));
  int32_t code = 0;
  intptr_t p1 = 0, p2 = 0;
  // Waits up to 3000 ms for the event, so the count below is taken after the loss has been
  // reported.
  ASSERT_EQ(session.mediaEvent->GetEvent(&code, &p1, &p2, 3000), S_OK);
  EXPECT_EQ(code, EC_DEVICE_LOST);
  const int seen = buffersSeen;
  EXPECT_EQ(seen, 10);  // 200 ms of 20-ms buffers, then nothing
  // At speed 10 these 50 ms would bring some 25 more buffers if the device were still sending.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(buffersSeen, seen);
}

// Capabilities as a test lays them out: a rate of 0 stands for an index that
// fails, a negative rate for a format that is no wave format.
class OfferedFormats : public StreamConfig {
 public:
  OfferedFormats(int32_t recordSize, std::vector<int32_t> rates)
      : recordSize_(recordSize), rates_(std::move(rates)) {}
  // The number of rates is the number of indexes GetStreamCaps can serve. The record size is
  // whatever the test chose, so a device with records of another kind can be imitated.
  HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) override {
    *count = static_cast<int32_t>(rates_.size());
    *size = recordSize_;
    return S_OK;
  }
  // The index must be below the count reported above, as it is not checked here. The capability
  // record is left unwritten, so the rate can come from the media type alone.
  HRESULT GetStreamCaps(int32_t index, MediaTypeBlock* type, uint8_t*) override {
    const int32_t rate = rates_[static_cast<size_t>(index)];
    if (rate == 0) return E_FAIL;
    HRESULT hr = MakePcmMediaType(type, static_cast<uint32_t>(std::abs(rate)), 1, 16);
    // Changed after the PCM type is made: the block still holds a rate of 8000 for -8000, and the
    // format type alone says that it must not be counted.
    if (rate < 0) (*type)->formattype = FormatType::VideoInfo;
    return hr;
  }
  HRESULT SetFormat(const WmMediaType*) override { return E_NOTIMPL; }
  HRESULT GetFormat(MediaTypeBlock*) override { return E_NOTIMPL; }

 private:
  int32_t recordSize_;
  std::vector<int32_t> rates_;
};

TEST(CaptureRates, OnlyTheRatesOfOfferedWaveFormatsCount) {
  struct Case {
    int32_t recordSize;
    std::vector<int32_t> rates;
    // When no rate counts, min stays at the largest 32-bit value and max at 0. Such a range, with
    // min above max, is how "nothing offered" can be recognised.
    uint32_t min, max;
  };
  const Case cases[] = {
      {52, {22050, 8000, 44100}, 8000, 44100},
      {52, {16000, 0, 48000}, 16000, 48000},  // a failing index is skipped
      {52, {-8000, 32000}, 32000, 32000},     // so is a format that is not wave
      {52, {}, 4294967295u, 0},               // nothing offered
      {40, {8000, 48000}, 4294967295u, 0},    // no audio capability records
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "record " << c.recordSize << ", " << c.rates.size() << " formats");
    MediaSession session;
    session.streamConfig = std::make_shared<OfferedFormats>(c.recordSize, c.rates);
    ReadCaptureRates(session);
    EXPECT_EQ(session.minSampleRate, c.min);
    EXPECT_EQ(session.maxSampleRate, c.max);
  }
}

struct LevelCase {
  const char* name;
  const char* device;
  bool readOk;
  int32_t readLevel;  // after ApplyInputLevel with inputLevel -1
  bool applied;       // ApplyInputLevel(75)
  double levelAfter;  // the mixer after writing 75 (-1: unchanged / none)
};

class InputLevel : public testing::TestWithParam<LevelCase> {};

// Reads the level in percent, then writes 75 and looks the mixer up again to see the fraction it
// holds.
TEST_P(InputLevel, ReadInPercentWrittenAsFraction) {
  const LevelCase& c = GetParam();
  UseVirtualDevices(std::string(c.device) + "\n");
  PreparedSession session;
  ASSERT_TRUE(BuildCaptureGraph(session));
  // The percentage is cut, not rounded: 0.755 reads as 75.
  EXPECT_EQ(ReadInputLevel(session) == S_OK, c.readOk);
  EXPECT_EQ(session.inputLevel, c.readLevel);
  session.inputLevel = 75;
  EXPECT_EQ(ApplyInputLevel(session), c.applied);
  std::shared_ptr<InputMixer> mixer;
  auto* filter = dynamic_cast<CaptureFilter*>(session.captureFilter.get());
  // The filter's own mixer comes first; a device with its mixer on a pin is reached through
  // FindInputMixer instead.
  if (FAILED(filter->QueryInputMixer(&mixer))) FindInputMixer(session, &mixer);
  // Must come before the null check, since a device without a mixer is an expected case.
  if (c.levelAfter < 0) return;
  ASSERT_NE(mixer, nullptr);
  double level = 0;
  ASSERT_EQ(mixer->GetMixLevel(&level), S_OK);
  EXPECT_DOUBLE_EQ(level, c.levelAfter);
}

// With automatic gain both calls succeed although the level stays unknown at -1; without a mixer
// both fail. The two cases keep "nothing to set" apart from "cannot be set".
INSTANTIATE_TEST_SUITE_P(
    Mixers, InputLevel,
    testing::Values(LevelCase{"FilterMixer", "name=filter-mixer level=0.755", true, 75, true, 0.75},
                    LevelCase{"PinMixer", "name=pin-mixer mixer=pin level=0.3", true, 30, true,
                              0.75},
                    LevelCase{"AutomaticGain", "name=automatic agc=1", true, -1, true, -1.0},
                    LevelCase{"NoMixer", "name=no-mixer mixer=none", false, -1, false, -1.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InputLevel, UnknownLevelKeepsTheDevicesOwn) {
  UseVirtualDevices("name=keep level=0.42\n");
  PreparedSession session;
  ASSERT_TRUE(BuildCaptureGraph(session));
  // With -1 ApplyInputLevel reads instead of writing, so the session takes over the device's 0.42
  // as 42.
  session.inputLevel = -1;
  EXPECT_TRUE(ApplyInputLevel(session));
  EXPECT_EQ(session.inputLevel, 42);
  session.state = Idle;  // no graph: nothing is written
  EXPECT_FALSE(ApplyInputLevel(session));
  // The graph was there all along; the true state is put back before the destructor tears it down.
  session.state = Loaded;
}

}  // namespace

namespace {

using mediacore::MixerPlace;
using mediacore::ParseVirtualMicConfig;

TEST(VirtualMicConfig, LinesBecomeDevices) {
  // A # inside quotes belongs to the value, while one outside starts a comment. The 2.0 after the
  // text is the speed for lines that set none.
  const auto specs = ParseVirtualMicConfig(
      "description=\"Desk # Mic\" name=desk rates=44100,48000 mixer=pin level=0.3 agc=1 "
      "speed=4 lose-after-ms=500 wav=/tmp/a.wav\n"
      "\n"
      "name=plain   # a \"quoted\" comment\n"
      "name=unknown-key colour=red\n"
      "name=bad-rates rates=fast\n"
      "name=loud level=7 bag=broken mixer=none\n"
      "name=many count=3\n",
      2.0);
  // One device each for desk, plain and loud and three for many. The empty line and the two lines
  // that cannot be understood add none.
  ASSERT_EQ(specs.size(), 6u);
  EXPECT_EQ(mediacore::ToUtf8(specs[0].description), "Desk # Mic");
  EXPECT_EQ(mediacore::ToUtf8(specs[0].friendlyName), "desk");
  EXPECT_EQ(specs[0].rates, (std::vector<uint32_t>{44100, 48000}));
  EXPECT_EQ(specs[0].mixer, MixerPlace::Pin);
  EXPECT_DOUBLE_EQ(specs[0].level, 0.3);
  EXPECT_TRUE(specs[0].automaticGain);
  // The line's own speed wins over the 2.0 given for the whole text.
  EXPECT_DOUBLE_EQ(specs[0].speed, 4.0);
  EXPECT_EQ(specs[0].loseAfterMs, 500);
  EXPECT_EQ(specs[0].wavPath, "/tmp/a.wav");
  // Defaults, and the pacing given for the whole file.
  EXPECT_EQ(mediacore::ToUtf8(specs[1].friendlyName), "plain");
  EXPECT_TRUE(specs[1].description.empty());
  EXPECT_TRUE(specs[1].rates.empty());
  EXPECT_EQ(specs[1].mixer, MixerPlace::Filter);
  EXPECT_DOUBLE_EQ(specs[1].speed, 2.0);
  EXPECT_EQ(specs[1].loseAfterMs, -1);
  // Lines with an unknown key or a value not understood are left out.
  EXPECT_EQ(mediacore::ToUtf8(specs[2].friendlyName), "loud");
  // A number out of range is clamped, 7 to 1.0, and does not cost the line its device as an
  // unreadable value does.
  EXPECT_DOUBLE_EQ(specs[2].level, 1.0);
  EXPECT_TRUE(specs[2].brokenBag);
  EXPECT_EQ(specs[2].mixer, MixerPlace::None);
  // A count above one numbers the names from 1, so the three devices fill indexes 3 to 5.
  EXPECT_EQ(mediacore::ToUtf8(specs[3].friendlyName), "many #1");
  EXPECT_EQ(mediacore::ToUtf8(specs[5].friendlyName), "many #3");
}

}  // namespace
