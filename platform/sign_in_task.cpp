/*
 * Builds the program's sign-in task from its owner and writes it out as Task Scheduler XML,
 * escaping every value that goes into an element. MakeSignInTask fills the fields. SignInTaskXml
 * lays them out as triggers, principal, settings and action. StartsTheSameProgram compares what
 * the scheduler reports back with the action of a task.
 */
#include "platform/sign_in_task.h"

namespace platform {
namespace {

// Text and attribute values: a user's folder may hold any of these ("Tom & Jerry").
WideString Escaped(const WideString& text) {
  WideString escaped;
  // Each of the five XML special characters becomes its entity, e.g. a<b becomes a&lt;b. Escaping
  // both quote marks keeps a value usable inside either kind of attribute quote.
  for (char16_t c : text) {
    switch (c) {
      case u'&': escaped += u"&amp;"; break;
      case u'<': escaped += u"&lt;"; break;
      case u'>': escaped += u"&gt;"; break;
      case u'"': escaped += u"&quot;"; break;
      case u'\'': escaped += u"&apos;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// One element on its own line, e.g. Element(u"Priority", u"5", u"    ") gives "
// <Priority>5</Priority>\r\n". Only the value is escaped; the name goes in as written.
WideString Element(const char16_t* name, const WideString& value, const char16_t* indent) {
  return WideString(indent) + u"<" + name + u">" + Escaped(value) + u"</" + name + u">\r\n";
}

WideString Flag(bool value) { return value ? u"true" : u"false"; }

// std::to_string gives only ASCII digits and a minus sign, so widening each char one to one is
// exact: 5 gives u"5".
WideString Number(int value) {
  const std::string digits = std::to_string(value);
  return WideString(digits.begin(), digits.end());
}

// Only kRunLevelHighest is written as HighestAvailable; any other value, 0 included, is written as
// LeastPrivilege.
const char16_t* RunLevelName(int runLevel) { return runLevel == kRunLevelHighest ? u"HighestAvailable" : u"LeastPrivilege"; }

// The values 1 to 3 get their own XML names; anything else, such as 0 or 6, falls back to
// InteractiveTokenOrPassword.
const char16_t* LogonTypeName(int logonType) {
  switch (logonType) {
    case 1: return u"Password";
    case 2: return u"S4U";
    case 3: return u"InteractiveToken";
    default: return u"InteractiveTokenOrPassword";
  }
}

}  // namespace

// The name joins the prefix and the SID, so each user has one task name and registering again
// targets the same task.
SignInTask MakeSignInTask(const SignInTaskOwner& owner) {
  SignInTask task;
  task.name = WideString(kSignInTaskPrefix) + owner.userSid;
  task.userId = owner.userSid;
  task.logonTrigger = true;
  task.runLevel = kRunLevelHighest;
  task.logonType = kLogonInteractiveToken;
  task.priority = kNormalTaskPriority;
  // A sign-in the scheduler missed (it was busy, the machine was waking) still starts it.
  task.startWhenAvailable = true;
  // A laptop on battery drives the game too.
  task.disallowStartIfOnBatteries = false;
  task.stopIfGoingOnBatteries = false;
  // The scheduler would end the program after three days by default; it runs as long as the session.
  task.executionTimeLimit = u"PT0S";
  task.program = owner.program;
  task.arguments = kTraySwitch;
  task.workingFolder = owner.workingFolder;
  return task;
}

WideString SignInTaskXml(const SignInTask& task) {
  WideString xml = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n";
  xml += u"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n";
  xml += u"  <Triggers>\r\n";
  // Without a logon trigger the Triggers element is written empty.
  if (task.logonTrigger) {
    xml += u"    <LogonTrigger>\r\n";
    xml += Element(u"Enabled", u"true", u"      ");
    xml += Element(u"UserId", task.userId, u"      ");
    xml += u"    </LogonTrigger>\r\n";
  }
  xml += u"  </Triggers>\r\n";
  // The principal's id "Author" is the one the Actions element names as its Context, so the action
  // runs as this principal.
  xml += u"  <Principals>\r\n    <Principal id=\"Author\">\r\n";
  xml += Element(u"UserId", task.userId, u"      ");
  xml += Element(u"LogonType", LogonTypeName(task.logonType), u"      ");
  xml += Element(u"RunLevel", RunLevelName(task.runLevel), u"      ");
  xml += u"    </Principal>\r\n  </Principals>\r\n";
  xml += u"  <Settings>\r\n";
  // A second start of the same sign-in would only meet the running copy.
  xml += Element(u"MultipleInstancesPolicy", u"IgnoreNew", u"    ");
  xml += Element(u"DisallowStartIfOnBatteries", Flag(task.disallowStartIfOnBatteries), u"    ");
  xml += Element(u"StopIfGoingOnBatteries", Flag(task.stopIfGoingOnBatteries), u"    ");
  xml += Element(u"StartWhenAvailable", Flag(task.startWhenAvailable), u"    ");
  xml += Element(u"ExecutionTimeLimit", task.executionTimeLimit, u"    ");
  xml += Element(u"Priority", Number(task.priority), u"    ");
  xml += u"  </Settings>\r\n";
  xml += u"  <Actions Context=\"Author\">\r\n    <Exec>\r\n";
  xml += Element(u"Command", task.program, u"      ");
  xml += Element(u"Arguments", task.arguments, u"      ");
  xml += Element(u"WorkingDirectory", task.workingFolder, u"      ");
  xml += u"    </Exec>\r\n  </Actions>\r\n";
  xml += u"</Task>\r\n";
  return xml;
}

// Only the three action fields are compared. An empty optional compared with a string is unequal,
// so an action the scheduler did not report gives false.
bool StartsTheSameProgram(const RegisteredTask& registered, const SignInTask& task) {
  return registered.program == task.program && registered.arguments == task.arguments &&
         registered.workingFolder == task.workingFolder;
}

}  // namespace platform
