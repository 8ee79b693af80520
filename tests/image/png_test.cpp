// Encoder lookup and PNG files written and read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "mediacore/image/image_export.h"
#include "mediacore/platform/files.h"
#include "mediacore/platform/text.h"
#include "support.h"

using namespace mediacore;
using namespace image_test;

namespace {

// The match is on the whole string and is case-sensitive: a different case, a missing last letter
// and a trailing space each fail. The test asks only for a non-negative index, so the encoder's
// place in the list is free to change.
TEST(FindEncoder, MatchesTheMimeTypeExactly) {
  struct Case {
    const char16_t* mime;
    bool found;
  };
  for (Case c : {Case{u"image/png", true}, Case{u"image/PNG", false}, Case{u"image/pn", false},
                 Case{u"image/png ", false}, Case{u"image/jpeg", false}, Case{u"", false}}) {
    ClassId id;
    int index = FindEncoder(c.mime, &id);
    EXPECT_EQ(index >= 0, c.found) << ToUtf8(c.mime);
    if (c.found) {
      EXPECT_NE(id, ClassId{});
    }
  }
  // A null MIME type counts as not found, and the id pointer is optional: with null the index
  // still comes back.
  EXPECT_EQ(FindEncoder(nullptr, nullptr), -1);
  EXPECT_GE(FindEncoder(u"image/png", nullptr), 0);
}

// The seed shifts only red, and the casts wrap modulo 256: x = 36 with seed 99 gives 351, stored
// as 95.
Bitmap Pattern(int32_t width, int32_t height, uint8_t seed) {
  Bitmap bitmap(width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      bitmap.SetPixel(x, y,
                      Colour{static_cast<uint8_t>(x * 7 + seed), static_cast<uint8_t>(y * 13),
                             static_cast<uint8_t>(x ^ y)});
    }
  }
  return bitmap;
}

TEST(SavePng, WritesEveryPixelAndOverwritesAnExistingFile) {
  std::u16string path = TempPath("png_test_roundtrip.png");
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // SavePng replaces it. The second seed then overwrites a real PNG.
  std::ofstream(ToUtf8(path)) << "an older, unrelated file that is longer than nothing";
  for (uint8_t seed : {0, 99}) {
    // A row of 37 pixels takes 111 bytes, not a multiple of four, so a mistake in row padding
    // would shift the colours.
    Bitmap bitmap = Pattern(37, 11, seed);
    ASSERT_EQ(SavePng(bitmap, path.c_str()), 1);
    Picture back = ReadPng(ToUtf8(path));
    Picture expected = FromBitmap(bitmap);
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 11);
    EXPECT_EQ(back.rgb, expected.rgb) << "seed " << int{seed};
  }
  DeleteFileAt(path.c_str());
}

TEST(SavePng, FailsWithoutLeavingAFileWhenThePathCannotBeWritten) {
  std::u16string dir = TempPath("png_test_no_such_dir");
  std::u16string inside = dir + u"/picture.png";
  Bitmap bitmap = Pattern(4, 4, 1);
  EXPECT_EQ(SavePng(bitmap, inside.c_str()), 0);
  EXPECT_FALSE(FileExists(inside.c_str()));
  EXPECT_EQ(SavePng(bitmap, u""), 0);
  EXPECT_EQ(SavePng(bitmap, nullptr), 0);
}

}  // namespace
