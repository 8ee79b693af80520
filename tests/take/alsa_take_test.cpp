// A whole take through the ALSA backend, with no sound server: the default
// PCM of a test configuration captures the spoken word from a file through
// ALSA's file plugin, and the take plays back into another file.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "auralis.h"
#include "auralis/api/state.h"
#include "mediacore/platform/text.h"
#include "take_fixture.h"
#include "tests/platform/alsa_test_device.h"

namespace take_test {
namespace {

using auralis::captureSession;
using auralis::playbackSession;
using auralis::playWindow;

// The word as the device gives it: raw 16-bit mono at 16 kHz.
std::vector<uint8_t> WordAt16k(const std::string& wavPath, const std::filesystem::path& raw) {
  if (!RunProgram({"sox", wavPath, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                   "-t", "raw", raw.string()}))
    return {};
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(TakeTest, SpokenWordIsRecordedRecognisedAndPlayedThroughAlsa) {
  UseDevices("");  // no virtual device, no sound server
  const std::vector<uint8_t> word = WordAt16k(Word().wavPath, Root() / "word.raw");
  ASSERT_FALSE(word.empty()) << "sox did not convert the word";
  test_support::AlsaTestDevice alsa(word);
  ASSERT_TRUE(Init());
  ASSERT_EQ(captureSession.deviceCount, 2);
  EXPECT_EQ(mediacore::ToUtf8(captureSession.deviceNames[0]), "Test device");
  EXPECT_EQ(captureSession.sampleRate, 16000u);

  const TakeRun run = RecordTake(3000, u"watermelon", 1.0);
  EXPECT_EQ(run.stopResult, 1);
  EXPECT_GT(run.endpointedAtMs, 0) << "the end of the utterance was never told";
  const Heard heard = WaitForResult();
  ASSERT_TRUE(heard.arrived);
  EXPECT_EQ(heard.text, "watermelon");
  EXPECT_EQ(heard.matched, 1);

  EXPECT_EQ(playbackSession.nullRenderer, nullptr);  // a real renderer, on ALSA
  ASSERT_TRUE(PlayToTheEnd());
  EXPECT_EQ(asrGetMediaPosition(), asrGetMediaDuration());
  const size_t bytesPerMs = playbackSession.sampleRate * playbackSession.channels * 2 / 1000;
  ASSERT_GT(bytesPerMs, 0u);
  const int32_t durationMs = asrGetMediaDuration();
  asrReset();  // the file plugin writes its last buffer when the device closes
  EXPECT_NEAR(static_cast<double>(alsa.Played().size() / bytesPerMs), durationMs, 25);
}

}  // namespace
}  // namespace take_test
