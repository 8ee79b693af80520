// The sample grabber on its own: whom it calls back, how, and the copy of the
// latest buffer it keeps.
#include <gtest/gtest.h>

#include <vector>

#include "auralis/capture/capture_graph.h"
#include "mediacore/platform/capture/capture.h"

namespace {

using namespace mediacore;

// Records the calls; answers the grabber's identifier only when `answers`.
class Recorder final : public SampleGrabberCallback {
 public:
  explicit Recorder(bool answers) : answers_(answers) {}
  // A refusal also sets the result to null, so the caller is never left with a stale pointer.
  HRESULT QueryInterface(const Guid& id, void** object) override {
    *object = answers_ && id == kSampleGrabberCallbackId ? this : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  // Recorders live on the test's stack; the fixed count means that a Release never destroys one.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT SampleCB(double, const MediaSample* sample) override {
    ++sampleCalls;
    lastLength = sample->length;
    return 0;
  }
  HRESULT BufferCB(double, const uint8_t*, int32_t length) override {
    ++bufferCalls;
    lastLength = static_cast<size_t>(length);
    return 0;
  }
  int sampleCalls = 0;
  int bufferCalls = 0;
  size_t lastLength = 0;

 private:
  bool answers_;
};

// A grabber made ready to receive: it is connected as 16 kHz mono 16-bit first and paused after
// that. The constructor uses EXPECT because ASSERT returns from its function, which a constructor
// does not allow.
struct Grabber {
  Grabber() {
    CreateSampleGrabber(&grabber);
    MediaFormat pcm;
    pcm.channels = 1;
    pcm.sampleRate = 16000;
    pcm.bitsPerSample = 16;
    EXPECT_EQ(grabber->ReceiveConnection(pcm), S_OK);
    EXPECT_EQ(grabber->Pause(), S_OK);
  }
  // The bytes stay in `data` until the next Send, so a test can compare them with the grabber's
  // copy.
  HRESULT Send(size_t bytes) {
    data.assign(bytes, 7);
    MediaSample sample;
    sample.data = data.data();
    sample.length = data.size();
    return grabber->Receive(sample);
  }
  std::shared_ptr<SampleGrabber> grabber;
  std::vector<uint8_t> data;
};

TEST(SampleGrabber, CallsOnlyACallbackThatAnswersItsIdentifier) {
  Grabber g;
  Recorder refuses(false);
  EXPECT_EQ(g.grabber->SetCallback(&refuses, 0), E_NOINTERFACE);
  Recorder answers(true);
  // The second argument picks the method: 0 calls SampleCB, 1 calls BufferCB, and other values
  // such as 2 are refused.
  EXPECT_EQ(g.grabber->SetCallback(&answers, 2), E_INVALIDARG);
  ASSERT_EQ(g.grabber->SetCallback(&answers, 0), S_OK);
  EXPECT_EQ(g.Send(640), S_OK);
  EXPECT_EQ(answers.sampleCalls, 1);
  EXPECT_EQ(answers.lastLength, 640u);
  ASSERT_EQ(g.grabber->SetCallback(&answers, 1), S_OK);
  EXPECT_EQ(g.Send(320), S_OK);
  EXPECT_EQ(answers.bufferCalls, 1);
  EXPECT_EQ(answers.lastLength, 320u);
  ASSERT_EQ(g.grabber->SetCallback(nullptr, 0), S_OK);
  EXPECT_EQ(g.Send(640), S_OK);
  // Still one call of each kind: after the null callback the third buffer was accepted but
  // reported to nobody.
  EXPECT_EQ(answers.sampleCalls + answers.bufferCalls, 2);
  EXPECT_EQ(refuses.sampleCalls + refuses.bufferCalls, 0);
  // The library's callback answers it.
  auralis::CAudioSampleCallback library;
  EXPECT_EQ(g.grabber->SetCallback(&library, 0), S_OK);
}

TEST(SampleGrabber, KeepsTheLatestBufferWhenAsked) {
  Grabber g;
  int32_t size = 0;
  // The same error has two causes here: first keeping was never switched on, then it is on but no
  // buffer has come.
  EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);  // not asked
  ASSERT_EQ(g.grabber->SetBufferSamples(true), S_OK);
  EXPECT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);  // nothing yet
  g.Send(640);
  ASSERT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), S_OK);
  EXPECT_EQ(size, 640);
  // One byte short of the 640 held, which must be refused rather than filled in part.
  std::vector<uint8_t> copy(639);
  int32_t small = 639;
  EXPECT_EQ(g.grabber->GetCurrentBuffer(&small, copy.data()), E_OUTOFMEMORY);
  copy.resize(640);
  // `size` is read as well as written: it still holds the 640 of the query above and now states
  // the room in `copy`.
  ASSERT_EQ(g.grabber->GetCurrentBuffer(&size, copy.data()), S_OK);
  EXPECT_EQ(copy, g.data);
  // Past its reserve of one second the copy is cut, never written beyond.
  g.Send(40000);
  ASSERT_EQ(g.grabber->GetCurrentBuffer(&size, nullptr), S_OK);
  // One second at 16000 frames of 2 bytes is 32000 bytes, so 8000 of the 40000 sent are missing
  // from the copy.
  EXPECT_EQ(size, 32000);
}

TEST(SampleGrabber, AcceptsOnlyTheMediaTypeItWasGiven) {
  // Made without the Grabber fixture, which would have connected it before a media type could be
  // set.
  std::shared_ptr<SampleGrabber> grabber;
  ASSERT_EQ(CreateSampleGrabber(&grabber), S_OK);
  WmMediaType video;
  video.majortype = MajorType::Video;
  video.subtype = SubType::PCM;
  // The subtype matches what is offered later, so the refusal rests on the major type.
  ASSERT_EQ(grabber->SetMediaType(&video), S_OK);
  MediaFormat pcm;
  pcm.channels = 1;
  pcm.sampleRate = 16000;
  pcm.bitsPerSample = 16;
  EXPECT_EQ(grabber->ReceiveConnection(pcm), VFW_E_TYPE_NOT_ACCEPTED);
  WmMediaType audio;
  audio.majortype = MajorType::Audio;
  audio.subtype = SubType::PCM;
  ASSERT_EQ(grabber->SetMediaType(&audio), S_OK);
  EXPECT_EQ(grabber->ReceiveConnection(pcm), S_OK);
  // The type set above still says audio and PCM; the format tag alone now causes the refusal.
  pcm.formatTag = 3;  // floating point is no PCM of ours
  EXPECT_EQ(grabber->ReceiveConnection(pcm), VFW_E_TYPE_NOT_ACCEPTED);
}

}  // namespace
