// The Task Scheduler through its real COM interface, under Wine. Wine 8 keeps a task's settings
// but neither its trigger, its action nor its principal, so those are checked natively on the
// definition (sign_in_task_test.cpp) and the rest here: register, read back, find, list, delete.

#include "platform/task_scheduler.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text_conversion.h"

namespace {

using namespace platform;

// The task name is built from this SID, so both tests and the fixture's clean-up work on one and
// the same task name.
const SignInTaskOwner kWineOwner{u"S-1-5-21-1-2-3-4242", u"C:\\Program Files\\LocomilAcquirer\\locomil_acquirer.exe",
                             u"C:\\users\\Tom & Jerry\\AppData\\Local\\LocomilAcquirer"};

class TaskSchedulerTest : public testing::Test {
 protected:
  // Deletes the task whatever the test did, so a failed assertion leaves nothing for the next
  // test; the error is ignored because deleting an absent task also succeeds.
  ~TaskSchedulerTest() override {
    std::string ignored;
    scheduler.Delete(task.name, ignored);
  }
  // The real system scheduler, so registrations made here stay until deleted.
  TaskScheduler& scheduler = SystemTaskScheduler();
  const SignInTask task = MakeSignInTask(kWineOwner);
};

TEST_F(TaskSchedulerTest, RegistersReadsBackWhatTheSchedulerKeepsFindsListsAndDeletes) {
  // Preset so that a failing Register that writes no reason shows "untouched" instead of an empty
  // message.
  std::string error = "untouched";
  ASSERT_TRUE(scheduler.Register(task, error)) << error;
  const std::optional<RegisteredTask> read = scheduler.Read(task.name);
  ASSERT_TRUE(read.has_value()) << "not found by its name";
  EXPECT_EQ(read->priority, std::optional<int>(5));
  EXPECT_EQ(read->startWhenAvailable, std::optional<bool>(true));
  EXPECT_EQ(read->disallowStartIfOnBatteries, std::optional<bool>(false));
  EXPECT_EQ(read->stopIfGoingOnBatteries, std::optional<bool>(false));
  ASSERT_TRUE(read->executionTimeLimit.has_value());
  EXPECT_EQ(WideToUtf8(*read->executionTimeLimit), "PT0S");
  // Where the scheduler tells them (Windows), they are the definition's.
  if (read->runLevel) EXPECT_EQ(*read->runLevel, 1);
  if (read->logonType) EXPECT_EQ(*read->logonType, 3);
  // The program comparison runs only when the scheduler kept the action.
  if (read->program) EXPECT_TRUE(StartsTheSameProgram(*read, task));

  const std::vector<WideString> listed = scheduler.List(kSignInTaskPrefix);
  EXPECT_NE(std::find(listed.begin(), listed.end(), task.name), listed.end()) << "not listed";
  // A prefix that matches no task gives an empty list, not a failure.
  EXPECT_TRUE(scheduler.List(u"NoSuchPrefix-").empty());

  // Registering again replaces it.
  SignInTask changed = task;
  // One changed setting shows that a second Register under the same name replaces the task instead
  // of failing.
  changed.priority = 6;
  ASSERT_TRUE(scheduler.Register(changed, error)) << error;
  EXPECT_EQ(scheduler.Read(task.name)->priority, std::optional<int>(6));

  ASSERT_TRUE(scheduler.Delete(task.name, error)) << error;
  EXPECT_FALSE(scheduler.Read(task.name).has_value()) << "still there after the delete";
  const std::vector<WideString> after = scheduler.List(kSignInTaskPrefix);
  EXPECT_EQ(std::find(after.begin(), after.end(), task.name), after.end());
  // Deleting a task that is already gone succeeds, which the fixture's destructor relies on.
  EXPECT_TRUE(scheduler.Delete(task.name, error)) << "a task that is not there is gone: " << error;
}

TEST_F(TaskSchedulerTest, ANameTheSchedulerRefusesIsAFailureWithTheReason) {
  SignInTask bad = task;
  bad.name = u"LocomilAcquirer-<not a name>";
  std::string error;
  EXPECT_FALSE(scheduler.Register(bad, error));
  // rfind from position 0 tests for a prefix: the message must start with the failing call and the
  // error value.
  EXPECT_EQ(error.rfind("ITaskFolder::RegisterTask: Error value: 2147942523.", 0), 0u) << error;
  // A refused registration leaves nothing under that name.
  EXPECT_FALSE(scheduler.Read(bad.name).has_value());
}

TEST(TaskSchedulerOwner, IsThisUserThisProgramAndTheWorkingFolder) {
  const std::optional<SignInTaskOwner> owner = CurrentSignInTaskOwner();
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(WideToUtf8(owner->userSid).rfind("S-1-5-", 0), 0u) << WideToUtf8(owner->userSid);
  EXPECT_TRUE(WideToUtf8(owner->program).ends_with("platform_tests.exe")) << WideToUtf8(owner->program);
  EXPECT_TRUE(owner->userMayReplaceProgram) << "the test program lies in the build folder, outside Program Files";
  wchar_t folder[MAX_PATH];
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  // GetCurrentDirectoryW returns the length without the terminator, so exactly that many units are
  // taken; the cast needs wchar_t to be 16 bits, as it is on Windows.
  EXPECT_EQ(owner->workingFolder, WideString(reinterpret_cast<const char16_t*>(folder), length));
}

}  // namespace
