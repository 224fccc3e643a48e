// Drawing objects released with their scope or owner: a selection puts the DC's own object back,
// an owned object is deleted exactly once, by whoever holds it last.

#include "ui/gdi_scope.h"

#include <gtest/gtest.h>

namespace {

struct MemoryDc {
  HDC dc = CreateCompatibleDC(nullptr);
  ~MemoryDc() { DeleteDC(dc); }
};

bool Exists(HGDIOBJ object) { return GetObjectType(object) != 0; }

}  // namespace

TEST(GdiScope, ASelectionPutsTheDcsOwnObjectBackAtTheEndOfItsScope) {
  MemoryDc memory;
  ASSERT_NE(memory.dc, nullptr);
  const HGDIOBJ ownBrush = GetCurrentObject(memory.dc, OBJ_BRUSH);
  const GdiObject<HBRUSH> brush(CreateSolidBrush(RGB(1, 2, 3)));
  {
    const SelectedObject selected(memory.dc, brush);
    EXPECT_TRUE(selected.Selected());
    EXPECT_EQ(GetCurrentObject(memory.dc, OBJ_BRUSH), brush.Get());
    SelectObject(memory.dc, GetStockObject(BLACK_BRUSH));  // reselections inside the scope do not matter
  }
  EXPECT_EQ(GetCurrentObject(memory.dc, OBJ_BRUSH), ownBrush);

  const SelectedObject nothing(memory.dc, nullptr);
  EXPECT_FALSE(nothing.Selected());
  EXPECT_FALSE(nothing.Failed());
}

TEST(GdiScope, AnOwnedObjectIsDeletedOnceByItsLastOwner) {
  HBRUSH handle = nullptr;
  {
    GdiObject<HBRUSH> first(CreateSolidBrush(RGB(4, 5, 6)));
    handle = first;
    ASSERT_TRUE(Exists(handle));
    GdiObject<HBRUSH> second = std::move(first);
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_TRUE(Exists(handle));

    GdiObject<HBRUSH> third(CreateSolidBrush(RGB(7, 8, 9)));
    const HBRUSH replaced = third;
    third = std::move(second);  // the object it held goes now
    EXPECT_FALSE(Exists(replaced));
    EXPECT_EQ(third.Get(), handle);
    EXPECT_TRUE(Exists(handle));
  }
  EXPECT_FALSE(Exists(handle));
}
