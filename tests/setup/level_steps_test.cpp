// Level control positions and steps, for every scroll code, including the
// ones the window never sends.
#include <gtest/gtest.h>

#include "auralis/setup/setup_dialog.h"

namespace {

using namespace auralis::setup;

TEST(LevelPosition, RoundsAFifthOfThePercentAndShowsUnknownAsZero) {
  struct Case {
    int32_t level, position;
  };
  for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{33, 7}, Case{35, 7},
                       Case{37, 7}, Case{38, 8}, Case{90, 18}, Case{100, 20}}) {
    EXPECT_EQ(auralis::LevelPosition(c.level), c.position) << "level " << c.level;
  }
}

TEST(SteppedPosition, EveryScrollCodeClampedToTheRange) {
  struct Case {
    int32_t position, code, thumb, expected;
  };
  for (const Case c :
       {Case{10, kLineUp, 0, 9}, Case{0, kLineUp, 0, 0}, Case{10, kLineDown, 0, 11},
        Case{20, kLineDown, 0, 20}, Case{10, kPageUp, 0, 6}, Case{2, kPageUp, 0, 0},
        Case{18, kPageDown, 0, 20}, Case{10, kThumbTrack, 7, 7}, Case{10, kThumbTrack, 25, 20},
        Case{10, kThumbTrack, -3, 0}, Case{10, kTop, 0, 0}, Case{10, kBottom, 0, 20},
        Case{10, kThumbPosition, 3, 10}, Case{10, kEndScroll, 3, 10}, Case{10, 99, 3, 10}}) {
    EXPECT_EQ(auralis::SteppedPosition(c.position, c.code, c.thumb), c.expected)
        << "from " << c.position << " code " << c.code << " thumb " << c.thumb;
  }
}

}  // namespace
