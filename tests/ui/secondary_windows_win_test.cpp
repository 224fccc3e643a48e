// The Settings, About and Debug-key windows under Wine, opened the way the main window opens them.

#include <algorithm>
#include <iterator>

#include "tests/ui/ui_test_fixture.h"
#include "ui/site_address.h"

namespace {

class SecondaryWindowsTest : public ProgramWindowsTest {
 protected:
  // Posts the menu command to the main window, the way a menu choice arrives, then pumps until the
  // target window is visible; an ASSERT inside a void helper only leaves this helper, so the
  // calling test keeps running after a failed open.
  void Open(int command, const Window& window) {
    ASSERT_TRUE(PostAndWait(main, WM_COMMAND, command, [&] { return Visible(window); }));
  }
  // Posts WM_CLOSE to the secondary window itself and waits until it is hidden; several tests
  // below check with IsWindow that the handle still exists afterwards.
  void Close(const Window& window) {
    ASSERT_TRUE(PostAndWait(window, WM_CLOSE, 0, [&] { return !Visible(window); }));
  }
  // Reads the box's own check state (BST_CHECKED or BST_UNCHECKED), so the tests compare what the
  // window shows, not only the settings behind it.
  static LRESULT Checked(HWND box) { return SendMessageW(box, BM_GETCHECK, 0, 0); }
  // BM_CLICK runs the button's handling synchronously; the short pump then lets any messages it
  // posted run before the caller reads the settings.
  static void Click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
    window_harness::PumpFor(10);
  }
};

TEST_F(SecondaryWindowsTest, SettingsShowTheCurrentSettingsEachTimeTheWindowOpens) {
  // Each case changes all three settings while the window is closed; a window that kept the boxes
  // from its previous showing would fail on the next case.
  struct Case {
    bool launch, alternative, record;
  } cases[] = {{true, false, true}, {false, true, false}, {false, false, false}, {true, true, true}};
  for (const Case& c : cases) {
    // The trace reads as three digits in field order, e.g. "101" for launch on, alternative off,
    // record on.
    SCOPED_TRACE(std::to_string(c.launch) + std::to_string(c.alternative) + std::to_string(c.record));
    app.settings.launch_game = c.launch;
    app.settings.isload_alternative = c.alternative;
    app.settings.record_game_data = c.record;
    // Command 3 is the one that makes the Settings window visible here; it is reopened for every
    // case.
    Open(3, setting);
    EXPECT_EQ(Checked(setting.launchCheck), c.launch ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(Checked(setting.alternativeCheck), c.alternative ? BST_CHECKED : BST_UNCHECKED);
    EXPECT_EQ(Checked(setting.recordCheck), c.record ? BST_CHECKED : BST_UNCHECKED);
    Close(setting);
  }
}

TEST_F(SecondaryWindowsTest, SettingsChangeAtTheClickAndAreSavedWhenTheWindowCloses) {
  Open(3, setting);
  Click(setting.alternativeCheck);
  EXPECT_TRUE(app.settings.isload_alternative);
  EXPECT_FALSE(app.settings.launch_game);
  // The click has already changed the setting in memory, yet nothing may be saved until the window
  // closes.
  EXPECT_TRUE(saves.empty()) << "saved on close only";
  Click(setting.launchCheck);
  // Two clicks bring launch_game back to false, so each click toggles the value rather than
  // setting it.
  Click(setting.launchCheck);
  EXPECT_FALSE(app.settings.launch_game);
  Click(setting.recordCheck);
  EXPECT_TRUE(app.settings.record_game_data);

  Close(setting);
  // Closing saves exactly once, and the fixture records which handler was saved.
  EXPECT_EQ(saves, std::vector<DataHandler*>{&app});
  // The alternative flag is recorded as it stood at the save, true after the click above.
  EXPECT_EQ(savedAlternative, std::vector<bool>{true});
  EXPECT_TRUE(Enabled(main));
  // Closing re-enables the main window but keeps the Settings window alive, so it can be reopened
  // with the same handle.
  EXPECT_TRUE(IsWindow(setting.handle));
}

TEST_F(SecondaryWindowsTest, SettingsControlsAreThoseOfTheLayout) {
  EXPECT_EQ(WindowText(setting.handle), u"設定");
  // Each control's text, the style bits it must carry, its top in the parent's client area, its
  // size and its control ID.
  struct Expected {
    const char16_t* text;
    LONG style;
    int y, width, height, id;
  } expected[] = {
      {u"設定", SS_CENTER, 30, 180, 20, 0},
      {u"起動の際、ゲームを起動する", 0x10003, 50, 190, 30, 101},  // widened from 170
      {u"取得に関する設定", SS_CENTER, 100, 180, 20, 0},
      {u"代替取得方法を使用（再起動が必要）", 0x10003, 120, 220, 30, 102},
      {u"その他の設定", SS_CENTER, 160, 180, 20, 0},
      {u"Windowsへのサインイン時に起動する", 0x10003, 180, 220, 30, 103},
      {u"ゲームデータを記録する（不具合の報告用）", 0x10003, 210, 270, 30, 104},  // widened from 220
      {u"", SS_CENTER, 250, 260, 20, 113},  // the failure text, empty until a failure
  };
  // The window must hold exactly these eight controls, in this order.
  ASSERT_EQ(setting.instances.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    HWND control = setting.instances[i].handle;
    EXPECT_EQ(Narrow(WindowText(control)), Narrow(expected[i].text));
    // Only the listed bits must be set; other style bits the control carries do not fail the
    // check.
    EXPECT_EQ(GetWindowLongPtrW(control, GWL_STYLE) & expected[i].style, expected[i].style);
    EXPECT_EQ(GetDlgCtrlID(control), expected[i].id);
    // The control's rectangle in its parent's client coordinates, so tops are compared with the
    // layout's y values.
    const RECT placed = window_harness::PlacementInParent(control);
    EXPECT_EQ(placed.top, expected[i].y);
    EXPECT_EQ(placed.right - placed.left, expected[i].width);
    EXPECT_EQ(placed.bottom - placed.top, expected[i].height);
  }
  // The named handles map to instances 1, 3, 5, 6 and 7; the headings at 0, 2 and 4 have no names.
  EXPECT_EQ(setting.launchCheck, setting.instances[1].handle);
  EXPECT_EQ(setting.alternativeCheck, setting.instances[3].handle);
  EXPECT_EQ(setting.startAtSignInCheck, setting.instances[5].handle);
  EXPECT_EQ(setting.recordCheck, setting.instances[6].handle);
  EXPECT_EQ(setting.signInFailureLabel, setting.instances[7].handle);
}

TEST_F(SecondaryWindowsTest, TheSignInBoxShowsTheSettingAndTurnsTheTaskOnAndOffAtTheClick) {
  app.settings.start_at_sign_in = true;
  Open(3, setting);
  EXPECT_EQ(Checked(setting.startAtSignInCheck), BST_CHECKED);
  Click(setting.startAtSignInCheck);
  EXPECT_FALSE(app.settings.start_at_sign_in);
  Click(setting.startAtSignInCheck);
  EXPECT_TRUE(app.settings.start_at_sign_in);
  // Each click sends one request carrying the box's new state, in order: off, then on.
  EXPECT_EQ(signInRequests, (std::vector<bool>{false, true}));
  EXPECT_EQ(WindowText(setting.signInFailureLabel), u"");
  Close(setting);
  EXPECT_EQ(saves.size(), 1u);
}

TEST_F(SecondaryWindowsTest, ARefusedRegistrationClearsTheBoxAndShowsWhyUntilTheWindowCloses) {
  // Makes the fixture refuse the next sign-in registration, so the click below fails.
  signInTaskRefused = true;
  Open(3, setting);
  Click(setting.startAtSignInCheck);
  // The click from an unchecked box asks for the task once, with true.
  EXPECT_EQ(signInRequests, std::vector<bool>{true});
  EXPECT_EQ(Checked(setting.startAtSignInCheck), BST_UNCHECKED);
  EXPECT_FALSE(app.settings.start_at_sign_in);
  // On refusal the box goes back to unchecked, the setting stays false and this text appears.
  EXPECT_EQ(Narrow(WindowText(setting.signInFailureLabel)), "自動起動を設定できませんでした。");
  EXPECT_TRUE(Visible(setting)) << "the window stays, so that the text is seen";

  // Painted in the failure colour, inside the window's width.
  window_harness::PumpFor(50);
  int width = 0, height = 0;
  const std::vector<COLORREF> pixels = window_harness::ClientPixels(setting.signInFailureLabel, width, height);
  // The exact colour the label must paint its text in; the search needs at least one pixel of this
  // value.
  const COLORREF red = RGB(227, 16, 16);
  EXPECT_NE(std::find(pixels.begin(), pixels.end(), red), pixels.end()) << "no text in the failure colour";
  RECT client{};
  GetClientRect(setting.handle, &client);
  // The label's bottom must lie inside the window's client area, so the text is not cut off.
  EXPECT_LE(window_harness::PlacementInParent(setting.signInFailureLabel).bottom, client.bottom);

  Close(setting);
  EXPECT_EQ(saves.size(), 1u) << "saved, with the setting false";
  EXPECT_FALSE(app.settings.start_at_sign_in);
  // Reset before reopening, so the reopened window shows no failure of its own.
  signInTaskRefused = false;
  Open(3, setting);
  EXPECT_EQ(WindowText(setting.signInFailureLabel), u"") << "the text goes with the window";
  EXPECT_EQ(Checked(setting.startAtSignInCheck), BST_UNCHECKED);
}

// The failure text used to stay after another box was changed, until the window was closed.
TEST_F(SecondaryWindowsTest, TheSignInFailureTextGoesWhenTheNextSettingIsChanged) {
  const struct {
    const char* name;
    // A pointer to member picks which box of the one SettingWindow the second click goes to.
    HWND SettingWindow::*box;
    bool stillRefused;  // for the sign-in box: its second try fails too, and says so again
  } cases[] = {{"launch", &SettingWindow::launchCheck, false},
               {"alternative", &SettingWindow::alternativeCheck, false},
               {"record", &SettingWindow::recordCheck, false},
               {"sign-in, now accepted", &SettingWindow::startAtSignInCheck, false},
               {"sign-in, refused again", &SettingWindow::startAtSignInCheck, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same state: setting off, window freshly opened, and one refused
    // click showing the failure text.
    app.settings.start_at_sign_in = false;
    signInTaskRefused = true;
    Open(3, setting);
    Click(setting.startAtSignInCheck);
    ASSERT_EQ(Narrow(WindowText(setting.signInFailureLabel)), "自動起動を設定できませんでした。");
    // Decides whether the second click, if it is on the sign-in box, is refused again.
    signInTaskRefused = c.stillRefused;
    Click(setting.*c.box);
    // Only a second refusal brings the text back; any other click must leave it empty.
    EXPECT_EQ(Narrow(WindowText(setting.signInFailureLabel)), c.stillRefused ? "自動起動を設定できませんでした。" : "");
    Close(setting);
  }
  // Leaves the fixture accepting registrations for any later test.
  signInTaskRefused = false;
}

TEST_F(SecondaryWindowsTest, AboutShowsTheDescriptionNoticesAndBothVersions) {
  EXPECT_EQ(WindowText(about.handle), u"本ソフトについて");
  ASSERT_EQ(about.instances.size(), 6u);
  auto text = [&](std::size_t i) { return Narrow(WindowText(about.instances[i].handle)); };
  EXPECT_EQ(text(0), "本ソフトについて");
  // The description carries SiteDomain(), so the expected text follows the build's address.
  EXPECT_EQ(text(1), "本ソフトは、ゲーム内の運行情報をロコミルのサーバーに送信するソフトです。\r\n送信した情報を" +
                         Narrow(SiteDomain()) + "でご覧になれます。");
  EXPECT_EQ(text(2), "Copyright");
  // BUILD_VERSION is pasted next to the string literals, so the version comes from the build and
  // is joined at compile time.
  EXPECT_EQ(text(5), "バージョン：v" BUILD_VERSION "\r\n対応するゲームのバージョン：1.0.1.654");
  EXPECT_EQ(text(4),
            "This product includes software developed by the OpenSSL Project for use in the OpenSSL Toolkit "
            "(https://www.openssl.org/).");

  const std::string notices = text(3);
  wchar_t viewClass[32] = {};
  GetClassNameW(about.instances[3].handle, viewClass, 32);
  EXPECT_STREQ(viewClass, L"Scrollview");
  // rfind with a start of 0 only matches at position 0, so this checks that the notices begin with
  // the JSON library's block.
  EXPECT_EQ(notices.rfind("json.hpp\nCopyright © 2013-2022 Niels Lohmann\n\nPermission is hereby granted", 0), 0u);
  EXPECT_NE(notices.find("\n\ncpp-httplib\nCopyright (c) 2017 yhirose\n\nPermission is hereby granted"),
            std::string::npos);
  const std::size_t disclaimer = notices.find("\n\nTHE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY");
  EXPECT_GT(disclaimer, notices.find("cpp-httplib")) << "once, at the end of the second block";
  EXPECT_TRUE(notices.ends_with("OTHER DEALINGS IN THE SOFTWARE.")) << notices.substr(notices.size() - 40);
  EXPECT_NE(GetWindowLongPtrW(about.instances[3].handle, GWL_STYLE) & WS_VSCROLL, 0);

  // Tops and heights in layout order: 20+20 ends at 40, 40+40 at 80 with a gap to 90, 110+180 at
  // 290 with a gap to 310, and 310+60 ends exactly at 370.
  const int tops[] = {20, 40, 90, 110, 310, 370};
  const int heights[] = {20, 40, 20, 180, 60, 40};
  for (std::size_t i = 0; i < 6; ++i) {
    const RECT placed = window_harness::PlacementInParent(about.instances[i].handle);
    EXPECT_EQ(placed.top, tops[i]) << i;
    EXPECT_EQ(placed.bottom - placed.top, heights[i]) << i;
    EXPECT_EQ(placed.right - placed.left, 360) << i;
  }
}

TEST_F(SecondaryWindowsTest, TheLicenceNoticesWereTwoCharactersLongerThanPublished) {
  // The JSON library's copyright line used to read "(c)" where its published notice has the sign ©.
  const std::string permission =
      "Permission is hereby granted, free of charge, to any person obtaining a copy of this software and associated "
      "documentation files (the \"Software\"), to deal in the Software without restriction, including without "
      "limitation the rights to use, copy, modify, merge, publish, distribute, sublicense, and/or sell copies of the "
      "Software, and to permit persons to whom the Software is furnished to do so, subject to the following "
      "conditions:";
  const std::string notice =
      "The above copyright notice and this permission notice shall be included in all copies or substantial portions "
      "of the Software.";
  const std::string disclaimer =
      "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED "
      "TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL "
      "THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF "
      "CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER "
      "DEALINGS IN THE SOFTWARE.";
  auto block = [&](const std::string& heading, const std::string& copyright) {
    return heading + "\n" + copyright + "\n\n" + permission + "\n\n" + notice + "\n\n";
  };
  const WideString notices = WindowText(about.instances[3].handle);
  // The length is counted in wide characters before narrowing, where © takes one unit.
  EXPECT_EQ(notices.size(), 1670u);
  EXPECT_EQ(Narrow(notices), block("json.hpp", "Copyright © 2013-2022 Niels Lohmann") +
                                 block("cpp-httplib", "Copyright (c) 2017 yhirose") + disclaimer);
}

TEST_F(SecondaryWindowsTest, AboutKeepsItsScrollPositionBetweenShowings) {
  Open(1, about);
  HWND view = about.instances[3].handle;
  // One page down on a 180-pixel view moves the position by one page, to 180.
  SendMessageW(view, WM_VSCROLL, SB_PAGEDOWN, 0);
  const int scrolled = GetScrollPos(view, SB_VERT);
  EXPECT_EQ(scrolled, 180) << "the notices are taller than the view";
  Close(about);
  EXPECT_TRUE(Enabled(main));
  Open(1, about);
  // The same view handle is read again; the window was hidden, not rebuilt, so its scroll position
  // stays.
  EXPECT_EQ(GetScrollPos(view, SB_VERT), scrolled);
}

TEST_F(SecondaryWindowsTest, TheDebugKeyFormTakesEighteenCharactersAndIsNeverShown) {
  EXPECT_EQ(WindowText(debugKey.handle), u"デバッグキー入力");
  ASSERT_EQ(debugKey.instances.size(), 5u);
  EXPECT_EQ(Narrow(WindowText(debugKey.instances[1].handle)),
            "本ソフトの安定性や操作を向上するため、デバッグキーを配布することがあります。\r\n\r\n"
            "デバッグキーがございましたらこちらへ入力して下さい。");
  EXPECT_EQ(debugKey.debugKeyEdit, debugKey.instances[3].handle);
  // The edit's text limit is 18 characters.
  EXPECT_EQ(SendMessageW(debugKey.debugKeyEdit, EM_GETLIMITTEXT, 0, 0), 18);
  // Types 25 digits cycling 0 to 9; the edit drops everything past its limit, leaving 18.
  for (int i = 0; i < 25; ++i) SendMessageW(debugKey.debugKeyEdit, WM_CHAR, L'0' + i % 10, 0);
  EXPECT_EQ(WindowText(debugKey.debugKeyEdit).size(), 18u);

  // "SET" reads the key and drops it; closing re-enables the main window. Nothing opens it.
  SendMessageW(debugKey.instances[4].handle, BM_CLICK, 0, 0);
  window_harness::PumpFor(10);
  EXPECT_FALSE(Visible(debugKey));
  // Disabled here first, so the wait below only succeeds if closing the form enables the main
  // window again.
  EnableWindow(main.handle, FALSE);
  PostMessageW(debugKey.handle, WM_CLOSE, 0, 0);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Enabled(main); }));
  EXPECT_TRUE(IsWindow(debugKey.handle));
  // Closing the form only hides it and posts no quit message to the loop.
  EXPECT_EQ(window_harness::QuitCount(), 0);
}

}  // namespace
