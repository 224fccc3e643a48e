// Turning the start at sign-in on and off, and the check at each start, against a fake scheduler.

#include "app/start_at_sign_in.h"

#include <gtest/gtest.h>

#include "core/data_handler.h"
#include "core/log.h"
#include "tests/support/fake_task_scheduler.h"
#include "tests/support/logged_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using platform::SignInTaskOwner;

// The owner for most cases: a user SID, a program under Program Files and a working folder; the
// name the keeper gives the task is kTaskName, the SID after a fixed prefix, as the first test
// checks.
const SignInTaskOwner kOwner{u"S-1-5-21-1-2-3-1001", u"C:\\Program Files\\LocomilAcquirer\\locomil_acquirer.exe",
                             u"C:\\Users\\player\\AppData\\Local\\LocomilAcquirer"};
const WideString kTaskName = u"LocomilAcquirer-S-1-5-21-1-2-3-1001";

// Each test gets a fresh working folder for error.log, log hooks with a fixed clock, a fake
// scheduler and a keeper bound to it; keeper is declared after scheduler, so the scheduler is
// already constructed when the keeper is built from it.
class StartAtSignInTest : public testing::Test {
 protected:
  // The fixed clock gives every entry the same head, so whole expected entries can be built; the
  // second hook swallows fatal notices.
  StartAtSignInTest() : logHooks({[] { return LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}}) {}

  std::string Log() const { return folder.ReadFile("error.log"); }
  // Builds the entry written for a message without a dump: the head for the fixed time, the
  // message, its CR LF and the closing empty line.
  static std::string LogLine(const std::string& message) { return kErrorHeadAtTestTime + message + "\r\n\r\n"; }

  ScopedWorkingFolder folder;
  ScopedLogHooks logHooks;
  FakeTaskScheduler scheduler;
  StartAtSignIn keeper{scheduler, kOwner};
  DataHandler app;
};

// Set(true) must register exactly one task whose XML matches MakeSignInTask's in every field, and
// Set(false) deletes it by name; a second Set(false) finds nothing to delete and still succeeds,
// with nothing logged.
TEST_F(StartAtSignInTest, TurningItOnRegistersTheTaskAndOffRemovesIt) {
  ASSERT_TRUE(keeper.Set(true));
  ASSERT_EQ(scheduler.registered.size(), 1u);
  const platform::SignInTask expected = platform::MakeSignInTask(kOwner);
  EXPECT_EQ(platform::SignInTaskXml(scheduler.registered[0]), platform::SignInTaskXml(expected))
      << "the whole definition, every field";
  EXPECT_EQ(scheduler.registered[0].name, kTaskName);
  EXPECT_EQ(scheduler.tasks.count(kTaskName), 1u);

  ASSERT_TRUE(keeper.Set(false));
  EXPECT_EQ(scheduler.deleted, std::vector<WideString>{kTaskName});
  EXPECT_TRUE(scheduler.tasks.empty());
  EXPECT_TRUE(keeper.Set(false)) << "removing a task that is not there is no failure";
  EXPECT_EQ(Log(), "");
}

// With refuses set, both directions return false and each writes one entry naming the function and
// the scheduler call; error.log is removed between steps so each check sees only the newest entry.
TEST_F(StartAtSignInTest, AFailureIsOneErrorEntryNamingIt) {
  scheduler.refuses = true;
  EXPECT_FALSE(keeper.Set(true));
  EXPECT_EQ(Log(), LogLine("RegisterSignInTask: ITaskFolder::RegisterTask: Error value: 2147942405. Message: Access "
                           "is denied."));
  std::filesystem::remove(folder.path() / "error.log");
  EXPECT_FALSE(keeper.Set(false));
  EXPECT_EQ(Log(), LogLine("DeleteSignInTask: ITaskFolder::DeleteTask: Error value: 2147942405. Message: Access is "
                           "denied."));

  std::filesystem::remove(folder.path() / "error.log");
  StartAtSignIn nobody(scheduler, std::nullopt);
  EXPECT_FALSE(nobody.Set(true));
  EXPECT_EQ(Log(), LogLine("RegisterSignInTask: the user or the program's path is unknown"));
  // registered still holds the one refused attempt from the first step, so a count of one means
  // the owner-less keeper stopped before asking the scheduler.
  EXPECT_EQ(scheduler.registered.size(), 1u) << "nothing registered without an owner";
}

// An owner with userMayReplaceProgram set is refused before the scheduler is asked, while
// Set(false) on it still returns true.
TEST_F(StartAtSignInTest, AProgramOutsideProgramFilesGetsNoTaskThatWouldStartItElevated) {
  SignInTaskOwner portable = kOwner;
  portable.program = u"C:\\Users\\player\\Documents\\locomil\\locomil_acquirer.exe";
  portable.userMayReplaceProgram = true;
  StartAtSignIn portableKeeper(scheduler, portable);
  EXPECT_FALSE(portableKeeper.Set(true));
  EXPECT_TRUE(scheduler.registered.empty());
  EXPECT_EQ(Log(), LogLine("RegisterSignInTask: the program lies outside Program Files, where it could be replaced "
                           "without administrator rights"));
  EXPECT_TRUE(portableKeeper.Set(false)) << "turning it off still works";
}

// Each case prepares the scheduler's stored tasks, runs CheckAtStart with the setting given, and
// counts whether a registration followed.
TEST_F(StartAtSignInTest, TheCheckAtStartRegistersAgainOnlyATaskThatIsMissingOrStartsAnotherProgram) {
  struct Case {
    const char* name;
    bool setting;
    void (*prepare)(FakeTaskScheduler&);
    bool registersAgain;
  } cases[] = {
      {"setting off: the scheduler is not even asked", false, [](FakeTaskScheduler&) {}, false},
      {"task in place", true, [](FakeTaskScheduler& s) { s.tasks[kTaskName] = FakeTaskScheduler::Kept(platform::MakeSignInTask(kOwner)); }, false},
      {"task missing (removed by hand)", true, [](FakeTaskScheduler&) {}, true},
      {"program moved since", true,
       [](FakeTaskScheduler& s) {
         SignInTaskOwner old = kOwner;
         old.program = u"D:\\Games\\locomil_acquirer.exe";
         s.tasks[kTaskName] = FakeTaskScheduler::Kept(platform::MakeSignInTask(old));
       },
       true},
      {"action the scheduler cannot tell", true,
       [](FakeTaskScheduler& s) {
         platform::RegisteredTask kept = FakeTaskScheduler::Kept(platform::MakeSignInTask(kOwner));
         // Clearing all three fields gives a task whose action cannot be compared with the wanted
         // one; the check counts that as a mismatch and registers again.
         kept.program.reset();
         kept.arguments.reset();
         kept.workingFolder.reset();
         s.tasks[kTaskName] = kept;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own scheduler, so one case's registration does not carry into the next.
    FakeTaskScheduler fresh;
    c.prepare(fresh);
    StartAtSignIn check(fresh, kOwner);
    app.settings.start_at_sign_in = c.setting;
    check.CheckAtStart(app);
    EXPECT_EQ(fresh.registered.size(), c.registersAgain ? 1u : 0u);
    // With the setting off the check must not read the scheduler at all.
    if (!c.setting) EXPECT_EQ(fresh.reads, 0);
    if (c.registersAgain) {
      ASSERT_EQ(fresh.tasks.count(kTaskName), 1u);
      // After registering again, the stored task must start the same program as a freshly made one
      // for kOwner.
      EXPECT_TRUE(platform::StartsTheSameProgram(fresh.tasks[kTaskName], platform::MakeSignInTask(kOwner)));
    }
  }
  EXPECT_EQ(Log(), "");
}

// A refused registration at start is logged once, and the setting stays on so the next start tries
// again.
TEST_F(StartAtSignInTest, AFailedCheckAtStartIsLoggedAndKeepsTheSettingForTheNextStart) {
  scheduler.refuses = true;
  app.settings.start_at_sign_in = true;
  keeper.CheckAtStart(app);
  EXPECT_TRUE(app.settings.start_at_sign_in);
  EXPECT_EQ(Log(), LogLine("RegisterSignInTask: ITaskFolder::RegisterTask: Error value: 2147942405. Message: Access "
                           "is denied."));
}

}  // namespace
