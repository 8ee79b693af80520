// The synthesis library on a full disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "full_disk.h"
#include "mediacore/platform/text.h"
#include "tests/vocalis/library_fixture.h"
#include "vocalis.h"

namespace {

using fault_test::FullDisk;

using VoiceOnFullDisk = vocalis_test::LibraryTest;

std::filesystem::path PictureNamed(int32_t& ready) {
  char16_t image[260] = {};
  ready = ttsGetWaveformImageFileName(image);
  return mediacore::ToUtf8(image);
}

TEST_F(VoiceOnFullDisk, NoModelOrPictureIsReportedAndTheNextOneWorks) {
  FullDisk disk(Root() / "run");
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  disk.Fill();
  EXPECT_EQ(ttsRecord(u"hello"), 0);
  int32_t ready = -1;
  std::filesystem::path picture = PictureNamed(ready);
  EXPECT_EQ(ready, 0);
  EXPECT_FALSE(std::filesystem::exists(picture)) << picture;
  EXPECT_EQ(ttsPlay(), 0);

  disk.Free();
  ASSERT_EQ(ttsRecord(u"hello"), 1);
  picture = PictureNamed(ready);
  EXPECT_EQ(ready, 1);
  EXPECT_GT(std::filesystem::file_size(picture), 0u);
  EXPECT_GT(ttsGetMediaDuration(), 0);
}

// The picture alone cannot be written (its name is taken by a folder): the
// model is there, the picture is not reported.
TEST_F(VoiceOnFullDisk, APictureThatCouldNotBeWrittenIsNotReported) {
  ASSERT_EQ(ttsInit(DataFolder()), 1);
  int32_t ready = -1;
  const std::filesystem::path blocked = PictureNamed(ready);  // in this process's working folder
  ASSERT_EQ(blocked.filename(), "tts_waveform.png");
  std::filesystem::create_directories(blocked);
  ASSERT_EQ(ttsRecord(u"hello"), 1);
  EXPECT_EQ(PictureNamed(ready), blocked);
  EXPECT_EQ(ready, 0);
  EXPECT_GT(ttsGetMediaDuration(), 0);
  std::filesystem::remove(blocked);
  ASSERT_EQ(ttsRecord(u"hello"), 1);
  PictureNamed(ready);
  EXPECT_EQ(ready, 1);
}

}  // namespace
