// One copy per user session under Wine: the session's claim, the running copy found by its mark, and
// its window brought to the front (the login window while that is up). A second start of the whole
// program is tested in tests/system.

#include "app/running_copy_win.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/ui/ui_test_fixture.h"

namespace {

// The box a second start shows, when it is up in this process.
HWND AlreadyRunningBox() {
  HWND box = FindWindowW(L"#32770", running_copy::kAlreadyRunningCaption);
  DWORD process = 0;
  if (box != nullptr) GetWindowThreadProcessId(box, &process);
  return process == GetCurrentProcessId() ? box : nullptr;
}

// The texts of a box's static controls.
std::vector<std::wstring> StaticTexts(HWND box) {
  std::vector<std::wstring> texts;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM found) -> BOOL {
        wchar_t className[32] = {}, text[1024] = {};
        GetClassNameW(child, className, 32);
        if (_wcsicmp(className, L"Static") == 0 && GetWindowTextW(child, text, 1024) > 0) {
          reinterpret_cast<std::vector<std::wstring>*>(found)->push_back(text);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// A second start's answer on a thread of its own, as the program's start runs it; the test's
// thread meanwhile pumps the windows' messages.
class SecondStart {
 public:
  explicit SecondStart(DWORD waitMilliseconds)
      : thread([this, waitMilliseconds] { answered = running_copy::AnswerSecondStart(waitMilliseconds) ? 1 : 0; }) {}
  ~SecondStart() {
    if (HWND box = AlreadyRunningBox()) PostMessageW(box, WM_COMMAND, IDOK, 0);
    window_harness::PumpUntil([this] { return answered != -1; }, 10000);
    thread.join();
  }
  std::atomic<int> answered{-1};  // -1 while it runs, then 1 (the running copy was asked) or 0 (the box)

 private:
  std::thread thread;
};

class RunningCopyTest : public ProgramWindowsTest {
 protected:
  void SetUp() override {
    ProgramWindowsTest::SetUp();
    main.bringToFrontMessage = running_copy::BringToFrontMessage();
  }
};

}  // namespace

TEST(RunningCopy, TheSessionIsClaimedOnceAndTheMessageIsTheSameInEveryCall) {
  // This test program holds the claim from here on, as the program does for its whole run.
  EXPECT_TRUE(running_copy::ClaimSession());
  EXPECT_FALSE(running_copy::ClaimSession()) << "a second claim of the same session";
  EXPECT_FALSE(running_copy::ClaimSession());
  EXPECT_NE(running_copy::BringToFrontMessage(), 0u);
  EXPECT_GE(running_copy::BringToFrontMessage(), 0xC000u) << "a registered message, not one of the program's own";
  EXPECT_EQ(running_copy::BringToFrontMessage(), RegisterWindowMessageW(L"LocomilAcquirer.BringToFront"));
  // Whichever guard the system offers (Wine 8.0 has no private namespaces), the session's plain name
  // is held too, for a copy that cannot reach the namespace.
  HANDLE plain = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\LocomilAcquirer.RunningCopy");
  EXPECT_NE(plain, nullptr) << "error " << GetLastError();
  if (plain != nullptr) CloseHandle(plain);
}

// A start that found the session claimed used to end without a word when no running copy's window
// answered: a copy that hangs, or a name another program made first where the guard is a plain name.
TEST(RunningCopy, ASecondStartThatFindsNoRunningWindowSaysSoInABoxOnceItsWaitIsOver) {
  ASSERT_EQ(running_copy::FindMainWindow(), nullptr);
  const ULONGLONG started = GetTickCount64();
  SecondStart start(400);
  HWND box = nullptr;
  ASSERT_TRUE(window_harness::PumpUntil([&] { return (box = AlreadyRunningBox()) != nullptr; }, 10000))
      << "no box; answered " << start.answered;
  EXPECT_GE(GetTickCount64() - started, 400u) << "the box came before the wait for a running window was over";
  const std::vector<std::wstring> texts = StaticTexts(box);
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::wstring(running_copy::kAlreadyRunningText)), texts.end())
      << texts.size() << " texts";
  EXPECT_EQ(start.answered, -1) << "the box waits for the player";
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(window_harness::PumpUntil([&] { return start.answered != -1; }, 10000));
  EXPECT_EQ(start.answered, 0);
}

TEST_F(RunningCopyTest, OnlyTheMarkedMainWindowIsFound) {
  EXPECT_EQ(running_copy::FindMainWindow(), nullptr) << "the class name alone does not make the running copy";
  EXPECT_FALSE(running_copy::BringRunningCopyToFront());
  running_copy::MarkMainWindow(main.handle);
  EXPECT_EQ(running_copy::FindMainWindow(), main.handle);
}

TEST_F(RunningCopyTest, AMinimisedMainWindowIsRestoredInFront) {
  running_copy::MarkMainWindow(main.handle);
  ShowWindow(main.handle, SW_MINIMIZE);
  window_harness::PumpFor(50);
  ASSERT_TRUE(IsIconic(main.handle));
  ASSERT_TRUE(running_copy::BringRunningCopyToFront());
  EXPECT_TRUE(window_harness::PumpUntil([&] { return !IsIconic(main.handle) && GetForegroundWindow() == main.handle; }))
      << "iconic " << IsIconic(main.handle) << ", foreground " << GetForegroundWindow();
  EXPECT_TRUE(Visible(main));
  EXPECT_FALSE(Visible(login));
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(RunningCopyTest, WhileTheLoginWindowIsUpItComesToTheFrontAndTheMainWindowStaysHidden) {
  running_copy::MarkMainWindow(main.handle);
  main.PostAppMessage(MSG_SHOW_LOGIN);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(login); }));
  // Another program's window is in front.
  HWND other = CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, instance, nullptr);
  ASSERT_NE(other, nullptr);
  SetForegroundWindow(other);
  window_harness::PumpFor(50);
  EXPECT_EQ(GetForegroundWindow(), other);

  ASSERT_TRUE(running_copy::BringRunningCopyToFront());
  EXPECT_TRUE(window_harness::PumpUntil([&] { return GetForegroundWindow() == login.handle; }))
      << "foreground " << GetForegroundWindow() << ", login " << login.handle;
  EXPECT_TRUE(Visible(login));
  EXPECT_FALSE(Visible(main));
  EXPECT_FALSE(Enabled(main));
  DestroyWindow(other);
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}

TEST_F(RunningCopyTest, AMainWindowThatTurnsUpWithinTheWaitIsBroughtForwardAndNoBoxShows) {
  {
    SecondStart start(10000);
    window_harness::PumpFor(300);  // the running copy is still starting: no window yet
    EXPECT_EQ(start.answered, -1);
    running_copy::MarkMainWindow(main.handle);
    EXPECT_TRUE(window_harness::PumpUntil([&] { return start.answered != -1; }, 5000));
    EXPECT_EQ(start.answered, 1);
  }
  EXPECT_EQ(AlreadyRunningBox(), nullptr);
  EXPECT_TRUE(window_harness::PumpUntil([&] { return Visible(main) && GetForegroundWindow() == main.handle; }))
      << "foreground " << GetForegroundWindow();
  EXPECT_TRUE(fatalNotices.empty()) << testing::PrintToString(fatalNotices);
}
