// The main loop's Windows platform against the program's real windows under Wine.

#include "app/window_loop_platform.h"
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
