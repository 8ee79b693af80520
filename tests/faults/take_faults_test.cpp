// The recognition library's take cycle on a full disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "auralis.h"
#include "full_disk.h"
#include "tests/take/take_fixture.h"

namespace take_test {
namespace {

using fault_test::FullDisk;

using TakeOnFullDisk = TakeTest;

TEST_F(TakeOnFullDisk, NoPictureOrResultIsReportedAndTheNextTakeWorks) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  FullDisk disk(Root() / "run");
  ASSERT_TRUE(Init());
  disk.Fill();
  RecordTake(2500);
  EXPECT_FALSE(ImageIsReady());
  EXPECT_FALSE(std::filesystem::exists(WorkingFile("asr_waveform.png")));
  EXPECT_FALSE(WaitForResult().arrived);

  disk.Free();
  RecordTake(2500);
  EXPECT_TRUE(ImageIsReady());
  EXPECT_TRUE(WaitForResult().arrived);
}

// The picture alone cannot be written (its name is taken by a folder): the
// take is recognised, the picture is not reported.
TEST_F(TakeOnFullDisk, APictureThatCouldNotBeWrittenIsNotReported) {
  ASSERT_FALSE(Word().wavPath.empty());
  UseDevices("name=mic wav=" + Word().wavPath + "\n");
  ASSERT_TRUE(Init());
  std::filesystem::create_directories(WorkingFile("asr_waveform.png"));
  RecordTake(2500);
  char16_t image[260] = {};
  EXPECT_EQ(asrGetWaveformImageFileName(image), 0);
  EXPECT_TRUE(WaitForResult().arrived);
  std::filesystem::remove(WorkingFile("asr_waveform.png"));
  RecordTake(2500);
  EXPECT_TRUE(ImageIsReady());
}

}  // namespace
}  // namespace take_test
