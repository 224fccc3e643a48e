// The status kinds' colours and the drawing objects the main window draws its bar with.

#include "ui/status_colours.h"

#include <gtest/gtest.h>

// One value per status kind, indexes 0 to 2, in the same kind order in all three arrays; the next
// test relies on that order.
TEST(StatusColours, AreThePlatformColourValuesOfEachKind) {
  EXPECT_EQ(kBarFillColors, (std::array<ColorRef, 3>{0xE8E8E8, 0xCBF6E7, 0xD6D6F1}));
  EXPECT_EQ(kBarOutlineColors, (std::array<ColorRef, 3>{0xAAAAAA, 0x67B59A, 0x8E8ED1}));
  EXPECT_EQ(kBarActiveColors, (std::array<ColorRef, 3>{0xBBBBBB, 0x1EEEA5, 0x5151F1}));
}

// Nine objects: a fill brush, an active brush and an outline pen for each of the three kinds.
TEST(StatusColours, EachKindHasItsNineObjects) {
  StatusDrawingObjects objects;
  for (std::size_t kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    LOGBRUSH brush{};
    // GetObjectW returns the number of bytes it wrote, so a full LOGBRUSH shows the handle is a
    // brush.
    ASSERT_EQ(GetObjectW(objects.fill[kind], sizeof brush, &brush), static_cast<int>(sizeof brush));
    EXPECT_EQ(brush.lbStyle, static_cast<UINT>(BS_SOLID));
    EXPECT_EQ(brush.lbColor, kBarFillColors[kind]);
    ASSERT_EQ(GetObjectW(objects.active[kind], sizeof brush, &brush), static_cast<int>(sizeof brush));
    EXPECT_EQ(brush.lbColor, kBarActiveColors[kind]);
    LOGPEN pen{};
    // The outline is a solid pen one pixel wide in the kind's outline colour.
    ASSERT_EQ(GetObjectW(objects.outline[kind], sizeof pen, &pen), static_cast<int>(sizeof pen));
    EXPECT_EQ(pen.lopnStyle, static_cast<UINT>(PS_SOLID));
    EXPECT_EQ(pen.lopnWidth.x, 1);
    EXPECT_EQ(pen.lopnColor, kBarOutlineColors[kind]);
  }
}
