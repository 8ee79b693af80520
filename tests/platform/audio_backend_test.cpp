// The audio backends behind their table: which one is in use, what ALSA
// (through its own plugins) and the null backend do with captured and
// played audio, and a PulseAudio drain cut short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/platform/audio/backend.h"
#include "tests/platform/alsa_test_device.h"

namespace {

using namespace mediacore::audio;
using Clock = std::chrono::steady_clock;

constexpr PcmFormat kMono16k{16000, 1, 16};
constexpr size_t kBytesPerMs = 32;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Bytes that tell their position: 16-bit samples counting up.
std::vector<uint8_t> Ramp(size_t bytes) {
  std::vector<uint8_t> ramp(bytes);
  for (size_t i = 0; i < bytes; ++i) ramp[i] = static_cast<uint8_t>(i % 2 ? (i / 512) : (i / 2));
  return ramp;
}

TEST(AudioBackends, TheFirstReachableOfPulseAudioAlsaAndNullIsUsed) {
  std::vector<std::string> order;
  for (const Backend* backend : BackendsInOrder()) order.push_back(backend->name);
  EXPECT_EQ(order, (std::vector<std::string>{"pulseaudio", "alsa", "null"}));
  {
    test_support::AlsaTestDevice alsa;
    EXPECT_STREQ(ActiveBackend().name, "alsa");
    const Backend* chosen = nullptr;
    EXPECT_NE(OpenDeviceOutput(&chosen), nullptr);
    EXPECT_EQ(chosen, &AlsaBackend());
  }
  test_support::ScopedEnvironment nothing;
  nothing.Set("PULSE_SERVER", "unix:/nonexistent/no-server");
  nothing.Set("ALSA_CONFIG_PATH", "/dev/null");
  EXPECT_STREQ(ActiveBackend().name, "null");
  EXPECT_EQ(OpenDeviceOutput(), nullptr);
  EXPECT_TRUE(NullBackend().listSources().empty());
}

TEST(AlsaBackend, ListsTheDefaultPcmFirstThenTheNamedOnes) {
  test_support::AlsaTestDevice alsa;
  const std::vector<SourceInfo> sources = AlsaBackend().listSources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].name, "default");
  EXPECT_EQ(sources[0].description, "Test device");
  EXPECT_EQ(sources[1].name, "microphone");
  EXPECT_EQ(sources[1].description, "Test microphone");
}

// The file's bytes arrive in order and no faster than real time, then the
// device gives silence.
TEST(AlsaBackend, CapturesTheDevicesAudioAtThePaceOfRealTime) {
  const std::vector<uint8_t> audio = Ramp(300 * kBytesPerMs);
  test_support::AlsaTestDevice alsa(audio);
  std::mutex mutex;
  std::vector<uint8_t> captured;
  std::atomic<bool> lost{false};
  const auto start = Clock::now();
  auto stream = AlsaBackend().openCapture("default", kMono16k, 20 * kBytesPerMs,
                                          {[&](const uint8_t* bytes, size_t length) {
                                             std::lock_guard lock(mutex);
                                             captured.insert(captured.end(), bytes, bytes + length);
                                           },
                                           [&] { lost = true; }});
  ASSERT_NE(stream, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  {
    std::lock_guard lock(mutex);
    // At most what real time allows: the capture may run a fragment ahead
    // before it holds, and deliver one more; a third fragment of slack.
    EXPECT_LE(captured.size(), static_cast<size_t>(MsSince(start) + 60) * kBytesPerMs);
    EXPECT_GT(captured.size(), 0u);
  }
  while (MsSince(start) < 2000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    if (captured.size() > audio.size()) break;
  }
  stream.reset();
  ASSERT_GE(captured.size(), audio.size());
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), captured.begin()));
  EXPECT_FALSE(lost);
}

// Written audio reaches the device whole; the position never runs ahead of
// real time and is complete after the drain.
TEST(AlsaBackend, PlaysEverythingWrittenAndReportsWhatWasHeard) {
  test_support::AlsaTestDevice alsa;
  auto output = AlsaBackend().openOutput();
  ASSERT_NE(output, nullptr);
  PlaybackOptions options;
  options.targetLatencyUs = 40000;
  auto stream = output->OpenStream(kMono16k, options);
  ASSERT_NE(stream, nullptr);
  const std::vector<uint8_t> audio = Ramp(400 * kBytesPerMs);
  const auto start = Clock::now();
  for (size_t at = 0; at < audio.size(); at += 20 * kBytesPerMs) {
    ASSERT_TRUE(stream->Write(audio.data() + at, 20 * kBytesPerMs));
    const int64_t heardMs = stream->HeardUs() / 1000;  // read before the clock
    EXPECT_LE(heardMs, MsSince(start) + 1);
  }
  ASSERT_TRUE(stream->Drain());
  EXPECT_GE(MsSince(start), 400 - 45);  // the buffer may be ahead, no more
  EXPECT_EQ(stream->HeardUs() / 1000, 400);
  EXPECT_FALSE(stream->Lost());
  stream.reset();
  EXPECT_EQ(alsa.Played(), audio);
}

// Table of the streams that keep their own time: the null backend always,
// ALSA when its plugins have no clock. A paused stream takes nothing, and an
// interrupt ends a blocked write at once.
TEST(PlaybackStreams, PauseHoldsTheWriterAndInterruptReleasesIt) {
  test_support::AlsaTestDevice alsa;
  const struct {
    const char* name;
    const Backend& backend;
  } cases[] = {{"null", NullBackend()}, {"alsa", AlsaBackend()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto output = c.backend.openOutput();
    ASSERT_NE(output, nullptr);
    PlaybackOptions options;
    options.startPaused = true;
    auto stream = output->OpenStream(kMono16k, options);
    ASSERT_NE(stream, nullptr);
    const std::vector<uint8_t> second = Ramp(1000 * kBytesPerMs);
    std::atomic<bool> written{true};
    std::thread writer([&] { written = stream->Write(second.data(), second.size()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stream->HeardUs(), 0);
    stream->Interrupt();
    writer.join();
    EXPECT_FALSE(written);
    EXPECT_FALSE(stream->Write(second.data(), 2));
    stream->Resume();
    stream->SetPaused(false);
    const auto start = Clock::now();
    EXPECT_TRUE(stream->Write(second.data(), 100 * kBytesPerMs));
    EXPECT_TRUE(stream->Drain());
    EXPECT_GE(MsSince(start), 60);
    // Of the interrupted second at most a buffer of 20 ms was taken.
    EXPECT_GE(stream->HeardUs(), 99000);
    EXPECT_LE(stream->HeardUs(), 121000);
  }
}

// A drain cut short by an interrupt is still running at the server; its answer,
// arriving after the stream has gone, must find nothing of the stream's. The
// connection keeps serving new streams.
TEST(PulsePlayback, AnInterruptedDrainLeavesNothingBehindItsStream) {
  auto output = PulseBackend().openOutput();
  ASSERT_NE(output, nullptr);
  const std::vector<uint8_t> audio = Ramp(300 * kBytesPerMs);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto stream = output->OpenStream(kMono16k, {});
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Write(audio.data(), audio.size()));
    std::atomic<bool> drained{true};
    std::thread drainer([&] { drained = stream->Drain(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stream->Interrupt();
    drainer.join();
    EXPECT_FALSE(drained);
    stream.reset();
    // Long enough for the server to have played the rest and answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  auto stream = output->OpenStream(kMono16k, {});
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->Write(audio.data(), 50 * kBytesPerMs));
  EXPECT_TRUE(stream->Drain());
}

}  // namespace
