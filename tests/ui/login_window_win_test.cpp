// The login window under Wine, brought up the way the main loop brings it up (0x8001 to the main
// window): the key it stores, the check box, the failure texts and their colour, and closing it.

#include "tests/ui/ui_test_fixture.h"
#include "ui/site_address.h"

namespace {

using window_harness::ColourText;

// Helpers for the login window, which is shown only through the main window's message, as the main
// loop does it.
class LoginWindowTest : public ProgramWindowsTest {
 protected:
  void ShowLogin() {
    // Showing the login window hides the main window; both are checked before the test goes on.
    main.PostAppMessage(MSG_SHOW_LOGIN);
    ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(login); }));
    ASSERT_FALSE(Visible(main));
  }

  // Controls are indexed in layout order: 3 is the key box, 6 the login button, 7 the account page
  // button.
  HWND Control(int index) const { return login.instances[static_cast<std::size_t>(index)].handle; }

  void Click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
    // The short pump lets the messages the click posts be handled before the test checks their
    // effect.
    window_harness::PumpFor(10);
  }
};

TEST_F(LoginWindowTest, ControlsAreThoseOfTheLayout) {
  EXPECT_EQ(WindowText(login.handle), u"ログイン");
  RECT outer{};
  GetWindowRect(login.handle, &outer);
  EXPECT_EQ(outer.right - outer.left, 500);
  EXPECT_EQ(outer.bottom - outer.top, 300);

  struct Expected {
    WideString text;
    // Only the bits listed here are checked; the control may carry others.
    LONG style;  // the bits below WS_CHILD | WS_VISIBLE
    int y, width, height, id;
  } expected[] = {
      {u"ログイン", SS_CENTER, 30, 180, 20, 0},
      {SiteDomain() + u"アカウントの取得キーをご入力ください", SS_CENTER, 50, 360, 40, 0},  // widened from 300
      {u"取得キー", SS_CENTER, 80, 60, 20, 0},
      {u"", 0x210044, 100, 360, 35, 0},
      {u"", SS_CENTER, 140, 350, 18, 102},
      {u"取得ソフトの起動の際、ゲームを起動する", 0x10003, 160, 260, 17, 104},  // widened from 170
      {u"ログイン", 0x10001, 187, 60, 20, 101},
      {u"アカウントページへ", 0x10001, 210, 120, 20, 103},
  };
  // Exactly eight controls, in the order of the table above.
  ASSERT_EQ(login.instances.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    HWND control = login.instances[i].handle;
    EXPECT_EQ(Narrow(WindowText(control)), Narrow(expected[i].text));
    // Masking with the expected bits checks that each of them is set, ignoring any extra style.
    EXPECT_EQ(GetWindowLongPtrW(control, GWL_STYLE) & expected[i].style, expected[i].style);
    EXPECT_EQ(GetDlgCtrlID(control), expected[i].id);
    const RECT placed = window_harness::PlacementInParent(control);
    EXPECT_EQ(placed.top, expected[i].y) << "anchored to the top";
    // Each control is centred: for a 360-wide control the left edge is login.width / 2 - 180.
    EXPECT_EQ(placed.left, login.width / 2 - expected[i].width / 2);
    EXPECT_EQ(placed.bottom - placed.top, expected[i].height);
  }
  // The window keeps direct handles to the key box, the failure label and the check box, which
  // must be the instances at 3, 4 and 5.
  EXPECT_EQ(login.keyEdit, login.instances[3].handle);
  EXPECT_EQ(login.failureLabel, login.instances[4].handle);
  EXPECT_EQ(login.launchCheck, login.instances[5].handle);
}

TEST_F(LoginWindowTest, TheFailureLabelNamesTheLastFailureWhenTheWindowIsShown) {
  struct Case {
    std::int32_t failure;
    const char* text;
  } cases[] = {
      {LoginFailureNone, ""},
      {LoginFailureKeyRejected, "FAIL: キーは間違っています。"},
      {LoginFailureOther, "FAIL: ソフトの実行でのエラーが発生されました。"},
      {LoginFailureNoKey, "FAIL: もう一度ログインして下さい。（NO_KEY）"},
      {9, ""},
  };
  // The failure is recorded before each showing because the label is filled when the window is
  // shown; kind 9, outside the known kinds, leaves it empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    account.LoginFailed(static_cast<LoginFailureKind>(c.failure));
    ShowLogin();
    EXPECT_EQ(Narrow(WindowText(login.failureLabel)), c.text);
    // Hiding it again makes the next ShowLogin wait for a fresh showing.
    ShowWindow(login.handle, SW_HIDE);
  }
}

TEST_F(LoginWindowTest, TheFailureTextIsPaintedInItsRed) {
  account.LoginFailed(LoginFailureKeyRejected);
  ShowLogin();
  UpdateWindow(login.handle);
  window_harness::PumpFor(30);

  int width = 0, height = 0;
  const std::vector<COLORREF> pixels = window_harness::ClientPixels(login.failureLabel, width, height);
  const auto red = std::count(pixels.begin(), pixels.end(), RGB(227, 16, 16));
  // A count above 20 shows the text itself was painted in that red, not a stray pixel.
  EXPECT_GT(red, 20) << "pixels of RGB(227,16,16) in the label";

  // The colour request itself: transparent text in the failure colour on the menu colour; other
  // labels get no brush, so they keep the platform's default colours.
  HDC dc = CreateCompatibleDC(nullptr);
  // Sending the colour request directly with a memory DC lets the test read back the text colour
  // and background mode the handler set on it.
  LRESULT brush = SendMessageW(login.handle, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                               reinterpret_cast<LPARAM>(login.failureLabel));
  EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), GetSysColorBrush(COLOR_MENU));
  EXPECT_EQ(GetTextColor(dc), RGB(227, 16, 16));
  EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
  brush = SendMessageW(login.handle, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(Control(0)));
  // Zero means the window left the label to default handling.
  EXPECT_EQ(brush, 0);
  DeleteDC(dc);
}

TEST_F(LoginWindowTest, LoginStoresTheKeySavesAndBringsTheMainWindowBack) {
  struct Case {
    const char* name;
    WideString typed;
    WideString keyBefore;
    WideString keyAfter;
  } cases[] = {
      {"empty box keeps the key", u"", u"", u""},
      {"empty box keeps an earlier key", u"", u"earlier", u"earlier"},
      {"a key", u"abc-123", u"", u"abc-123"},
      {"129 characters", WideString(129, u'k'), u"", WideString(129, u'k')},
      {"200 characters are cut to 129", WideString(129, u'a') + WideString(71, u'b'), u"", WideString(129, u'a')},
  };
  // Per case: the earlier key is set, saves are cleared, the window is shown, the text typed and
  // ログイン clicked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account.SetKey(c.keyBefore);
    saves.clear();
    ShowLogin();
    SetWindowTextW(login.keyEdit, AsWide(c.typed));
    // The box holds all typed characters, so the 200-character case reaches the handler whole: 129
    // 'a' plus 71 'b' are stored as the 129 'a'.
    ASSERT_EQ(WindowText(login.keyEdit).size(), c.typed.size());

    Click(login.instances[6].handle);  // ログイン
    ASSERT_TRUE(window_harness::PumpUntil([&] { return !Visible(login); }));
    // The length is compared on its own so that a cut at the wrong place is reported plainly.
    EXPECT_EQ(Utf8ToWide(account.key()).size(), c.keyAfter.size());
    EXPECT_TRUE(Utf8ToWide(account.key()) == c.keyAfter) << Narrow(Utf8ToWide(account.key()));
    // Each login click saves the program's data exactly once.
    EXPECT_EQ(saves, std::vector<DataHandler*>{&app});
    EXPECT_TRUE(Visible(main));
    EXPECT_TRUE(Enabled(main));
  }
  // Logging in never posts a quit.
  EXPECT_EQ(window_harness::QuitCount(), 0);
}

TEST_F(LoginWindowTest, AKeyEnteredWithALineEndOrSpacesWasStoredWithThem) {
  // A key typed with Enter or pasted with its line end used to be stored, and sent, with the CR LF.
  struct Case {
    const char* name;
    WideString typed;
    WideString keyAfter;
  } cases[] = {
      {"pasted with a line end", u"abc-123\r\n", u"abc-123"},
      {"Enter typed before and after", u"\r\nabc-123\r\n\r\n", u"abc-123"},
      {"spaces and tabs around", u" \t abc-123\t ", u"abc-123"},
      {"only white space keeps the key", u" \r\n\t", u"earlier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key starts as "earlier" so the white-space-only case shows the stored key kept.
    account.SetKey(u"earlier");
    ShowLogin();
    SetWindowTextW(login.keyEdit, AsWide(c.typed));
    Click(login.instances[6].handle);  // ログイン
    ASSERT_TRUE(window_harness::PumpUntil([&] { return !Visible(login); }));
    // Line ends, spaces and tabs are trimmed from both ends: "\r\nabc-123\r\n\r\n" is stored as
    // "abc-123".
    EXPECT_TRUE(Utf8ToWide(account.key()) == c.keyAfter) << Narrow(Utf8ToWide(account.key()));
  }
}

TEST_F(LoginWindowTest, TheCheckBoxStartsUncheckedAndSetsTheLaunchSettingOnEachClick) {
  app.settings.launch_game = true;  // as loaded from config.json
  ShowLogin();
  // The box is not set from the loaded setting, and leaving it alone keeps the setting true.
  EXPECT_EQ(SendMessageW(login.launchCheck, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "not set from the setting";
  EXPECT_TRUE(app.settings.launch_game) << "untouched, the setting stays";

  // Each click writes the box's new state into the setting: checked sets it true, unchecked false.
  Click(login.launchCheck);
  EXPECT_EQ(SendMessageW(login.launchCheck, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_TRUE(app.settings.launch_game);
  Click(login.launchCheck);
  EXPECT_FALSE(app.settings.launch_game);

  // Saved with the login click, and the box keeps its state for the next showing.
  Click(login.instances[6].handle);
  // The login click saves once, with the setting as the last click left it.
  ASSERT_EQ(saves.size(), 1u);
  ShowLogin();
  // Unchecked after the second click, and still so on the next showing; the next click checks it,
  // and a hide and show keep that state.
  EXPECT_EQ(SendMessageW(login.launchCheck, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  Click(login.launchCheck);
  ShowWindow(login.handle, SW_HIDE);
  ShowLogin();
  EXPECT_EQ(SendMessageW(login.launchCheck, BM_GETCHECK, 0, 0), BST_CHECKED);
}

TEST_F(LoginWindowTest, TheAccountPageButtonOpensTheSettingsPageOfTheSite) {
  ShowLogin();
  // openedLinks records the link instead of starting a browser; the login window stays up.
  Click(login.instances[7].handle);
  ASSERT_EQ(openedLinks.size(), 1u);
  EXPECT_EQ(Narrow(openedLinks[0]), Narrow(SiteAddress()) + "/user/settings");
  EXPECT_TRUE(Visible(login));
}

TEST_F(LoginWindowTest, ClosingTheLoginWindowEndsTheProgram) {
  ShowLogin();
  // Closing the login window posts one quit, leaves the window in place and saves nothing.
  PostMessageW(login.handle, WM_CLOSE, 0, 0);
  ASSERT_TRUE(window_harness::PumpUntil([] { return window_harness::QuitCount() == 1; }));
  EXPECT_TRUE(IsWindow(login.handle)) << "the quit message ends the loop; nothing is destroyed";
  EXPECT_TRUE(saves.empty());
}

// DomainOf keeps only the host: scheme, user part, port, path, query and fragment are dropped, and
// an address without a scheme works too.
TEST(SiteAddressTest, TheDomainIsTheHostOfTheAddress) {
  struct Case {
    const char16_t* address;
    const char16_t* domain;
  } cases[] = {
      {u"https://locomil.example", u"locomil.example"},
      {u"https://locomil.example/", u"locomil.example"},
      {u"https://www.locomil.example:8443/top?x=1", u"www.locomil.example"},
      {u"https://user@locomil.example#a", u"locomil.example"},
      {u"locomil.example/path", u"locomil.example"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(DomainOf(c.address)), Narrow(c.domain)) << Narrow(c.address);
  }
}

}  // namespace
