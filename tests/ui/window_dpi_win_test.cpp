// The windows at another DPI: each window moved to a monitor of 144 or 192 DPI takes the rectangle
// the system suggests, the font of that DPI and the layout scaled to it, and moved back to 96 DPI
// every control is where it was, to the pixel.

#include "tests/ui/move_to_dpi.h"
#include "tests/ui/ui_test_fixture.h"

#include <commctrl.h>

namespace {

class WindowDpiTest : public ProgramWindowsTest {
 protected:
  std::vector<Window*> Windows() {
    return {&main, &login, &setting, &about, &debugKey, &history, &history.recordWindow};
  }

  static std::vector<RECT> Placements(const Window& window) {
    std::vector<RECT> placements;
    for (const ControlInstance& control : window.instances) {
      placements.push_back(window_harness::PlacementInParent(control.handle));
    }
    return placements;
  }

  // The two controls of our own draw with the font they were given and do not answer WM_GETFONT.
  static bool OwnControl(HWND control) {
    wchar_t className[32] = L"";
    GetClassNameW(control, className, 32);
    return wcscmp(className, L"ConnBar") == 0 || wcscmp(className, L"Scrollview") == 0;
  }

  static LONG FontHeight(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font.lfHeight;
  }

  static std::string RectText(const RECT& rect) {
    return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) +
           " x " + std::to_string(rect.bottom - rect.top);
  }
};

TEST_F(WindowDpiTest, AWindowMovedToAnotherDpiLaysItselfOutAgainAndBackToThePixel) {
  for (Window* window : Windows()) {
    SCOPED_TRACE(Narrow(window->className));
    ASSERT_EQ(window->dpi, 96u) << "the test prefix runs at 96 DPI";
    RECT outer96{};
    GetWindowRect(window->handle, &outer96);
    const std::vector<RECT> placed96 = Placements(*window);

    for (UINT dpi : {144u, 192u}) {
      SCOPED_TRACE(std::to_string(dpi) + " DPI");
      const RECT suggested = MoveToDpi(*window, dpi);
      window_harness::PumpFor(20);
      EXPECT_EQ(window->dpi, dpi);
      RECT outer{};
      GetWindowRect(window->handle, &outer);
      // The system keeps a window within the largest size a window can take on the screen (the test
      // display is smaller than a 192-DPI monitor would be).
      if (suggested.right - suggested.left <= GetSystemMetrics(SM_CXMAXTRACK)) {
        EXPECT_EQ(RectText(outer), RectText(suggested)) << "the suggested rectangle, as it is";
      }
      RECT client{};
      GetClientRect(window->handle, &client);
      for (std::size_t i = 0; i < window->instances.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i));
        const ControlInstance& entry = window->instances[i];
        if (!OwnControl(entry.handle)) {
          EXPECT_EQ(FontHeight(entry.handle), -ScaledForDpi(12, dpi)) << "its font";
        }
        const RECT placed = window_harness::PlacementInParent(entry.handle);
        // The layout's sizes and offsets at the DPI (12 pixels are 18 at 144 DPI and 24 at 192)...
        EXPECT_EQ(placed.right - placed.left, MulDiv(entry.width, static_cast<int>(dpi), 96));
        EXPECT_EQ(placed.bottom - placed.top, MulDiv(entry.height, static_cast<int>(dpi), 96));
        // ... at the scaled offset from the anchor's edge or centre, across and down.
        const int across = MulDiv(entry.x, static_cast<int>(dpi), 96);
        if (entry.horizontalAnchor == AnchorStart) {
          EXPECT_EQ(placed.left, across);
        } else if (entry.horizontalAnchor == AnchorEnd) {
          EXPECT_EQ(placed.right, client.right + across);
        } else {
          EXPECT_NEAR(placed.left + (placed.right - placed.left) / 2.0, client.right / 2.0 + across, 1.0);
        }
        const int offset = MulDiv(entry.y, static_cast<int>(dpi), 96);
        if (entry.verticalAnchor == AnchorStart) {
          EXPECT_EQ(placed.top, offset);
        } else if (entry.verticalAnchor == AnchorEnd) {
          EXPECT_EQ(placed.bottom, client.bottom + offset);
        } else {
          EXPECT_NEAR(placed.top + (placed.bottom - placed.top) / 2.0, client.bottom / 2.0 + offset, 1.0);
        }
      }
    }

    // Back on a monitor of 96 DPI: the window's own size and every control where it was.
    RECT back = SuggestedRectForDpi(*window, 96);
    back.right = back.left + (outer96.right - outer96.left);
    back.bottom = back.top + (outer96.bottom - outer96.top);
    SendMessageW(window->handle, WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&back));
    EXPECT_EQ(window->dpi, 96u);
    const std::vector<RECT> placedAgain = Placements(*window);
    ASSERT_EQ(placedAgain.size(), placed96.size());
    for (std::size_t i = 0; i < placed96.size(); ++i) {
      EXPECT_EQ(RectText(placedAgain[i]), RectText(placed96[i])) << "control " << i;
      if (!OwnControl(window->instances[i].handle)) {
        EXPECT_EQ(FontHeight(window->instances[i].handle), -12) << "control " << i;
      }
    }
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(WindowDpiTest, TheHistorysColumnsScaleWithTheWindow) {
  auto columnWidths = [&] {
    std::vector<int> widths;
    for (int i = 0; i < 5; ++i) {
      widths.push_back(static_cast<int>(SendMessageW(history.list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(i), 0)));
    }
    return widths;
  };
  const std::vector<int> at96 = columnWidths();
  EXPECT_EQ(at96, (std::vector<int>{110, 150, 110, 40, 230}));
  MoveToDpi(history, 144);
  EXPECT_EQ(columnWidths(), (std::vector<int>{165, 225, 165, 60, 345}));
  MoveToDpi(history, 96);
  EXPECT_EQ(columnWidths(), at96);
}

}  // namespace
