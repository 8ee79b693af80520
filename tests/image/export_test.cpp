// The exported picture file of a take.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "mediacore/image/image_export.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/text.h"
#include "support.h"

using namespace mediacore;
using namespace image_test;

namespace {

// The name ends up in both the test name and the picture's file name, so it must be unique and
// valid in each.
struct LibraryCase {
  const char* name;
  PlotColours colours;
};

class Export : public testing::TestWithParam<LibraryCase> {
 protected:
  void SetUp() override {
    // ctest runs every case as a process of its own, side by side: each needs
    // a file of its own.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test name reads like SecondExportOverwritesTheFile/Recognition. It is cut at the slash,
    // which in a path would mean a folder, and the case name is added back after an underscore.
    const std::string name = "export_test_" + test.substr(0, test.find('/')) + "_" +
                             GetParam().name + "_" + std::to_string(getpid()) + ".png";
    path_ = TempPath(name.c_str());
    CopyText(window_.imageFileName, path_.c_str());
  }
  void TearDown() override { DeleteFileAt(path_.c_str()); }
  std::u16string path_;
  PlayWindow window_;
};

TEST_P(Export, Is605By136AndHoldsOnlyTheLibrarysColours) {
  const PlotColours& colours = GetParam().colours;
  // At 16 kHz the voice fills samples 3201 to 15999, about 200 to 1000 ms, so the window from 100
  // to 1100 ms shows silence at both ends and voice for the pitch dots between.
  Take take = MakeTake(16000, 1200, [](uint32_t i, uint32_t rate) {
    return i > 3200 && i < 16000 ? Voiced(180, 15000)(i, rate) : int16_t{0};
  });
  window_.windowStartMs = 100;
  window_.windowEndMs = 1100;
  ASSERT_EQ(RenderWaveformImage(*take.session, window_, colours), 1);
  EXPECT_EQ(window_.imageReady, 0);  // the caller's to set
  Picture picture = ReadPng(ToUtf8(path_));
  EXPECT_EQ(picture.width, 605);
  EXPECT_EQ(picture.height, 136);
  // Equality requires each of the three colours to appear and rejects blended shades, such as
  // smoothed edges would give.
  std::set<Rgb> expected{{0, 0, 0}, ToRgb(colours.waveform), ToRgb(colours.pitch)};
  EXPECT_EQ(picture.Colours(), expected);
}

TEST_P(Export, SecondExportOverwritesTheFile) {
  Take loud = MakeTake(16000, 600, Voiced(220, 20000));
  Take silent = MakeTake(16000, 600, Silence);
  ASSERT_EQ(RenderWaveformImage(*loud.session, window_, GetParam().colours), 1);
  Picture first = ReadPng(ToUtf8(path_));
  ASSERT_EQ(RenderWaveformImage(*silent.session, window_, GetParam().colours), 1);
  Picture second = ReadPng(ToUtf8(path_));
  EXPECT_NE(first.rgb, second.rgb);
  // The window was left at its initial range, and the reference uses 0 to 0, which stands for the
  // whole take.
  EXPECT_EQ(second.rgb, Render(silent, 0, 0, GetParam().colours).picture.rgb);
}

TEST_P(Export, AFailedSaveIsNotReportedAsWritten) {
  Take take = MakeTake(16000, 300, Silence);
  // The test does not create this folder, so there is nowhere to save the picture.
  std::u16string unreachable = TempPath("export_test_missing_dir/picture.png");
  CopyText(window_.imageFileName, unreachable.c_str());
  EXPECT_EQ(RenderWaveformImage(*take.session, window_, GetParam().colours), 0);
  EXPECT_FALSE(FileExists(unreachable.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Libraries, Export,
                         testing::Values(LibraryCase{"Recognition", kRecognitionColours},
                                         LibraryCase{"Synthesis", kSynthesisColours}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
