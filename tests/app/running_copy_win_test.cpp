// One copy per user session under Wine: the session's claim, the running copy found by its mark, and
// its window brought to the front (the login window while that is up). A second start of the whole
// program is tested in tests/system.

#include "app/running_copy_win.h"
#include "tests/ui/ui_test_fixture.h"

namespace {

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
