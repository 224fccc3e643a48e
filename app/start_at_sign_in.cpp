/*
 * Registers, removes or re-checks the program's sign-in task through the scheduler, logging each
 * failure once; every path needs a known owner, and registering also needs a program replaceable
 * only by administrators.
 */
#include "app/start_at_sign_in.h"

#include "core/data_handler.h"
#include "core/log.h"

bool StartAtSignIn::Register() {
  // Unchanged only when no owner is known; otherwise the scheduler's Register is handed it.
  std::string error = "the user or the program's path is unknown";
  if (owner && owner->userMayReplaceProgram) {
    error = "the program lies outside Program Files, where it could be replaced without administrator rights";
  } else if (owner && scheduler.Register(platform::MakeSignInTask(*owner), error)) {
    return true;
  }
  WriteLog(LogError, "RegisterSignInTask: " + error);
  return false;
}

bool StartAtSignIn::Set(bool wanted) {
  if (wanted) return Register();
  if (!owner) return true;  // no user, so no task of theirs either
  std::string error;
  if (scheduler.Delete(platform::MakeSignInTask(*owner).name, error)) return true;
  WriteLog(LogError, "DeleteSignInTask: " + error);
  return false;
}

void StartAtSignIn::CheckAtStart(const DataHandler& app) {
  if (!app.settings.start_at_sign_in) return;
  if (owner) {
    const platform::SignInTask wanted = platform::MakeSignInTask(*owner);
    const std::optional<platform::RegisteredTask> registered = scheduler.Read(wanted.name);
    // A task that already starts this same program needs nothing; any other case registers again.
    if (registered && platform::StartsTheSameProgram(*registered, wanted)) return;
  }
  Register();
}
