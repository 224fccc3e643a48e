#pragma once
// The program's start at sign-in: one Task Scheduler task per user that starts the program in the
// notification area when that user signs in. The program runs elevated, and Windows skips elevated
// programs of the Run key at sign-in; a task with the highest run level is the one way to start it
// then without a prompt. The task is plain data here, so that every field is tested natively; the
// scheduler itself is the seam in platform/task_scheduler.h.

#include <optional>

#include "core/text_conversion.h"

namespace platform {

// Every task of the program starts with this, followed by the user's SID (the uninstaller removes
// them all by it).
inline constexpr char16_t kSignInTaskPrefix[] = u"LocomilAcquirer-";
// The one command-line switch the program reads: start in the notification area.
inline constexpr char16_t kTraySwitch[] = u"/tray";

// The Task Scheduler's own values, so that the Windows side passes them on unchanged.
inline constexpr int kRunLevelHighest = 1;          // TASK_RUNLEVEL_HIGHEST
inline constexpr int kLogonInteractiveToken = 3;    // TASK_LOGON_INTERACTIVE_TOKEN
// 4 to 6 are the normal priority class (the scheduler's default, 7, is below normal): 5 is normal
// process and thread priority, as a program started by the user runs.
inline constexpr int kNormalTaskPriority = 5;

// Who the task is for and what it starts.
struct SignInTaskOwner {
  WideString userSid;        // "S-1-5-21-..."
  WideString program;        // the program's own full path
  WideString workingFolder;  // where it finds config.json: the folder it was started in
  // The program lies outside Program Files (a portable copy in the user's own folders), where any
  // unelevated program of the user could replace it: a task would start that replacement elevated
  // at sign-in without asking, so none is registered for it.
  bool userMayReplaceProgram = false;
};

struct SignInTask {
  WideString name;
  WideString userId;  // the SID: the logon trigger's user and the principal
  bool logonTrigger = false;
  int runLevel = 0;
  int logonType = 0;
  int priority = 7;
  bool startWhenAvailable = false;
  bool disallowStartIfOnBatteries = true;
  bool stopIfGoingOnBatteries = true;
  WideString executionTimeLimit;  // ISO 8601 duration; "PT0S": none
  WideString program;
  WideString arguments;
  WideString workingFolder;
};

// The program's task for this owner.
SignInTask MakeSignInTask(const SignInTaskOwner& owner);

// The task in the scheduler's XML form (UTF-16, as ITaskFolder::RegisterTask takes it).
WideString SignInTaskXml(const SignInTask& task);

// What the scheduler tells about a registered task. A field it cannot tell is empty (Wine keeps
// the settings but neither the trigger, the action nor the principal).
struct RegisteredTask {
  std::optional<int> runLevel;
  std::optional<int> logonType;
  std::optional<int> priority;
  std::optional<bool> startWhenAvailable;
  std::optional<bool> disallowStartIfOnBatteries;
  std::optional<bool> stopIfGoingOnBatteries;
  std::optional<WideString> executionTimeLimit;
  std::optional<WideString> program;
  std::optional<WideString> arguments;
  std::optional<WideString> workingFolder;
};

// The registered task starts `task`'s program, with its argument, in its folder. One it cannot tell
// does not: registering again is harmless, a task left pointing at a moved program is not.
bool StartsTheSameProgram(const RegisteredTask& registered, const SignInTask& task);

}  // namespace platform
