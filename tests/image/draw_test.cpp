// The drawing primitives: which pixels a line, an ellipse and a fill touch.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "mediacore/platform/draw/surface.h"

using namespace mediacore;

namespace {

// Pen and brush get colours that differ from each other and from the black of a new bitmap, so
// outline, fill and untouched background can be told apart by exact colour.
constexpr Colour kInk{10, 20, 30};
constexpr Colour kFill{200, 100, 50};

using Points = std::set<std::pair<int32_t, int32_t>>;

// Scans the whole bitmap, so comparing the result for equality also catches stray pixels far from
// the shape. The set ignores order, which lets a case list its points in drawing order.
Points PixelsIn(const Bitmap& bitmap, Colour colour) {
  Points points;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      if (bitmap.PixelAt(x, y) == colour) points.insert({x, y});
    }
  }
  return points;
}

// The expected points hold for the 8 x 6 bitmap that the test below creates. The name becomes the
// test's suffix, so it must be unique and free of spaces.
struct LineCase {
  const char* name;
  int32_t x0, y0, x1, y1;
  Points expected;
};

class LineTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineTest, PaintsFromStartUpToButExcludingTheEnd) {
  const LineCase& c = GetParam();
  Bitmap bitmap(8, 6);
  Pen pen{kInk};
  DrawingSurface surface;
  surface.SelectBitmap(&bitmap);
  surface.SelectPen(&pen);
  surface.MoveTo(c.x0, c.y0);
  surface.LineTo(c.x1, c.y1);
  EXPECT_EQ(PixelsIn(bitmap, kInk), c.expected);
}

// Where a line falls halfway between two pixels, the larger coordinate is expected: in Shallow y
// is x / 2, so x = 1 gives 0.5 and row 1, x = 3 gives 1.5 and row 2. In FarAwayEndsCostNothing the
// ends lie 4,000,000,000 apart, more than int32_t holds, and stepping through all of that distance
// would be slow.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineTest,
    testing::Values(LineCase{"Horizontal", 1, 2, 5, 2, {{1, 2}, {2, 2}, {3, 2}, {4, 2}}},
                    LineCase{"HorizontalBackwards", 5, 2, 1, 2, {{5, 2}, {4, 2}, {3, 2}, {2, 2}}},
                    LineCase{"VerticalUp", 3, 5, 3, 1, {{3, 5}, {3, 4}, {3, 3}, {3, 2}}},
                    LineCase{"SinglePoint", 3, 3, 3, 3, {}},
                    LineCase{"OneStep", 3, 3, 3, 4, {{3, 3}}},
                    LineCase{"Diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}}},
                    LineCase{"Shallow", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}}},
                    LineCase{"Steep", 0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
                    LineCase{"ClippedAtEdges",
                             -3,
                             1,
                             10,
                             1,
                             {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}},
                    LineCase{"FarAwayEndsCostNothing",
                             -2000000000,
                             4,
                             2000000000,
                             4,
                             {{0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 4}}},
                    LineCase{"EntirelyOutside", 0, -5, 7, -5, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Surface, JoinedSegmentsPaintEachSharedPointOnceAndEndBeforeTheLastPoint) {
  Bitmap bitmap(6, 6);
  Pen pen{kInk};
  DrawingSurface surface;
  surface.SelectBitmap(&bitmap);
  surface.SelectPen(&pen);
  surface.MoveTo(0, 0);
  surface.LineTo(2, 0);
  // LineTo leaves the current position at its end, so this segment starts at (2, 0), the point the
  // first one left out, and itself leaves out (2, 2).
  surface.LineTo(2, 2);
  EXPECT_EQ(PixelsIn(bitmap, kInk), (Points{{0, 0}, {1, 0}, {2, 0}, {2, 1}}));
}

TEST(Surface, EllipseInFiveByFiveBoxIsARoundDotOutlinedByThePen) {
  Bitmap bitmap(9, 9);
  Pen pen{kInk};
  Brush brush{kFill};
  DrawingSurface surface;
  surface.SelectBitmap(&bitmap);
  surface.SelectPen(&pen);
  surface.SelectBrush(&brush);
  surface.Ellipse(Rect{2, 1, 7, 6});  // columns 2..6, rows 1..5
  Points rim = PixelsIn(bitmap, kInk), inside = PixelsIn(bitmap, kFill);
  Points interior;
  // The fill is the box less one pixel of outline on each side.
  for (int32_t y = 2; y <= 4; ++y) {
    for (int32_t x = 3; x <= 5; ++x) interior.insert({x, y});
  }
  EXPECT_EQ(inside, interior);
  EXPECT_EQ(rim.size(), 12u);  // the 5 x 5 square without its corners, less the interior
  for (auto [x, y] : rim) {
    EXPECT_TRUE(x >= 2 && x <= 6 && y >= 1 && y <= 5) << x << "," << y;
    EXPECT_FALSE((x == 2 || x == 6) && (y == 1 || y == 5)) << "corner " << x << "," << y;
  }
}

TEST(Surface, EllipseWithEmptyOrInvertedBoxDrawsNothing) {
  Bitmap bitmap(6, 6);
  DrawingSurface surface;
  surface.SelectBitmap(&bitmap);
  // In turn: zero width, zero height, and right and bottom smaller than left and top.
  for (Rect box : {Rect{2, 2, 2, 5}, Rect{2, 2, 5, 2}, Rect{5, 5, 1, 1}}) surface.Ellipse(box);
  EXPECT_EQ(PixelsIn(bitmap, kBlack).size(), 36u);
}

TEST(Surface, FillRectExcludesRightAndBottomAndClips) {
  Bitmap bitmap(4, 4);
  DrawingSurface surface;
  surface.SelectBitmap(&bitmap);
  // Clipping cuts columns -5 to 1 down to 0 to 1, and rows 2 to 99 down to 2 to 3.
  surface.FillRect(Rect{-5, 2, 2, 100}, Brush{kFill});
  EXPECT_EQ(PixelsIn(bitmap, kFill), (Points{{0, 2}, {1, 2}, {0, 3}, {1, 3}}));
}

TEST(Surface, SelectReturnsThePreviousObjectAndNullPenDrawsNoLine) {
  Bitmap bitmap(4, 4);
  Pen first{kInk}, second{kFill};
  DrawingSurface surface;
  EXPECT_EQ(surface.SelectBitmap(&bitmap), nullptr);
  // A new surface has no bitmap but does have a black pen. Selecting hands back the very pointer
  // selected before, so a pen has to outlive its selection.
  const Pen* stock = surface.SelectPen(&first);
  ASSERT_NE(stock, nullptr);
  EXPECT_EQ(stock->colour, kBlack);
  EXPECT_EQ(surface.SelectPen(&second), &first);
  EXPECT_EQ(surface.SelectPen(nullptr), &second);
  surface.MoveTo(0, 0);
  surface.LineTo(3, 0);
  EXPECT_TRUE(PixelsIn(bitmap, kInk).empty());
  EXPECT_TRUE(PixelsIn(bitmap, kFill).empty());
}

// There is nothing to compare here: the test passes if the calls return without a crash.
TEST(Surface, DrawingWithoutBitmapIsHarmless) {
  DrawingSurface surface;
  surface.MoveTo(0, 0);
  surface.LineTo(5, 5);
  surface.Ellipse(Rect{0, 0, 5, 5});
  surface.FillRect(Rect{0, 0, 5, 5}, Brush{kFill});
}

TEST(Bitmap, CreationRefusesSizesThatAreNotPositiveOrAbsurd) {
  struct Case {
    int32_t width, height;
    bool made;
  };
  // The last size has positive sides but 2^40 pixels, a product that does not fit in 32 bits.
  for (Case c : {Case{605, 136, true}, Case{1, 1, true}, Case{0, 10, false}, Case{10, -1, false},
                 Case{1 << 20, 1 << 20, false}}) {
    BitmapHandle bitmap = CreateCompatibleBitmap(c.width, c.height);
    EXPECT_EQ(bitmap != nullptr, c.made) << c.width << "x" << c.height;
    if (bitmap != nullptr) {
      EXPECT_EQ(bitmap->PixelAt(0, 0), kBlack);
    }
  }
}

}  // namespace
