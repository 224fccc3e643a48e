// The Window base under Wine: control placement by anchors, re-placement on resize, the default
// message handling and the FATAL entries of its failures.

#include "core/error_text.h"
#include "tests/ui/ui_test_fixture.h"

namespace {

using window_harness::ColourText;
using window_harness::PlacementInParent;

// A bare Window whose handler marks nothing handled except a refused WM_CREATE, so every other
// message falls to the base class's default handling.
class TestWindow : public Window {
 public:
  explicit TestWindow(const char16_t* name = u"TestWindow") {
    className = name;
    title = u"test";
  }
  LRESULT HandleMessage(HWND, UINT message, WPARAM, LPARAM, bool& handled) override {
    if (message == WM_CREATE && refuseCreation) {
      handled = true;
      // Returning -1 from WM_CREATE makes window creation fail, which is how the creation failure
      // below is produced.
      return -1;
    }
    return 0;
  }
  // Read only at WM_CREATE, so it must be set before Init.
  bool refuseCreation = false;
};

class WindowFrameworkTest : public UiTest {
 protected:
  bool Create(TestWindow& window) {
    const bool created = window.Init(&app, instance);
    // Tracked even when Init fails: the class may already be registered, and unregistering it at
    // the end lets the next test register the same name.
    Track(window);
    return created;
  }

  // Gives the window a client area of exactly this size.
  static void ResizeClient(const Window& window, int clientWidth, int clientHeight) {
    // AdjustWindowRectEx grows the wanted client rectangle by the frame, caption and menu of the
    // window's style, giving the outer size to ask for.
    RECT outer{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(window.handle, GWL_STYLE)),
                       GetMenu(window.handle) != nullptr, 0);
    SetWindowPos(window.handle, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  TestWindow window;
};

TEST_F(WindowFrameworkTest, InitCreatesAHiddenFixedFrameWindowAndStoresTheClientSize) {
  window.width = 300;
  window.height = 250;
  ASSERT_TRUE(Create(window)) << testing::PrintToString(fatalNotices);

  ASSERT_NE(window.handle, nullptr);
  EXPECT_FALSE(IsWindowVisible(window.handle));
  const LONG_PTR style = GetWindowLongPtrW(window.handle, GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_VISIBLE), 0) << "fixed size, created hidden";
  RECT outer{}, client{};
  GetWindowRect(window.handle, &outer);
  GetClientRect(window.handle, &client);
  // The width and height given to Init are the outer size of the window.
  EXPECT_EQ(outer.right - outer.left, 300);
  EXPECT_EQ(outer.bottom - outer.top, 250);
  // After creation they hold the client size instead, smaller by the frame.
  EXPECT_EQ(window.width, client.right) << "after creation the width is the client area's";
  EXPECT_EQ(window.height, client.bottom);
  EXPECT_EQ(window.app, &app);
  EXPECT_EQ(window.instanceHandle, instance);
  EXPECT_NE(window.font, nullptr);
  LOGFONTW font{};
  GetObjectW(window.font, sizeof font, &font);
  // A negative lfHeight is the character height in pixels, here 12.
  EXPECT_EQ(font.lfHeight, -12);
  EXPECT_EQ(font.lfWeight, FW_NORMAL);
  EXPECT_STREQ(font.lfFaceName, L"Meiryo UI");
  wchar_t caption[16] = {};
  GetWindowTextW(window.handle, caption, 16);
  EXPECT_STREQ(caption, L"test");
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(WindowFrameworkTest, ControlsArePlacedByTheirAnchorsAndPlacedAgainOnEveryResize) {
  ASSERT_TRUE(Create(window));
  struct Control {
    const char* name;
    int y, width, height, anchor;
  } controls[] = {
      {"centred label", 10, 280, 30, AnchorCentre},
      {"bottom button", -6, 160, 20, AnchorEnd},
      {"centred bar", -24, 120, 15, AnchorCentre},
      {"top label", 30, 180, 20, AnchorStart},
  };
  for (const Control& control : controls) {
    // Each call must return the new entry's index, its position in controls; the anchor argument
    // is the vertical one, and across every control is centred.
    ASSERT_EQ(window._CreateInstance(u"x", u"STATIC", SS_CENTER, control.y, control.width, control.height,
                                     control.anchor, 0),
              &control - controls);
  }

  // Expected left and top of each control, worked out by hand for each client size.
  struct Layout {
    int clientWidth, clientHeight;
    // The values agree with half the client minus half the size, each halved by integer division,
    // plus the offset: at 301 x 200 the centred bar of 120 x 15 at -24 gets left 150 - 60 = 90 and
    // top 100 - 7 - 24 = 69. The bottom button ends at 200 - 6 = 194, so its top is 174.
    POINT expected[4];
  } layouts[] = {
      {384, 141, {{52, 65}, {112, 115}, {132, 39}, {102, 30}}},
      {301, 200, {{10, 95}, {70, 174}, {90, 69}, {60, 30}}},
      {384, 141, {{52, 65}, {112, 115}, {132, 39}, {102, 30}}},
  };
  // The first size comes back last, so placement after a resize must land where it did before,
  // with no drift.
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(std::to_string(layout.clientWidth) + " x " + std::to_string(layout.clientHeight));
    ResizeClient(window, layout.clientWidth, layout.clientHeight);
    window_harness::PumpFor(20);
    // The stored width and height follow the client area on every resize.
    ASSERT_EQ(window.width, layout.clientWidth);
    ASSERT_EQ(window.height, layout.clientHeight);
    for (std::size_t i = 0; i < 4; ++i) {
      const RECT placed = PlacementInParent(window.instances[i].handle);
      EXPECT_EQ(placed.left, layout.expected[i].x) << controls[i].name;
      EXPECT_EQ(placed.top, layout.expected[i].y) << controls[i].name;
      // Re-placement moves controls only; their sizes stay as created.
      EXPECT_EQ(placed.right - placed.left, controls[i].width) << controls[i].name;
      EXPECT_EQ(placed.bottom - placed.top, controls[i].height) << controls[i].name;
    }
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(WindowFrameworkTest, ControlsGetTheWindowFontTheirIdAndChildStyle) {
  ASSERT_TRUE(Create(window));
  const int index = window._CreateInstance(u"label", u"BUTTON", BS_AUTOCHECKBOX, 0, 50, 20, AnchorStart, 104);
  ASSERT_EQ(index, 0);
  HWND control = window.instances[0].handle;
  EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), window.font);
  EXPECT_EQ(GetDlgCtrlID(control), 104);
  EXPECT_EQ(GetParent(control), window.handle);
  const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
  EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
  // Button styles keep their type in the low four bits; the mask drops the other style bits.
  EXPECT_EQ(style & 0xF, BS_AUTOCHECKBOX);
  // The AnchorStart passed went to the vertical anchor; across, the control is centred with no
  // offset.
  EXPECT_EQ(window.instances[0].horizontalAnchor, AnchorCentre);
  EXPECT_EQ(window.instances[0].x, 0);
}

TEST_F(WindowFrameworkTest, FailuresAreFatalEntriesWithTheirTexts) {
  ASSERT_TRUE(Create(window));
  for (int i = 0; i < 4; ++i) window._CreateInstance(u"x", u"STATIC", 0, 0, 10, 10, AnchorStart, 0);
  ASSERT_EQ(window.instances.size(), 4u);

  // Each case must report exactly one FATAL entry with this text; a negative index is worded like
  // one past the end.
  struct Case {
    const char* what;
    std::function<void()> act;
    std::string expected;
  } cases[] = {
      {"index equal to the count", [&] { window._UpdateInstance(4); }, "_UpdateInstance, i: 4 >= instances"},
      {"negative index", [&] { window._UpdateInstance(-1); }, "_UpdateInstance, i: -1 >= instances"},
      {"entry without a control",
       [&] {
         // A default entry puts index 4 in range with no control behind it; popped again so the
         // count stays 4.
         window.instances.push_back(ControlInstance{});
         window._UpdateInstance(4);
         window.instances.pop_back();
       },
       "_UpdateInstance, i: 4, handler"},
      {"unknown control class",
       [&] { EXPECT_EQ(window._CreateInstance(u"x", u"NoSuchControlClass", 0, 0, 10, 10, 0, 0), -1); },
       "_CreateInstance: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so each case's entries are compared on their own.
    fatalNotices.clear();
    c.act();
    EXPECT_EQ(fatalNotices, std::vector<std::string>{c.expected});
  }
  EXPECT_EQ(window.instances.size(), 4u) << "a failed creation adds no entry";
  // The same entries reach error.log with the [FATAL] tag and a CRLF ending.
  EXPECT_NE(folder.ReadFile("error.log").find("[FATAL] _UpdateInstance, i: 4 >= instances\r\n"), std::string::npos)
      << folder.ReadFile("error.log");
}

TEST_F(WindowFrameworkTest, PostingToAWindowThatIsGoneIsFatalWithTheErrorText) {
  ASSERT_TRUE(Create(window));
  window.PostAppMessage(WM_APP + 7);
  EXPECT_TRUE(window_harness::PumpUntil([] { return true; }));
  EXPECT_TRUE(fatalNotices.empty());

  // Once destroyed the handle is invalid, and the failed post becomes a FATAL entry with the
  // system's error text.
  DestroyWindow(window.handle);
  window.PostAppMessage(WM_APP + 7);
  EXPECT_EQ(fatalNotices, std::vector<std::string>{"PostMessageW: " + ErrorText(ERROR_INVALID_WINDOW_HANDLE)});
}

TEST_F(WindowFrameworkTest, RegisteringTheSameWindowClassTwiceIsFatal) {
  ASSERT_TRUE(Create(window));
  // Same default class name as the fixture's window, so RegisterClassExW refuses and no window is
  // made.
  TestWindow second;
  EXPECT_FALSE(second.Init(&app, instance));
  EXPECT_EQ(fatalNotices, std::vector<std::string>{"Init RegisterClassExW: " + ErrorText(ERROR_CLASS_ALREADY_EXISTS)});
  EXPECT_EQ(second.handle, nullptr);
}

TEST_F(WindowFrameworkTest, AWindowThatCannotBeCreatedIsFatal) {
  window.refuseCreation = true;
  EXPECT_FALSE(Create(window));
  ASSERT_EQ(fatalNotices.size(), 1u);
  // rfind from position 0 tests for a prefix; the error value after it is not pinned.
  EXPECT_EQ(fatalNotices[0].rfind("Init CreateWindow: Error value: ", 0), 0u) << fatalNotices[0];
}

TEST_F(WindowFrameworkTest, CustomControlClassesAreRegisteredAgainWithoutAReport) {
  ASSERT_TRUE(Create(window));
  // Another class name, so this Init succeeds while meeting the custom control classes the first
  // one registered; no FATAL entry may come of that.
  TestWindow other(u"OtherTestWindow");
  ASSERT_TRUE(other.Init(&app, instance));
  Track(other);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  EXPECT_TRUE(GetClassInfoExW(instance, L"ConnBar", &info));
  EXPECT_TRUE(GetClassInfoExW(instance, L"Scrollview", &info));
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(WindowFrameworkTest, DestroyingAnyWindowPostsTheQuitMessage) {
  ASSERT_TRUE(Create(window));
  TestWindow other(u"OtherTestWindow");
  ASSERT_TRUE(other.Init(&app, instance));
  Track(other);
  // Not a main window: destroying it still posts the quit message, which the harness counts from
  // zero, reset when the fixture is built.
  DestroyWindow(other.handle);
  EXPECT_TRUE(window_harness::PumpUntil([] { return window_harness::QuitCount() == 1; }))
      << "quit messages: " << window_harness::QuitCount();
}

TEST_F(WindowFrameworkTest, LabelsArePaintedTransparentOnTheWindowBackground) {
  ASSERT_TRUE(Create(window));
  const int index = window._CreateInstance(u"", u"STATIC", SS_CENTER, 10, 100, 20, AnchorStart, 0);
  ShowWindow(window.handle, SW_SHOW);
  UpdateWindow(window.handle);
  window_harness::PumpFor(50);

  // Pixel (2, 2) lies above the label, which starts 10 down, so it shows the window's own
  // background.
  EXPECT_EQ(ColourText(window_harness::Pixel(window.handle, 2, 2)), ColourText(RGB(243, 243, 243)))
      << "the window's own background";
  // The label has no text, so the middle of its 100 x 20 area shows only its background.
  EXPECT_EQ(ColourText(window_harness::Pixel(window.instances[index].handle, 50, 10)), ColourText(RGB(243, 243, 243)))
      << "the label's background";

  // A memory DC keeps whatever mode the handler sets, so it can be read back without painting.
  HDC dc = CreateCompatibleDC(nullptr);
  const LRESULT brush = SendMessageW(window.handle, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(window.instances[index].handle));
  // Static controls paint their background with the returned brush, so returning the window's
  // brush makes labels match it.
  EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), window.backgroundBrush);
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  DeleteDC(dc);
}

}  // namespace
