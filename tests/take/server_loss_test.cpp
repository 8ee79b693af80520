// The sound server dies under a take: playback of the take ends within a
// moment and the next play works on what is left; a take recording from the
// server ends as device loss, and the next take works on another device.
#include <gtest/gtest.h>

#include <thread>

#include "auralis.h"
#include "auralis/api/state.h"
#include "take_fixture.h"
#include "tests/session/own_sound_server.h"

namespace take_test {
namespace {

using auralis::playbackSession;

class ServerLossTest : public TakeTest {};

TEST_F(ServerLossTest, TakePlaybackEndsWhenTheServerDiesAndTheNextPlayWorks) {
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  test_support::OwnSoundServer server;
  ASSERT_TRUE(Init());
  ASSERT_EQ(RecordTake(3000).stopResult, 1);
  ASSERT_EQ(playbackSession.nullRenderer, nullptr) << "own PulseAudio daemon did not start";
  ASSERT_EQ(asrPlay(), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  server.Kill();
  EXPECT_TRUE(WaitFor([] { return asrGetMediaState() != mediacore::Running; }, 2000));
  EXPECT_EQ(asrGetMediaState(), mediacore::Stopped);
  EXPECT_TRUE(PlayToTheEnd());
}

TEST_F(ServerLossTest, ATakeWhoseServerDiesIsDeviceLossAndTheNextTakeWorks) {
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  test_support::OwnSoundServer server;
  ASSERT_TRUE(server.Pactl("load-module module-pipe-source source_name=dying file='" +
                           (Root() / "pipe").string() + "' format=s16le rate=16000 channels=1"));
  auralis::audioSettings.deviceIndex = 1;  // the server's source, behind the virtual device
  ASSERT_TRUE(Init());
  ASSERT_EQ(asrRecord(u"watermelon"), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  server.Kill();
  EXPECT_EQ(NextCaptureEvent(), 0x1F);  // device lost
  EXPECT_EQ(asrStop(), 1);
  EXPECT_TRUE(PlayToTheEnd());  // on the null renderer now

  // The rebuild after the take lists only the virtual device.
  EXPECT_EQ(auralis::captureSession.deviceCount, 1);
  ASSERT_EQ(RecordTake(3000).stopResult, 1);
  const Heard heard = WaitForResult();
  ASSERT_TRUE(heard.arrived);
  EXPECT_EQ(heard.text, "watermelon");
}

}  // namespace
}  // namespace take_test
