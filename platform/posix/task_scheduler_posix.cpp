/*
 * Supplies a task scheduler that holds no tasks natively.
 */
#include "platform/task_scheduler.h"

namespace platform {
namespace {

class NoTaskScheduler final : public TaskScheduler {
 public:
  // Registering fails with a reason, while reading finds nothing and listing is empty.
  bool Register(const SignInTask&, std::string& error) override {
    error = "no task scheduler on this platform";
    return false;
  }
  std::optional<RegisteredTask> Read(const WideString&) override { return std::nullopt; }
  // Deleting succeeds because there is never anything to remove.
  bool Delete(const WideString&, std::string&) override { return true; }
  std::vector<WideString> List(const WideString&) override { return {}; }
};

}  // namespace

TaskScheduler& SystemTaskScheduler() {
  static NoTaskScheduler scheduler;
  return scheduler;
}

// With no sign-in task owner, callers see no sign-in task support.
std::optional<SignInTaskOwner> CurrentSignInTaskOwner() { return std::nullopt; }

}  // namespace platform
