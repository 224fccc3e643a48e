#pragma once
// The Task Scheduler as the program uses it: register (create or replace), read back, list and
// delete the tasks of its root folder. On Windows its COM interface; tests hand in a fake.

#include <optional>
#include <string>
#include <vector>

#include "platform/sign_in_task.h"

namespace platform {

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Creates the task or replaces one of the same name; false and why when the scheduler refuses.
  virtual bool Register(const SignInTask& task, std::string& error) = 0;
  // The task of that name, or nothing when there is none (or it cannot be read).
  virtual std::optional<RegisteredTask> Read(const WideString& name) = 0;
  // True when no task of that name is left afterwards (also when there was none).
  virtual bool Delete(const WideString& name, std::string& error) = 0;
  // The names of the root folder's tasks that start with `prefix`.
  virtual std::vector<WideString> List(const WideString& prefix) = 0;
};

// The platform's own. Natively there is none: registering fails, nothing is found.
TaskScheduler& SystemTaskScheduler();

// The user the program runs for, its own path and its working folder; nothing when one of them
// cannot be found.
std::optional<SignInTaskOwner> CurrentSignInTaskOwner();

}  // namespace platform
