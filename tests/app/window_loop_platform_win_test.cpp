// The main loop's Windows platform against the program's real windows under Wine.

#include "app/window_loop_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "app/main_loop.h"
#include "tests/ui/ui_test_fixture.h"

namespace {

class WindowLoopPlatformTest : public ProgramWindowsTest {};

}  // namespace

TEST_F(WindowLoopPlatformTest, TheLoopSeesTheLoginWindowUpOnlyOnceShowLoginHasHadItsWholeEffect) {
  WindowLoopPlatform platform(main, shell);
  EXPECT_FALSE(platform.LoginWindowIsUp()) << "the main window is showing";
  main.PostAppMessage(MSG_SHOW_LOGIN);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(login); }));
  EXPECT_TRUE(platform.LoginWindowIsUp());

  // Each way the message's effect can be undone brings the post back.
  const struct {
    const char* undone;
    void (*undo)(MainWindow&, LoginWindow&);
  } cases[] = {
      {"main window enabled", [](MainWindow& m, LoginWindow&) { EnableWindow(m.handle, TRUE); }},
      {"main window shown", [](MainWindow& m, LoginWindow&) { ShowWindow(m.handle, SW_SHOWNA); }},
      {"login window hidden", [](MainWindow&, LoginWindow& l) { ShowWindow(l.handle, SW_HIDE); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.undone);
    c.undo(main, login);
    EXPECT_FALSE(platform.LoginWindowIsUp());
    main.PostAppMessage(MSG_SHOW_LOGIN);
    ASSERT_TRUE(window_harness::PumpUntil([&] { return platform.LoginWindowIsUp(); }));
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

namespace {

// The program's pieces reduced to a count of passes: a key is held and accepted, there is no game.
struct CountingServices : LoopServices {
  void StartLogin() override {}
  bool Pump() override {
    ++depth;
    deepest = std::max(deepest, depth);
    ++passes;
    if (onPass) onPass();
    --depth;
    return true;
  }
  bool HoldsGame() override { return false; }
  bool ReadGameExitCode(std::uint32_t&) override { return false; }
  bool Attach() override {
    ++gameChecks;
    return false;
  }
  bool Poll() override { return true; }
  WideString TrackerStatusText() override { return u""; }
  WideString TrackerErrorText() override { return u""; }
  bool ServiceUnreachable() override { return false; }
  int RecordsWaiting() override { return 0; }

  std::function<void()> onPass;
  int passes = 0, gameChecks = 0, depth = 0, deepest = 0;
};

DWORD GuiFlags() {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetCurrentThreadId(), &info) ? info.flags : 0;
}

constexpr wchar_t kBoxTitle[] = L"modal loop test";

HWND TheBox() { return FindWindowW(L"#32770", kBoxTitle); }

// Ends whatever modal loop is left open, from another thread, once `deadline` has passed: a loop
// that ran no pass would otherwise never be ended by one, and the test would hang instead of
// failing.
class Rescue {
 public:
  Rescue(HWND main, std::chrono::milliseconds deadline)
      : thread([this, main, deadline] {
          std::unique_lock<std::mutex> lock(mutex);
          if (released.wait_for(lock, deadline, [this] { return done; })) return;
          while (!released.wait_for(lock, std::chrono::milliseconds(100), [this] { return done; })) {
            PostMessageW(main, WM_KEYDOWN, VK_ESCAPE, 0);
            if (HWND box = TheBox()) PostMessageW(box, WM_COMMAND, IDOK, 0);
          }
        }) {}
  ~Rescue() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
    }
    released.notify_all();
    thread.join();
  }

 private:
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  std::thread thread;
};

// A message handler that shows a message box, as the FATAL entry's does.
void CALLBACK ShowBox(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  MessageBoxW(nullptr, L"held open by the test", kBoxTitle, MB_OK);
}

}  // namespace

// Regression: while a menu was open, a message box was up or a window was moved by its frame, the
// system's own message loop held the thread and no pass ran (9 s without a game read in a whole
// run). Each modal loop here is entered by a message the loop's dispatch hands on, as the user's
// click would be; it is ended from a pass once two game checks' worth of passes have run in it.
TEST_F(WindowLoopPlatformTest, PassesGoOnWhileAModalLoopHoldsTheThread) {
  const struct Case {
    const char* loop;
    std::function<void(MainWindow&)> enter;
    std::function<bool()> held;  // the modal loop is running
    std::function<void(MainWindow&)> end;
  } cases[] = {
      {"the notification-area icon's menu",
       [](MainWindow& m) { PostMessageW(m.handle, MSG_TRAY_ICON, 0, WM_RBUTTONUP); },
       [] { return (GuiFlags() & GUI_INMENUMODE) != 0; }, [](MainWindow&) { EndMenu(); }},
      {"the menu bar's menu, opened from the keyboard",
       [](MainWindow& m) { PostMessageW(m.handle, WM_SYSCOMMAND, SC_KEYMENU, 0); },
       [] { return (GuiFlags() & GUI_INMENUMODE) != 0; }, [](MainWindow&) { EndMenu(); }},
      {"a message box", [](MainWindow&) { SetTimer(nullptr, 0, 0, ShowBox); },
       [] { return TheBox() != nullptr && IsWindowVisible(TheBox()); },
       [](MainWindow&) { PostMessageW(TheBox(), WM_COMMAND, IDOK, 0); }},
      {"the main window moved by its frame", [](MainWindow& m) { PostMessageW(m.handle, WM_SYSCOMMAND, SC_MOVE, 0); },
       [] { return (GuiFlags() & GUI_INMOVESIZE) != 0; },
       [](MainWindow& m) { PostMessageW(m.handle, WM_KEYDOWN, VK_ESCAPE, 0); }},
  };
  constexpr int kPassesHeld = 2 * (MainLoop::kPassesBetweenGameChecks + 1);
  Account account;
  account.SetKey(u"abc");
  account.LoginAccepted();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    CountingServices services;
    WindowLoopPlatform platform(main, shell);
    MainLoop loop(app, account, services, platform);
    main.passTimerTick = [&loop] { loop.RunPassInModalLoop(); };
    loop.Start();
    ASSERT_TRUE(loop.RunPass());

    int passesHeld = 0;
    bool ended = false;
    ULONGLONG firstHeld = 0, lastHeld = 0;
    services.onPass = [&] {
      if (ended || !c.held()) return;
      lastHeld = GetTickCount64();
      if (firstHeld == 0) firstHeld = lastHeld;
      if (++passesHeld == kPassesHeld) {
        ended = true;
        c.end(main);
      }
    };
    const int checksBefore = services.gameChecks;
    c.enter(main);
    {
      const auto rescued = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      const Rescue rescue(main.handle, std::chrono::seconds(20));
      // The loop's passes, as Run makes them, until the modal loop has been ended and left.
      while (!((ended || std::chrono::steady_clock::now() > rescued) && !c.held())) ASSERT_TRUE(loop.RunPass());
    }
    main.passTimerTick = nullptr;
    std::printf("[ held     ] %s: %d passes in %llu ms\n", c.loop, passesHeld, lastHeld - firstHeld);
    EXPECT_EQ(passesHeld, kPassesHeld) << "passes while the modal loop held the thread";
    EXPECT_GE(services.gameChecks - checksBefore, 2);
    EXPECT_EQ(services.deepest, 1) << "a pass ran inside another";
    KillTimer(main.handle, kPassTimer);
  }
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

// A pass that shows a message box (a FATAL entry's, here one of the test's) must not start another
// pass while its box is up, though the box's loop hands the timer's ticks on; afterwards the ticks
// run passes again.
TEST_F(WindowLoopPlatformTest, APassThatShowsAMessageBoxStartsNoPassInsideIt) {
  Account account;
  account.SetKey(u"abc");
  account.LoginAccepted();
  CountingServices services;
  WindowLoopPlatform platform(main, shell);
  MainLoop loop(app, account, services, platform);
  int ticks = 0;
  std::atomic<int> ticksInTheBox{0};
  bool inTheBox = false;
  main.passTimerTick = [&] {
    ++ticks;
    if (inTheBox) ++ticksInTheBox;
    loop.RunPassInModalLoop();
  };
  services.onPass = [&] {
    if (services.passes != 2) return;
    // Shown from inside the second pass; closed from another thread once the box's loop has
    // handed a few ticks on (none of which may run a pass).
    inTheBox = true;
    std::thread closer([&] {
      for (int waited = 0; waited < 2000 && ticksInTheBox < 5; waited += 10) Sleep(10);
      for (HWND box = nullptr; (box = TheBox()) == nullptr;) Sleep(10);
      PostMessageW(TheBox(), WM_COMMAND, IDOK, 0);
    });
    const int passesBefore = services.passes;
    MessageBoxW(nullptr, L"shown by a pass", kBoxTitle, MB_OK);
    closer.join();
    inTheBox = false;
    EXPECT_EQ(services.passes, passesBefore) << "a pass ran while the pass's own box was up";
  };
  loop.Start();
  ASSERT_TRUE(loop.RunPass());
  ASSERT_TRUE(loop.RunPass());
  EXPECT_GE(ticksInTheBox, 5) << "the box's loop handed no tick on: the case did not happen";
  EXPECT_EQ(services.deepest, 1);
  EXPECT_EQ(services.passes, 2);

  // The ticks a modal loop hands on afterwards run passes again.
  const int passesAfter = services.passes;
  PostMessageW(main.handle, WM_SYSCOMMAND, SC_KEYMENU, 0);
  services.onPass = [&] {
    if ((GuiFlags() & GUI_INMENUMODE) != 0) EndMenu();
  };
  {
    const Rescue rescue(main.handle, std::chrono::seconds(20));
    ASSERT_TRUE(loop.RunPass());
  }
  EXPECT_GT(services.passes, passesAfter) << "no pass ran in the menu after the box";
  main.passTimerTick = nullptr;
  KillTimer(main.handle, kPassTimer);
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}
