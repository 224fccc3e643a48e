// The connection bar painted for real under Wine and read back pixel by pixel: where its cells land,
// which one is highlighted, and how the highlight walks and wraps.

#include "tests/ui/move_to_dpi.h"
#include "tests/ui/ui_test_fixture.h"
#include "ui/conn_bar.h"
#include "ui/status_colours.h"

namespace {

using window_harness::ColourText;

struct Colours {
  COLORREF fill, outline, active;
};

// Between the cells the bar paints nothing of its own: what shows there is its class background or
// the window's, depending on which was erased last.
constexpr COLORREF kAnyBackground = 0xFF000000;

bool Matches(COLORREF expected, COLORREF actual) {
  if (expected == kAnyBackground) return actual == GetSysColor(COLOR_BTNFACE) || actual == kWindowBackground;
  return expected == actual;
}

// What one row of the bar must look like: cells of side `side` starting at `lefts`, outlined, the
// highlighted one filled differently, nothing painted in the gaps.
std::vector<COLORREF> ExpectedRow(int width, const std::vector<int>& lefts, int side, int activeCell,
                                  const Colours& colours, bool edgeRow) {
  std::vector<COLORREF> row(static_cast<std::size_t>(width), kAnyBackground);
  for (std::size_t i = 0; i < lefts.size(); ++i) {
    for (int x = lefts[i]; x < lefts[i] + side; ++x) {
      const bool edge = edgeRow || x == lefts[i] || x == lefts[i] + side - 1;
      row[static_cast<std::size_t>(x)] =
          edge ? colours.outline : (static_cast<int>(i) == activeCell ? colours.active : colours.fill);
    }
  }
  return row;
}

// Lists the pixels that differ, with both colours; empty when the row matches.
std::string Differences(const std::vector<COLORREF>& expected, const std::vector<COLORREF>& actual) {
  if (expected.size() != actual.size()) {
    return "row width " + std::to_string(actual.size()) + ", expected " + std::to_string(expected.size());
  }
  std::string text;
  for (std::size_t x = 0; x < expected.size(); ++x) {
    if (!Matches(expected[x], actual[x])) {
      text += "\n  x=" + std::to_string(x) + ": " + ColourText(actual[x]) + ", expected " +
              (expected[x] == kAnyBackground ? std::string("background") : ColourText(expected[x]));
    }
  }
  return text;
}

class ConnBarTest : public HostedControlTest {
 protected:
  // A bar whose highlight only moves when the test sends the timer message.
  HWND CreateBar(int width, int height) {
    const int index = host._CreateInstance(u"", u"ConnBar", 0, 20, width, height, AnchorStart, 0);
    if (index < 0) return nullptr;
    HWND bar = host.instances[static_cast<std::size_t>(index)].handle;
    KillTimer(bar, 1);
    return bar;
  }

  void SetKind(HWND bar, int kind) {
    ConnBarBrushes brushes{objects.fill[kind], objects.active[kind]};
    SendMessageW(bar, kConnBarSetColours, reinterpret_cast<WPARAM>(&brushes),
                 reinterpret_cast<LPARAM>(objects.outline[kind].Get()));
    window_harness::PumpFor(30);
  }

  static Colours KindColours(int kind) {
    return {kBarFillColors[kind], kBarOutlineColors[kind], kBarActiveColors[kind]};
  }

  StatusDrawingObjects objects;  // the bar only refers to its owner's objects
};

TEST_F(ConnBarTest, CellsAreSpreadFromTheLeftEdgeToTheRightEdge) {
  struct Case {
    int width, height;
    std::vector<int> lefts;
  } cases[] = {
      {120, 15, {0, 26, 53, 79, 105}},  // five cells, real gap 11.25
      {60, 15, {0, 45}},                // two cells, gap 30
      {15, 15, {0}},                    // a single cell, no gap
      {10, 15, {}},                     // narrower than one cell: nothing to draw
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    HWND bar = CreateBar(c.width, c.height);
    ASSERT_NE(bar, nullptr);
    SetKind(bar, Neutral);
    const Colours colours = KindColours(Neutral);
    struct Row {
      int y;
      bool edge;
    } rows[] = {{0, true}, {c.height / 2, false}, {c.height - 1, true}};
    for (const Row& row : rows) {
      const std::vector<COLORREF> expected = ExpectedRow(c.width, c.lefts, c.height, 0, colours, row.edge);
      const std::vector<COLORREF> actual = window_harness::PixelRow(bar, row.y);
      EXPECT_EQ(Differences(expected, actual), "") << "row " << row.y;
    }
    DestroyWindow(bar);
    host.instances.pop_back();
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(ConnBarTest, AtEveryDpiTheBarHasTheFiveCellsOfItsLayout) {
  // Counted in real pixels, the nominal gap of height - 4 left the 120 x 15 bar four cells at 144
  // DPI (180 x 23).
  struct Case {
    UINT dpi;
    int width, height;
    std::vector<int> lefts;
  } cases[] = {
      {144, 180, 23, {0, 39, 79, 118, 157}},  // real gap 16.25
      {192, 240, 30, {0, 53, 105, 158, 210}},  // real gap 22.5
      {96, 120, 15, {0, 26, 53, 79, 105}},
  };
  HWND bar = CreateBar(120, 15);
  ASSERT_NE(bar, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " DPI");
    MoveToDpi(host, c.dpi);
    SetKind(bar, Neutral);
    RECT client{};
    GetClientRect(bar, &client);
    ASSERT_EQ(client.right, c.width);
    ASSERT_EQ(client.bottom, c.height);
    const std::vector<COLORREF> expected =
        ExpectedRow(c.width, c.lefts, c.height, 0, KindColours(Neutral), false);
    EXPECT_EQ(Differences(expected, window_harness::PixelRow(bar, c.height / 2)), "");
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(ConnBarTest, EachStatusKindPaintsItsOwnColours) {
  HWND bar = CreateBar(120, 15);
  ASSERT_NE(bar, nullptr);
  const std::vector<int> lefts = {0, 26, 53, 79, 105};
  for (int kind : {Failure, Acquiring, Neutral}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    SetKind(bar, kind);
    const std::vector<COLORREF> expected = ExpectedRow(120, lefts, 15, 0, KindColours(kind), false);
    const std::vector<COLORREF> actual = window_harness::PixelRow(bar, 7);
    EXPECT_EQ(Differences(expected, actual), "");
  }
}

TEST_F(ConnBarTest, TheHighlightMovesOneCellPerTickAndWrapsAfterTheLastCell) {
  HWND bar = CreateBar(120, 15);
  ASSERT_NE(bar, nullptr);
  SetKind(bar, Acquiring);
  const int centres[] = {7, 33, 60, 86, 112};
  const int expectedActive[] = {1, 2, 3, 4, 0, 1};
  for (int tick = 0; tick < 6; ++tick) {
    SCOPED_TRACE("after tick " + std::to_string(tick + 1));
    SendMessageW(bar, WM_TIMER, 1, 0);
    UpdateWindow(bar);
    KillTimer(bar, 1);  // the tick started the timer again
    const std::vector<COLORREF> row = window_harness::PixelRow(bar, 7);
    ASSERT_EQ(row.size(), 120u);
    for (int cell = 0; cell < 5; ++cell) {
      const COLORREF wanted = cell == expectedActive[tick] ? kBarActiveColors[Acquiring] : kBarFillColors[Acquiring];
      EXPECT_EQ(ColourText(row[static_cast<std::size_t>(centres[cell])]), ColourText(wanted)) << "cell " << cell;
    }
  }
}

TEST_F(ConnBarTest, WithoutDrawingObjectsNothingIsPainted) {
  HWND bar = CreateBar(120, 15);
  ASSERT_NE(bar, nullptr);
  UpdateWindow(bar);
  const std::vector<COLORREF> expected(120, kAnyBackground);
  EXPECT_EQ(Differences(expected, window_harness::PixelRow(bar, 7)), "");

  // A set with a missing brush draws nothing either.
  ConnBarBrushes partial{objects.fill[Failure], nullptr};
  SendMessageW(bar, kConnBarSetColours, reinterpret_cast<WPARAM>(&partial),
               reinterpret_cast<LPARAM>(objects.outline[Failure].Get()));
  UpdateWindow(bar);
  EXPECT_EQ(Differences(expected, window_harness::PixelRow(bar, 7)), "");
}

TEST_F(ConnBarTest, ItsOwnTimerMovesTheHighlightTwiceASecond) {
  const ULONGLONG start = GetTickCount64();
  const int index = host._CreateInstance(u"", u"ConnBar", 0, 20, 120, 15, AnchorStart, 0);
  ASSERT_GE(index, 0);
  HWND bar = host.instances[static_cast<std::size_t>(index)].handle;
  SetKind(bar, Failure);
  ASSERT_EQ(ColourText(window_harness::Pixel(bar, 7, 7)), ColourText(kBarActiveColors[Failure]));

  const bool moved = window_harness::PumpUntil(
      [&] { return window_harness::Pixel(bar, 33, 7) == kBarActiveColors[Failure]; }, 3000);
  const ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_TRUE(moved) << "the second cell never lit up";
  EXPECT_GE(elapsed, 450u) << "the step is 500 ms from the bar's creation";
  EXPECT_EQ(ColourText(window_harness::Pixel(bar, 7, 7)), ColourText(kBarFillColors[Failure]));
}

}  // namespace
