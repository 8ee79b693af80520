// CAudioSampleCallback on hand-made samples: how captured bytes land in the
// channel buffers. Buffers are sized exactly, so a read or write past their
// end shows under the sanitizers.
#include <gtest/gtest.h>

#include <vector>

#include "auralis/capture/capture_graph.h"

namespace {

using namespace mediacore;
using auralis::CAudioSampleCallback;

int callbacks = 0;
void CountCall(MediaSession&) { ++callbacks; }

struct Posted : NotifyTarget {
  void PostMessage(uint32_t message, uintptr_t, intptr_t lParam) override {
    lastMessage = message;
    lastParam = lParam;
  }
  uint32_t lastMessage = 0;
  intptr_t lastParam = 0;
};

struct IntakeCase {
  const char* name;
  uint16_t channels;
  uint32_t capacity;              // frames per channel buffer
  std::vector<uint8_t> bytes;     // little-endian interleaved 16-bit samples
  std::vector<int16_t> channel0;  // expected buffer contents (from -1 fill)
  std::vector<int16_t> channel1;
};

const IntakeCase kCases[] = {
    {"Mono", 1, 3, {1, 0, 2, 0, 0xFF, 0xFF}, {1, 2, -1}, {}},
    {"StereoAlternates", 2, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}, {1, 3, 5}, {2, 4, 6}},
    // Ten bytes are two frames and half of a third: the half is not read.
    {"PartialFrameIgnored", 2, 3, {1, 0, 2, 0, 3, 0, 4, 0, 5, 0}, {1, 3, -1}, {2, 4, -1}},
    {"OddByteIgnored", 1, 3, {7, 0, 9}, {7, -1, -1}, {}},
    // Frames beyond the buffer are dropped.
    {"LongerThanBuffer", 1, 2, {1, 0, 2, 0, 3, 0, 4, 0}, {1, 2}, {}},
    // A short sample leaves the previous values in the rest of the buffer.
    {"EmptySampleKeepsPrevious", 1, 2, {}, {-1, -1}, {}},
};

class SampleIntake : public testing::TestWithParam<IntakeCase> {};

TEST_P(SampleIntake, SpreadsWholeFramesIntoChannelBuffers) {
  const IntakeCase& c = GetParam();
  MediaSession session;
  session.channels = c.channels;
  session.bufferMs = 1000;
  session.sampleRate = c.capacity;  // N(1000 ms) = capacity
  std::vector<std::vector<int16_t>> buffers(c.channels, std::vector<int16_t>(c.capacity, -1));
  for (uint16_t k = 0; k < c.channels; ++k) session.channelBuffers[k] = buffers[k].data();
  session.sampleCallback = CountCall;
  callbacks = 0;
  Posted window;
  CAudioSampleCallback callback;
  callback.session = &session;
  callback.window = &window;
  std::vector<uint8_t> bytes = c.bytes;  // exact size
  MediaSample sample;
  sample.data = bytes.empty() ? reinterpret_cast<const uint8_t*>("") : bytes.data();
  sample.length = bytes.size();
  EXPECT_EQ(callback.SampleCB(0.0, &sample), 0);
  EXPECT_EQ(buffers[0], c.channel0);
  if (c.channels > 1) {
    EXPECT_EQ(buffers[1], c.channel1);
  }
  EXPECT_EQ(callbacks, 1);
  EXPECT_EQ(window.lastMessage, 0x401u);
  EXPECT_EQ(window.lastParam, reinterpret_cast<intptr_t>(&session));
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleIntake, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SampleIntake, NoDataPointerDoesNothing) {
  MediaSession session;
  session.sampleCallback = CountCall;
  callbacks = 0;
  CAudioSampleCallback callback;
  callback.session = &session;
  MediaSample sample;  // data null
  EXPECT_EQ(callback.SampleCB(0.0, &sample), 0);
  EXPECT_EQ(callback.SampleCB(0.0, nullptr), 0);
  EXPECT_EQ(callbacks, 0);
}

TEST(SampleIntake, AnswersOnlyTheGrabberCallbackIdentifier) {
  CAudioSampleCallback callback;
  void* object = &callback;
  EXPECT_EQ(callback.QueryInterface(kBaseInterfaceId, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(callback.QueryInterface(kSampleGrabberCallbackId, &object), S_OK);
  EXPECT_EQ(object, static_cast<SampleGrabberCallback*>(&callback));
  EXPECT_EQ(callback.AddRef(), 1u);
  EXPECT_EQ(callback.Release(), 1u);
}

}  // namespace
