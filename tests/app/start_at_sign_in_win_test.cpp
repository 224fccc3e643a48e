// The start at sign-in with the real Task Scheduler under Wine: the check at start puts back a task
// that has gone, and a registration the scheduler refuses clears the Settings window's box and says so.

#include "app/start_at_sign_in.h"

#include "tests/ui/ui_test_fixture.h"

namespace {

using platform::SignInTaskOwner;

// The owner for the real scheduler; its SID gives the task name both tests use and the destructor
// deletes.
const SignInTaskOwner kWineOwner{u"S-1-5-21-7-7-7-1001", u"C:\\LocomilAcquirer\\locomil_acquirer.exe", u"C:\\LocomilAcquirer"};

class StartAtSignInWineTest : public ProgramWindowsTest {
 protected:
  // Deletes the task after every test, ignoring the error text, so a task left behind by a failed
  // assertion does not reach the next run.
  ~StartAtSignInWineTest() override {
    std::string ignored;
    scheduler.Delete(platform::MakeSignInTask(kWineOwner).name, ignored);
  }
  platform::TaskScheduler& scheduler = platform::SystemTaskScheduler();
};

// Registers, then deletes the task by hand; a check with the setting off must leave it missing,
// and one with the setting on must put it back, all without a log entry.
TEST_F(StartAtSignInWineTest, TheCheckAtStartRegistersAMissingTaskAgain) {
  const WideString name = platform::MakeSignInTask(kWineOwner).name;
  StartAtSignIn keeper(scheduler, kWineOwner);
  ASSERT_TRUE(keeper.Set(true));
  ASSERT_TRUE(scheduler.Read(name).has_value());
  std::string error;
  ASSERT_TRUE(scheduler.Delete(name, error)) << error;
  ASSERT_FALSE(scheduler.Read(name).has_value());

  app.settings.start_at_sign_in = false;
  keeper.CheckAtStart(app);
  EXPECT_FALSE(scheduler.Read(name).has_value()) << "registered with the setting off";
  app.settings.start_at_sign_in = true;
  keeper.CheckAtStart(app);
  EXPECT_TRUE(scheduler.Read(name).has_value()) << "not registered again";
  EXPECT_EQ(folder.ReadFile("error.log"), "");
}

// Clicking the box calls setStartAtSignIn, which goes to keeper.Set; its false result must uncheck
// the box, clear the setting and show the failure label.
TEST_F(StartAtSignInWineTest, ARefusedRegistrationClearsTheBoxLogsWhyAndShowsTheText) {
  SignInTaskOwner refused = kWineOwner;
  refused.userSid = u"<no SID>";  // a name the scheduler refuses (ERROR_INVALID_NAME)
  StartAtSignIn keeper(scheduler, refused);
  setting.setStartAtSignIn = [&keeper](bool wanted) { return keeper.Set(wanted); };
  PostMessageW(main.handle, WM_COMMAND, kMenuSettings, 0);
  ASSERT_TRUE(window_harness::PumpUntil([&] { return Visible(setting); }));

  SendMessageW(setting.startAtSignInCheck, BM_CLICK, 0, 0);
  // Lets the window's message handling react to the click before its state is read.
  window_harness::PumpFor(10);
  EXPECT_EQ(SendMessageW(setting.startAtSignInCheck, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_FALSE(app.settings.start_at_sign_in);
  EXPECT_EQ(Narrow(WindowText(setting.signInFailureLabel)), "自動起動を設定できませんでした。");
  const std::string log = folder.ReadFile("error.log");
  EXPECT_NE(log.find("[ERROR] RegisterSignInTask: ITaskFolder::RegisterTask: Error value: 2147942523."),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[ERROR]"), log.rfind("[ERROR]")) << "one entry: " << log;
}

}  // namespace
