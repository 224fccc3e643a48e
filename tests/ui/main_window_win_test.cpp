// The main window among the program's windows under Wine: its controls and menu, the menu
// commands that open the About and Settings windows, and the main loop's two messages.

#include <atomic>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/message_recorder_win.h"
#include "tests/ui/ui_test_fixture.h"
#include "ui/conn_bar.h"
#include "ui/site_address.h"

#include "build_settings.h"

namespace {

using window_harness::ColourText;

class MainWindowTest : public ProgramWindowsTest {};

// The details the status label and the connection bar are given: the bar its drawing objects, the
// label its text.
std::wstring Objects(HBRUSH fill, HBRUSH active, HPEN outline) {
  std::wostringstream text;
  text << L"fill " << fill << L", active " << active << L", outline " << outline;
  return text.str();
}

std::optional<std::wstring> BarDetail(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kConnBarSetColours) return std::nullopt;
  const auto* pair = reinterpret_cast<const ConnBarBrushes*>(wParam);
  return Objects(pair->fill, pair->active, reinterpret_cast<HPEN>(lParam));
}

std::optional<std::wstring> LabelDetail(UINT message, WPARAM, LPARAM lParam) {
  if (message != WM_SETTEXT) return std::nullopt;
  return std::wstring(reinterpret_cast<const wchar_t*>(lParam));
}

TEST_F(MainWindowTest, CaptionControlsAndMenuAreThoseOfTheLayout) {
  EXPECT_EQ(WindowText(main.handle), u"ロコミル取得ソフト（v" BUILD_VERSION u")");
  RECT outer{};
  GetWindowRect(main.handle, &outer);
  EXPECT_EQ(outer.right - outer.left, 400);
  EXPECT_EQ(outer.bottom - outer.top, 200);

  struct Expected {
    const char16_t* controlClass;
    WideString text;
    int y, width, height, anchor, id;
  } expected[] = {
      {u"Static", u"Status Message", 10, 360, 30, AnchorCentre, 0},
      {u"ConnBar", u"", -24, 120, 15, AnchorCentre, 0},
      {u"Static", u"取得したデータを" + SiteAddress() + u"でご覧になれます。", -26, 400, 20, AnchorEnd, 0},
      {u"Button", u"ブラウザで開く", -6, 160, 20, AnchorEnd, 101},
  };
  ASSERT_EQ(main.instances.size(), 4u);
  EXPECT_EQ(main.statusLabelIndex, 0);
  EXPECT_EQ(main.connBarIndex, 1);
  RECT client{};
  GetClientRect(main.handle, &client);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const ControlInstance& control = main.instances[i];
    wchar_t controlClass[32] = {};
    GetClassNameW(control.handle, controlClass, 32);
    EXPECT_EQ(_wcsicmp(controlClass, AsWide(expected[i].controlClass)), 0) << Narrow(FromWide(controlClass, wcslen(controlClass)));
    if (i != 1) {
      EXPECT_EQ(Narrow(WindowText(control.handle)), Narrow(expected[i].text));
    }
    EXPECT_EQ(control.y, expected[i].y);
    EXPECT_EQ(control.verticalAnchor, expected[i].anchor);
    EXPECT_EQ(GetDlgCtrlID(control.handle), expected[i].id);
    // Placed in the client area that is left once the menu is attached.
    const RECT placed = window_harness::PlacementInParent(control.handle);
    EXPECT_EQ(placed.left, client.right / 2 - expected[i].width / 2);
    const int anchorLine = expected[i].anchor == AnchorCentre ? client.bottom / 2 - expected[i].height / 2
                                                              : client.bottom - expected[i].height;
    EXPECT_EQ(placed.top, expected[i].y + anchorLine);
    EXPECT_EQ(placed.right - placed.left, expected[i].width);
    EXPECT_EQ(placed.bottom - placed.top, expected[i].height);
  }

  HMENU bar = GetMenu(main.handle);
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(GetMenuItemCount(bar), 1);
  wchar_t text[64] = {};
  GetMenuStringW(bar, 0, text, 64, MF_BYPOSITION);
  EXPECT_STREQ(text, L"ソフト");
  HMENU software = GetSubMenu(bar, 0);
  ASSERT_EQ(GetMenuItemCount(software), 4);
  const std::pair<UINT, const wchar_t*> items[] = {
      {1, L"本ソフトについて"}, {3, L"設定"}, {4, L"記録の履歴"}, {5, L"取得キーを変更…"}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(GetMenuItemID(software, i), items[i].first);
    GetMenuStringW(software, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, items[i].second);
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(MainWindowTest, SecondaryWindowsAreCreatedHiddenAndOwnedByTheMainWindow) {
  for (const Window* window : std::initializer_list<const Window*>{&about, &debugKey, &login, &setting, &history}) {
    SCOPED_TRACE(Narrow(window->className));
    ASSERT_NE(window->handle, nullptr);
    EXPECT_FALSE(IsWindowVisible(window->handle));
    EXPECT_EQ(window->owner, &main);
  }
  EXPECT_TRUE(Visible(main));
  EXPECT_EQ(main.owner, nullptr);
}

TEST_F(MainWindowTest, MenuCommandsDisableTheMainWindowUntilTheOpenedWindowCloses) {
  app.settings.launch_game = true;
  struct Case {
    const char* name;
    int command;
    Window* opened;
    std::size_t saves;  // closing the Settings window saves them
  } cases[] = {{"about", 1, &about, 0}, {"settings", 3, &setting, 1}, {"history", 4, &history, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    saves.clear();
    ASSERT_TRUE(PostAndWait(main, WM_COMMAND, c.command, [&] { return Visible(*c.opened); }));
    EXPECT_FALSE(Enabled(main));

    // The same command while it is open changes nothing.
    ASSERT_TRUE(PostAndWait(main, WM_COMMAND, c.command, [] { return true; }));
    window_harness::PumpFor(20);
    EXPECT_TRUE(Visible(*c.opened));
    EXPECT_FALSE(Enabled(main));

    ASSERT_TRUE(PostAndWait(*c.opened, WM_CLOSE, 0, [&] { return !Visible(*c.opened); }));
    EXPECT_TRUE(Enabled(main));
    EXPECT_TRUE(Visible(main));
    EXPECT_TRUE(IsWindow(c.opened->handle)) << "hidden, not destroyed";
    EXPECT_EQ(saves.size(), c.saves);
  }
  EXPECT_EQ(SendMessageW(setting.launchCheck, BM_GETCHECK, 0, 0), BST_CHECKED) << "refreshed when shown";
  EXPECT_EQ(window_harness::QuitCount(), 0);
}

TEST_F(MainWindowTest, ShowLoginHidesTheMainWindowAndShowsTheLoginWindowOnce) {
  account.LoginFailed(LoginFailureKeyRejected);
  main.PostAppMessage(MSG_SHOW_LOGIN);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(login); }));
  EXPECT_FALSE(Visible(main));
  EXPECT_FALSE(Enabled(main));
  EXPECT_EQ(Narrow(WindowText(login.failureLabel)), "FAIL: キーは間違っています。") << "refreshed when shown";

  // The loop posts it on every pass while there is no key: the login window stays as the user left it.
  SetWindowTextW(login.keyEdit, L"typed so far");
  account.LoginFailed(LoginFailureOther);
  for (int pass = 0; pass < 3; ++pass) main.PostAppMessage(MSG_SHOW_LOGIN);
  window_harness::PumpFor(30);
  EXPECT_TRUE(Visible(login));
  EXPECT_FALSE(Visible(main));
  EXPECT_EQ(Narrow(WindowText(login.keyEdit)), "typed so far");
  EXPECT_EQ(Narrow(WindowText(login.failureLabel)), "FAIL: キーは間違っています。") << "not shown again";
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

// What the player saw of the question "取得キーを変更…" asks, read from another thread while the
// main thread is inside the box's modal loop.
struct QuestionSeen {
  std::wstring caption;
  std::wstring text;      // the box's longest label
  std::wstring buttons;   // the ids of its visible buttons, "ok cancel yes no" in that order
  int ticksWhileOpen = 0;  // pass timer ticks dispatched while it was open
};

// Waits (bounded) for the program's message box on `thread`, reads it, lets `ticks` grow by a few
// while it stays open, then presses `button`.
QuestionSeen AnswerQuestion(DWORD thread, const std::atomic<int>& ticks, int button) {
  QuestionSeen seen;
  HWND box = nullptr;
  for (const ULONGLONG end = GetTickCount64() + 5000; box == nullptr && GetTickCount64() < end; Sleep(20)) {
    EnumThreadWindows(
        thread,
        [](HWND window, LPARAM found) -> BOOL {
          wchar_t name[16] = L"";
          GetClassNameW(window, name, 16);
          if (std::wstring(name) != L"#32770" || !IsWindowVisible(window)) return TRUE;
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&box));
  }
  if (box == nullptr) return seen;
  const auto textOf = [](HWND window) {
    wchar_t text[512] = L"";
    const int length = InternalGetWindowText(window, text, 512);
    return std::wstring(text, length > 0 ? static_cast<std::size_t>(length) : 0);
  };
  seen.caption = textOf(box);
  for (HWND child = GetWindow(box, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t name[16] = L"";
    GetClassNameW(child, name, 16);
    if (_wcsicmp(name, L"Static") == 0 && textOf(child).size() > seen.text.size()) seen.text = textOf(child);
  }
  const std::pair<int, const wchar_t*> kinds[] = {{IDOK, L"ok"}, {IDCANCEL, L"cancel"}, {IDYES, L"yes"}, {IDNO, L"no"}};
  for (const auto& [id, name] : kinds) {
    HWND control = GetDlgItem(box, id);
    if (control != nullptr && IsWindowVisible(control)) seen.buttons += (seen.buttons.empty() ? L"" : L" ") + std::wstring(name);
  }
  const int before = ticks.load();
  for (const ULONGLONG end = GetTickCount64() + 5000; ticks.load() < before + 5 && GetTickCount64() < end;) Sleep(10);
  seen.ticksWhileOpen = ticks.load() - before;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
  return seen;
}

// "取得キーを変更…" asks first, while the main loop's passes go on; いいえ changes nothing, はい gives the
// key up and brings the login window up with an empty key box and no failure text.
TEST_F(MainWindowTest, ChangeKeyAsksFirstAndOnYesGivesTheKeyUpForTheLoginWindow) {
  struct Case {
    const char* name;
    int button;
    bool givenUp;
  } cases[] = {{"いいえ", IDNO, false}, {"はい", IDYES, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account.SetKey(u"KEY-1");
    account.LoginFailed(LoginFailureKeyRejected);  // an earlier failure, long forgotten
    account.SetKey(u"KEY-1");
    account.LoginAccepted();
    SetWindowTextW(login.keyEdit, L"KEY-1");
    int changes = 0;
    main.changeKey = [&] {
      ++changes;
      account.LogOut();
    };
    // The pass timer as the main loop keeps it, counting the passes a modal loop runs.
    std::atomic<int> ticks = 0;
    main.passTimerTick = [&] { ++ticks; };
    SetTimer(main.handle, kPassTimer, 10, nullptr);

    QuestionSeen seen;
    std::atomic<bool> done = false;
    std::thread answerer([&] {
      seen = AnswerQuestion(GetWindowThreadProcessId(main.handle, nullptr), ticks, c.button);
      done = true;
    });
    PostMessageW(main.handle, WM_COMMAND, kMenuChangeKey, 0);
    // The box is answered inside the dispatch of the command, which returns once it has closed.
    window_harness::PumpUntil([&] { return done.load(); }, 10000);
    answerer.join();
    window_harness::PumpFor(30);
    KillTimer(main.handle, kPassTimer);
    main.passTimerTick = nullptr;
    ASSERT_FALSE(seen.caption.empty()) << "no question came up";

    EXPECT_EQ(seen.caption, L"ロコミル取得ソフト");
    EXPECT_EQ(seen.text, L"取得キーを変更しますか？\n未送信の記録は、元の取得キーでログインしたときに送信されます。");
    EXPECT_EQ(seen.buttons, L"yes no");
    EXPECT_GE(seen.ticksWhileOpen, 5) << "the passes stopped while the question was open";
    EXPECT_EQ(changes, c.givenUp ? 1 : 0);
    EXPECT_EQ(Visible(login), c.givenUp);
    EXPECT_EQ(Visible(main), !c.givenUp);
    EXPECT_EQ(Enabled(main), !c.givenUp);
    EXPECT_EQ(Narrow(WindowText(login.keyEdit)), c.givenUp ? "" : "KEY-1");
    EXPECT_EQ(Narrow(WindowText(login.failureLabel)), "") << "no failure to tell";
    EXPECT_EQ(account.HasKey(), !c.givenUp);
  }
  EXPECT_EQ(window_harness::QuitCount(), 0);
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(MainWindowTest, StatusChangedShowsTheTextAndPaintsTheBarInTheKindsColours) {
  HWND label = main.instances[static_cast<std::size_t>(main.statusLabelIndex)].handle;
  HWND bar = main.instances[static_cast<std::size_t>(main.connBarIndex)].handle;
  KillTimer(bar, 1);  // hold the highlight where it is
  struct Case {
    StatusKind kind;
    const char16_t* text;
  } cases[] = {
      {Neutral, u"ゲームプロセスを待機中"},
      {Acquiring, u"取得中 - 東京 → 神田"},
      {Failure, u"接続していません！再接続中・・・"},
  };
  const int centres[] = {7, 33, 60, 86, 112};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    app.statusLine.Set(c.kind, c.text);
    main.PostAppMessage(MSG_STATUS_CHANGED);
    ASSERT_TRUE(window_harness::PumpUntil([&] { return WindowText(label) == c.text; }))
        << Narrow(WindowText(label));
    UpdateWindow(main.handle);
    window_harness::PumpFor(20);

    const std::vector<COLORREF> row = window_harness::PixelRow(bar, 7);
    ASSERT_EQ(row.size(), 120u);
    int highlighted = 0;
    for (int cell = 0; cell < 5; ++cell) {
      const COLORREF colour = row[static_cast<std::size_t>(centres[cell])];
      if (colour == kBarActiveColors[c.kind]) {
        ++highlighted;
      } else {
        EXPECT_EQ(ColourText(colour), ColourText(kBarFillColors[c.kind])) << "cell " << cell;
      }
    }
    EXPECT_EQ(highlighted, 1) << "highlight " << ColourText(kBarActiveColors[c.kind]);
    EXPECT_EQ(ColourText(row[0]), ColourText(kBarOutlineColors[c.kind]));
    EXPECT_EQ(ColourText(row[119]), ColourText(kBarOutlineColors[c.kind]));
  }

  // A kind outside the three leaves the bar without drawing objects instead of reading past them.
  app.statusLine.Set(static_cast<StatusKind>(7), u"?");
  main.PostAppMessage(MSG_STATUS_CHANGED);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return WindowText(label) == u"?"; }));
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(MainWindowTest, StatusChangedHandsTheBarTheKindsObjectsBeforeTheLabelGetsTheText) {
  HWND label = main.instances[static_cast<std::size_t>(main.statusLabelIndex)].handle;
  HWND bar = main.instances[static_cast<std::size_t>(main.connBarIndex)].handle;
  MessageRecorder recorder;
  recorder.Watch(label, L"label", LabelDetail);
  recorder.Watch(bar, L"bar", BarDetail);

  app.statusLine.Set(Acquiring, u"取得中 - a");
  main.PostAppMessage(MSG_STATUS_CHANGED);
  app.statusLine.Set(Failure, u"FAIL: b");  // read when the message is handled, not when it is posted
  ASSERT_TRUE(window_harness::PumpUntil([&] { return recorder.Entries().size() >= 2; }));
  window_harness::PumpFor(20);

  const StatusDrawingObjects& objects = main.statusObjects;
  EXPECT_TRUE(recorder.Matches({
      {bar, kConnBarSetColours, Objects(objects.fill[Failure], objects.active[Failure], objects.outline[Failure])},
      {label, WM_SETTEXT, L"FAIL: b"},
  }));
}

TEST_F(MainWindowTest, TheBrowserButtonOpensTheWebSite) {
  HWND button = main.instances[3].handle;
  SendMessageW(button, BM_CLICK, 0, 0);
  window_harness::PumpFor(20);
  EXPECT_EQ(openedLinks, std::vector<WideString>{Utf8ToWide(build_settings::kServiceSiteUrl)});
}

TEST_F(MainWindowTest, UnknownCommandsAndFocusChangeNothing) {
  ASSERT_TRUE(PostAndWait(main, WM_COMMAND, 55, [] { return true; }));
  SendMessageW(main.handle, WM_SETFOCUS, 0, 0);
  app.latches.failure_alerted = true;
  SendMessageW(main.handle, WM_SETFOCUS, 0, 0);  // stops a flash that is running
  window_harness::PumpFor(20);
  EXPECT_TRUE(Enabled(main));
  EXPECT_TRUE(Visible(main));
  for (const Window* window : std::initializer_list<const Window*>{&about, &debugKey, &login, &setting, &history}) {
    EXPECT_FALSE(IsWindowVisible(window->handle)) << Narrow(window->className);
  }
  EXPECT_TRUE(openedLinks.empty());
}

TEST_F(MainWindowTest, ClosingTheMainWindowEndsTheProgram) {
  PostMessageW(main.handle, WM_CLOSE, 0, 0);
  EXPECT_TRUE(window_harness::PumpUntil([] { return window_harness::QuitCount() == 1; }));
  EXPECT_FALSE(IsWindow(main.handle));
}

}  // namespace
