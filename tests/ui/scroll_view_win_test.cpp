// The scroll view under Wine: the scroll range it measures for its text, the positions each scroll
// request leads to, and what it paints at the top and the bottom.

#include "tests/ui/move_to_dpi.h"
#include "tests/ui/ui_test_fixture.h"
#include "ui/scroll_view.h"

namespace {

using window_harness::ColourText;

constexpr COLORREF kPanel = RGB(219, 219, 219);

// A font whose lines are exactly `cellHeight` pixels apart (a positive height is the cell height).
HFONT CellFont(int cellHeight) {
  return CreateFontW(cellHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH, L"IPAGothic");
}

int LineHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT bounds{0, 0, 1000, 0};
  DrawTextW(dc, L"x", 1, &bounds, DT_CALCRECT | DT_WORDBREAK);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return bounds.bottom;
}

// `lines` short lines; the last one is a row of solid blocks, easy to find in the painting.
WideString Lines(int lines) {
  WideString text;
  for (int i = 1; i < lines; ++i) text += u"line " + Utf8ToWide(std::to_string(i)) + u"\r\n";
  return text + u"■■■■■■";
}

class ScrollviewTest : public HostedControlTest {
 protected:
  void TearDown() override {
    for (HFONT font : fonts) DeleteObject(font);
  }

  // A 360-wide view of the given text that measured it with `font` at a height of 180.
  HWND CreateView(const WideString& text, HFONT font, int y = 10) {
    const int index = host._CreateInstance(text, u"Scrollview", WS_VSCROLL, y, 360, 170, AnchorStart, 0);
    if (index < 0) return nullptr;
    ControlInstance& entry = host.instances[static_cast<std::size_t>(index)];
    SendMessageW(entry.handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // A real size change, so the view measures again with the font it now has.
    entry.height = 180;
    host._UpdateInstance(index);
    window_harness::PumpFor(20);
    return entry.handle;
  }

  HFONT Font(int cellHeight) {
    fonts.push_back(CellFont(cellHeight));
    return fonts.back();
  }

  static SCROLLINFO State(HWND view) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(view, SB_VERT, &info);
    return info;
  }

  static int Scroll(HWND view, int request) {
    SendMessageW(view, WM_VSCROLL, MAKEWPARAM(request, 0), 0);
    return State(view).nPos;
  }

  // The bottom-most row that holds dark text pixels in the left part of the view, or -1.
  static int LowestInkRow(HWND view) {
    int width = 0, height = 0;
    const std::vector<COLORREF> pixels = window_harness::ClientPixels(view, width, height);
    for (int y = height - 2; y > 0; --y) {
      for (int x = 2; x < 120 && x < width; ++x) {
        const COLORREF c = pixels[static_cast<std::size_t>(y * width + x)];
        if (GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100) return y;
      }
    }
    return -1;
  }

  // The right-most column with dark text pixels in rows [top, bottom), or -1 (row 0 is the frame).
  static int InkRightEdge(HWND view, int top, int bottom) {
    int width = 0, height = 0;
    const std::vector<COLORREF> pixels = window_harness::ClientPixels(view, width, height);
    int right = -1;
    for (int y = top; y < bottom && y < height - 1; ++y) {
      for (int x = 1; x < width - 1; ++x) {
        const COLORREF c = pixels[static_cast<std::size_t>(y * width + x)];
        if (GetRValue(c) < 100 && GetGValue(c) < 100 && GetBValue(c) < 100 && x > right) right = x;
      }
    }
    return right;
  }

  std::vector<HFONT> fonts;
};

TEST_F(ScrollviewTest, ATallTextScrollsByPagesLinesAndEndsWithinItsRange) {
  HFONT font = Font(14);
  ASSERT_EQ(LineHeight(font), 14) << "the case needs lines exactly 14 pixels apart";
  HWND view = CreateView(Lines(50), font);  // 50 lines of 14: 700 pixels of text
  ASSERT_NE(view, nullptr);

  const SCROLLINFO measured = State(view);
  EXPECT_EQ(measured.nMin, 0);
  EXPECT_EQ(measured.nMax, 699);
  EXPECT_EQ(measured.nPage, 180u);
  EXPECT_EQ(measured.nPos, 0);

  struct Step {
    const char* request;
    int code;
    int expected;
  } steps[] = {
      {"page down", SB_PAGEDOWN, 180},    {"page down", SB_PAGEDOWN, 360},  {"page down", SB_PAGEDOWN, 520},
      {"line down at the end", SB_LINEDOWN, 520}, {"page up", SB_PAGEUP, 340}, {"line up", SB_LINEUP, 335},
      {"line down", SB_LINEDOWN, 340},    {"thumb position", SB_THUMBPOSITION, 340},
      {"end scroll", SB_ENDSCROLL, 340},  {"top", SB_TOP, 0},               {"line up at the top", SB_LINEUP, 0},
      {"bottom", SB_BOTTOM, 520},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Scroll(view, step.code), step.expected) << step.request;
  }

  // Line up from 3 stops at the top instead of going to -2.
  SCROLLINFO position{};
  position.cbSize = sizeof position;
  position.fMask = SIF_POS;
  position.nPos = 3;
  SetScrollInfo(view, SB_VERT, &position, TRUE);
  ASSERT_EQ(State(view).nPos, 3);
  EXPECT_EQ(Scroll(view, SB_LINEUP), 0);
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(ScrollviewTest, AtAnotherDpiALineStepIsTheLayoutsFivePixelsScaled) {
  HFONT font = Font(14);
  HWND view = CreateView(Lines(50), font);
  ASSERT_NE(view, nullptr);
  struct Case {
    UINT dpi;
    int step;
  } cases[] = {{144, 8}, {192, 10}, {96, 5}};  // 7.5 rounds to 8
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dpi) + " DPI");
    MoveToDpi(host, c.dpi);
    ASSERT_EQ(Scroll(view, SB_TOP), 0);
    EXPECT_EQ(Scroll(view, SB_LINEDOWN), c.step);
    EXPECT_EQ(Scroll(view, SB_LINEDOWN), 2 * c.step);
    EXPECT_EQ(Scroll(view, SB_LINEUP), c.step);
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(ScrollviewTest, AShortTextCannotScroll) {
  HFONT font = Font(15);
  HWND view = CreateView(Lines(10), font);  // 150 pixels in a 180-pixel view
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(State(view).nMax, 149);
  for (int request : {SB_BOTTOM, SB_PAGEDOWN, SB_LINEDOWN}) {
    EXPECT_EQ(Scroll(view, request), 0) << "request " << request;
  }
}

TEST_F(ScrollviewTest, ThePanelScrollsAwayWithTheTextAndTheLastLineShowsAtTheEnd) {
  HFONT font = Font(14);
  HWND view = CreateView(Lines(50), font);
  ASSERT_NE(view, nullptr);
  RECT client{};
  GetClientRect(view, &client);
  const int blankX = client.right - 10;  // right of the short lines

  // At the top: the panel's black frame along the top edge, grey inside.
  EXPECT_EQ(ColourText(window_harness::Pixel(view, blankX, 0)), ColourText(RGB(0, 0, 0)));
  EXPECT_EQ(ColourText(window_harness::Pixel(view, blankX, 90)), ColourText(kPanel));
  EXPECT_EQ(ColourText(window_harness::Pixel(view, blankX, client.bottom - 1)), ColourText(RGB(0, 0, 0)));

  // At the end: the top edge has scrolled away, the bottom edge stays, the last line sits just
  // above it (700 - 520 = 180: the blocks fill rows 166 to 179).
  ASSERT_EQ(Scroll(view, SB_BOTTOM), 520);
  window_harness::PumpFor(20);
  EXPECT_EQ(ColourText(window_harness::Pixel(view, blankX, 0)), ColourText(kPanel));
  EXPECT_EQ(ColourText(window_harness::Pixel(view, blankX, client.bottom - 1)), ColourText(RGB(0, 0, 0)));
  const int lowest = LowestInkRow(view);
  EXPECT_GE(lowest, 166);
  EXPECT_LE(lowest, 178);
}

TEST_F(ScrollviewTest, TheLastFontGivenToAnyViewIsUsedByAllFromTheirNextPaint) {
  HFONT small = Font(14);
  HWND first = CreateView(u"MMMMMMMMMM", small);
  ASSERT_NE(first, nullptr);
  const int smallEdge = InkRightEdge(first, 1, 14);
  ASSERT_GT(smallEdge, 20) << "no text painted";

  HFONT large = Font(28);
  HWND second = CreateView(u"MMMMMMMMMM", large, 200);
  ASSERT_NE(second, nullptr);
  InvalidateRect(first, nullptr, TRUE);
  UpdateWindow(first);
  const int largeEdge = InkRightEdge(first, 1, 28);
  EXPECT_GT(largeEdge, smallEdge * 3 / 2) << "the first view still paints with its own font";
}

}  // namespace
