// The program's icon in the notification area under Wine: the main window adds it, its tooltip
// follows the status line, its click and menu bring the window back or quit, it comes back when the
// shell restarts, and a balloon tells of a new failure while the window is hidden.

#include <algorithm>
#include <tuple>

#include "tests/ui/ui_test_fixture.h"
#include "ui/tray_icon.h"

namespace {

// Runs on the program's windows as start-up builds them, with a notification area that records
// each call; the helpers drive status changes and read the recorded calls back.
class TrayIconTest : public ProgramWindowsTest {
 protected:
  // Fails unless the status change reaches the notification area with at least one call; an ASSERT
  // inside a helper ends only this helper, not the test body.
  void ShowStatus(StatusKind kind, const WideString& text) {
    app.statusLine.Set(kind, text);
    // Counted before posting, so the wait is for a call made by this change and not one already
    // recorded.
    const std::size_t before = notifyArea.calls.size();
    main.PostAppMessage(MSG_STATUS_CHANGED);
    ASSERT_TRUE(window_harness::PumpUntil([&] { return notifyArea.calls.size() > before; }));
    // Keeps pumping after the first new call, so later calls from the same change are recorded
    // before the caller looks.
    window_harness::PumpFor(10);
  }
  // Walks the calls newest first and returns the tip of the latest one that sets NIF_TIP; "(none)"
  // when none did, a text no test expects.
  std::wstring LastTip() const {
    for (auto it = notifyArea.calls.rbegin(); it != notifyArea.calls.rend(); ++it) {
      if (it->flags & NIF_TIP) return it->tip;
    }
    return L"(none)";
  }
  void Hide() {
    ShowWindow(main.handle, SW_HIDE);
    window_harness::PumpFor(10);
  }
};

TEST_F(TrayIconTest, TheMainWindowAddsItsIconWithTheStatusLineAsTooltip) {
  const std::vector<NotifyCall> added = notifyArea.Of(NIM_ADD);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].window, main.handle);
  EXPECT_EQ(added[0].callbackMessage, MSG_TRAY_ICON);
  // Masked to these three flags, so any other flag the add also sets does not fail the check.
  EXPECT_EQ(added[0].flags & (NIF_MESSAGE | NIF_ICON | NIF_TIP), UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
  EXPECT_EQ(added[0].tip, L"取得ソフトを初期化中");

  ShowStatus(Acquiring, u"取得中 - 中央線快速 1234T 東京 → 神田");
  EXPECT_EQ(LastTip(), L"取得中 - 中央線快速 1234T 東京 → 神田");
  // The change must name the icon id the add used; another id would address a different icon.
  EXPECT_EQ(notifyArea.Of(NIM_MODIFY).back().id, added[0].id);
}

TEST_F(TrayIconTest, ALongStatusIsCutToTheTooltipWithAnEllipsis) {
  const WideString longStatus(200, u'あ');
  ShowStatus(Failure, longStatus);
  const std::wstring tip = LastTip();
  // The tip buffer of NOTIFYICONDATAW holds 128 wide characters with its terminator, so 200
  // characters become 126 of the status plus the ellipsis, 127 in all.
  EXPECT_EQ(tip.size(), 127u);
  EXPECT_EQ(tip.back(), L'…');
  EXPECT_EQ(tip.substr(0, 126), std::wstring(126, L'あ'));
  // The boundary: exactly 127 characters come back unchanged, so the cut begins at 128.
  EXPECT_EQ(TrayIcon::TipText(WideString(127, u'x')), WideString(127, u'x')) << "one that fits stays whole";
}

TEST_F(TrayIconTest, AClickOrShowFromItsMenuBringsTheHiddenWindowBack) {
  // Two routes to one result: the icon's callback message with WM_LBUTTONUP in lParam, and the
  // menu's command; the casts give both tuples one type, which the braced list needs.
  for (const auto& [name, message, wParam, lParam] :
       {std::tuple{"click", MSG_TRAY_ICON, WPARAM(0), LPARAM(WM_LBUTTONUP)},
        std::tuple{"表示", UINT(WM_COMMAND), WPARAM(kTrayMenuShow), LPARAM(0)}}) {
    SCOPED_TRACE(name);
    // Hidden on each pass, so the second route does not start from the window the first one
    // showed.
    Hide();
    ASSERT_FALSE(Visible(main));
    PostMessageW(main.handle, message, wParam, lParam);
    EXPECT_TRUE(window_harness::PumpUntil([&] { return Visible(main); }));
    EXPECT_FALSE(IsIconic(main.handle));
  }
}

TEST_F(TrayIconTest, MinimisingHidesTheWindowFromTheTaskbarAndTheIconRestoresIt) {
  ShowWindow(main.handle, SW_MINIMIZE);
  EXPECT_TRUE(window_harness::PumpUntil([&] { return !Visible(main); }));
  PostMessageW(main.handle, MSG_TRAY_ICON, 0, WM_LBUTTONUP);
  EXPECT_TRUE(window_harness::PumpUntil([&] { return Visible(main) && !IsIconic(main.handle); }));
  // Placed again at the restored size, not at the minimised one.
  const RECT button = window_harness::PlacementInParent(main.instances[3].handle);
  EXPECT_GT(button.top, 0);
}

TEST_F(TrayIconTest, QuitFromItsMenuEndsTheProgramAsClosingDoesAndRemovesTheIcon) {
  PostMessageW(main.handle, WM_COMMAND, kTrayMenuQuit, 0);
  EXPECT_TRUE(window_harness::PumpUntil([] { return window_harness::QuitCount() == 1; }));
  EXPECT_FALSE(IsWindow(main.handle));
  const std::vector<NotifyCall> removed = notifyArea.Of(NIM_DELETE);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].window, main.handle);
  // The shell identifies an icon by window and id, so the removal must use the pair the add used.
  EXPECT_EQ(removed[0].id, notifyArea.Of(NIM_ADD)[0].id);
}

TEST_F(TrayIconTest, AShellThatWasNotUpGetsTheIconWhenItAnnouncesItselfOrAtTheNextStatus) {
  // As at sign-in: the first add failed.
  notifyArea.shellDown = true;
  main.trayIcon.AddAgain();
  ASSERT_FALSE(main.trayIcon.Shown());
  notifyArea.shellDown = false;
  // Cleared so that index 0 below is the first call made after the shell comes back.
  notifyArea.calls.clear();
  // The shell broadcasts the registered "TaskbarCreated" message when it starts; registering that
  // name gives the same id, so posting it acts as the announcement.
  PostMessageW(main.handle, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return !notifyArea.calls.empty(); }));
  EXPECT_EQ(notifyArea.calls[0].message, DWORD(NIM_ADD));
  EXPECT_TRUE(main.trayIcon.Shown());

  notifyArea.shellDown = true;
  main.trayIcon.AddAgain();
  notifyArea.shellDown = false;
  notifyArea.calls.clear();
  // No announcement this time: the status change itself must add the icon, with NIM_ADD rather
  // than NIM_MODIFY.
  ShowStatus(Acquiring, u"取得中 - x");
  ASSERT_FALSE(notifyArea.calls.empty());
  EXPECT_EQ(notifyArea.calls[0].message, DWORD(NIM_ADD)) << "added, with the new tooltip";
  EXPECT_EQ(notifyArea.calls[0].tip, L"取得中 - x");
}

TEST_F(TrayIconTest, ABalloonTellsOfEachNewFailureOnceAndOnlyWhileTheWindowIsHidden) {
  ShowStatus(Failure, u"FAIL: seen in the window");
  EXPECT_TRUE(notifyArea.Balloons().empty()) << "the window is visible";
  // Ends the failure seen in the window, so the failure after hiding counts as a new one.
  ShowStatus(Acquiring, u"取得中 - a");
  Hide();
  ShowStatus(Failure, u"オフライン: 1");
  ShowStatus(Failure, u"オフライン: 2");  // the same failure going on, reconnecting
  ShowStatus(Failure, u"オフライン: 3");
  // Only the first of the run gets a balloon; the two after it have other text but are the same
  // failure.
  EXPECT_EQ(notifyArea.Balloons(), std::vector<std::wstring>{L"オフライン: 1"});
  // A status that is not a failure ends the run, so the next failure gets its own balloon.
  ShowStatus(Acquiring, u"取得中 - b");
  ShowStatus(Failure, u"FAIL: another");
  EXPECT_EQ(notifyArea.Balloons(), (std::vector<std::wstring>{L"オフライン: 1", L"FAIL: another"}));
}

// The real shell of the Wine prefix takes the icon, and forgets it once removed.
TEST(TrayIconShell, TheShellTakesChangesAndRemovesTheIcon) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"TrayIconShellTest";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(L"TrayIconShellTest", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                              windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  {
    TrayIcon icon(SystemNotifyArea());
    ASSERT_TRUE(icon.Add(window, LoadIconW(nullptr, IDI_APPLICATION), u"取得ソフトを初期化中"));
    icon.SetTip(u"取得中");
    EXPECT_TRUE(icon.Shown()) << "a tooltip change the shell refused";
    icon.Remove();
    EXPECT_FALSE(icon.Shown());
  }
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = 1;
  // Asks the shell to modify this window's icon with id 1, which returns FALSE once the shell
  // holds no such icon.
  EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data)) << "the icon is still there";
  window_harness::DestroyAndUnregister(window, L"TrayIconShellTest");
}

}  // namespace
