#pragma once
// Keeps the program's sign-in task (platform/sign_in_task.h) in step with the "start_at_sign_in"
// setting: the settings window turns it on and off, and each start with the setting on makes sure
// the task is there and starts this very program (an update or a moved folder changes the path).

#include <optional>
#include <utility>

#include "platform/task_scheduler.h"

class DataHandler;

class StartAtSignIn {
 public:
  // `owner` is this program's (platform::CurrentSignInTaskOwner); nothing when it could not be
  // found, which makes every registration fail.
  StartAtSignIn(platform::TaskScheduler& scheduler, std::optional<platform::SignInTaskOwner> owner)
      : scheduler(scheduler), owner(std::move(owner)) {}

  // Registers the task (wanted) or removes it. False after one ERROR entry naming the failure.
  bool Set(bool wanted);

  // Start-up, with the setting on: registers the task again when it is missing or starts another
  // program. A failure is logged and leaves the setting as it is: the next start tries again.
  void CheckAtStart(const DataHandler& app);

 private:
  bool Register();

  platform::TaskScheduler& scheduler;
  std::optional<platform::SignInTaskOwner> owner;
};
