// The sign-in task as plain data: every field the scheduler is given, and its XML form.

#include "platform/sign_in_task.h"

#include <gtest/gtest.h>

#include "core/text_conversion.h"

namespace {

using namespace platform;

// Owner for every test here; the ampersand in the working folder is what the whole-document XML
// test sees escaped.
const SignInTaskOwner kOwner{u"S-1-5-21-1004336348-1177238915-682003330-1001",
                             u"C:\\Program Files\\LocomilAcquirer\\locomil_acquirer.exe",
                             u"C:\\Users\\Tom & Jerry\\AppData\\Local\\LocomilAcquirer"};

// Compares through UTF-8 so that a failing EXPECT_EQ prints readable text instead of char16_t
// values.
std::string Narrow(const WideString& text) { return WideToUtf8(text); }

// The task's name is the fixed prefix, a hyphen and the user's SID, so each user on one machine
// gets a task of their own.
TEST(SignInTask, IsTheUsersLogonTaskThatStartsThisProgramElevatedInTheTray) {
  const SignInTask task = MakeSignInTask(kOwner);
  EXPECT_EQ(Narrow(task.name), "LocomilAcquirer-S-1-5-21-1004336348-1177238915-682003330-1001");
  EXPECT_EQ(Narrow(task.userId), Narrow(kOwner.userSid));
  EXPECT_TRUE(task.logonTrigger);
  EXPECT_EQ(task.runLevel, 1) << "TASK_RUNLEVEL_HIGHEST: the program requires administrator rights";
  EXPECT_EQ(task.logonType, 3) << "TASK_LOGON_INTERACTIVE_TOKEN: the signed-in user's own token";
  EXPECT_EQ(task.priority, 5) << "normal priority class, normal thread priority";
  EXPECT_TRUE(task.startWhenAvailable);
  EXPECT_FALSE(task.disallowStartIfOnBatteries);
  EXPECT_FALSE(task.stopIfGoingOnBatteries);
  EXPECT_EQ(Narrow(task.executionTimeLimit), "PT0S") << "no time limit";
  EXPECT_EQ(Narrow(task.program), Narrow(kOwner.program));
  EXPECT_EQ(Narrow(task.arguments), "/tray");
  EXPECT_EQ(Narrow(task.workingFolder), Narrow(kOwner.workingFolder));
}

// Compares the whole document, so a change in element order, indentation or the CR LF line ends
// fails here too; the only escaping in it is the working folder's ampersand.
TEST(SignInTask, XmlFormHoldsEveryFieldWithTheFolderEscaped) {
  const std::string xml = Narrow(SignInTaskXml(MakeSignInTask(kOwner)));
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
            "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
            "  <Triggers>\r\n"
            "    <LogonTrigger>\r\n"
            "      <Enabled>true</Enabled>\r\n"
            "      <UserId>S-1-5-21-1004336348-1177238915-682003330-1001</UserId>\r\n"
            "    </LogonTrigger>\r\n"
            "  </Triggers>\r\n"
            "  <Principals>\r\n"
            "    <Principal id=\"Author\">\r\n"
            "      <UserId>S-1-5-21-1004336348-1177238915-682003330-1001</UserId>\r\n"
            "      <LogonType>InteractiveToken</LogonType>\r\n"
            "      <RunLevel>HighestAvailable</RunLevel>\r\n"
            "    </Principal>\r\n"
            "  </Principals>\r\n"
            "  <Settings>\r\n"
            "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
            "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\r\n"
            "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\r\n"
            "    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
            "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\r\n"
            "    <Priority>5</Priority>\r\n"
            "  </Settings>\r\n"
            "  <Actions Context=\"Author\">\r\n"
            "    <Exec>\r\n"
            "      <Command>C:\\Program Files\\LocomilAcquirer\\locomil_acquirer.exe</Command>\r\n"
            "      <Arguments>/tray</Arguments>\r\n"
            "      <WorkingDirectory>C:\\Users\\Tom &amp; Jerry\\AppData\\Local\\LocomilAcquirer</WorkingDirectory>\r\n"
            "    </Exec>\r\n"
            "  </Actions>\r\n"
            "</Task>\r\n");
}

// Puts all five XML markup characters and non-ASCII text into the program path; the non-ASCII part
// must come through unescaped.
TEST(SignInTask, XmlEscapesEveryMarkupCharacterOfAPath) {
  SignInTaskOwner owner = kOwner;
  owner.program = u"C:\\<a>\\\"b\"\\'c'\\d&e\\プログラム.exe";
  const std::string xml = Narrow(SignInTaskXml(MakeSignInTask(owner)));
  EXPECT_NE(xml.find("<Command>C:\\&lt;a&gt;\\&quot;b&quot;\\&apos;c&apos;\\d&amp;e\\プログラム.exe</Command>"),
            std::string::npos)
      << xml;
}

// StartsTheSameProgram compares the program, the arguments and the working folder; an empty
// optional on the registered side counts as different, not as a match.
TEST(SignInTask, ARegisteredTaskStartsTheSameProgramOnlyWhenAllThreeAreKnownAndEqual) {
  const SignInTask task = MakeSignInTask(kOwner);
  // Only the three compared fields are set; the rest stay default, which shows they play no part
  // in the comparison.
  RegisteredTask same;
  same.program = task.program;
  same.arguments = task.arguments;
  same.workingFolder = task.workingFolder;
  EXPECT_TRUE(StartsTheSameProgram(same, task));

  struct Case {
    const char* name;
    // A plain function pointer, which the captureless lambdas below convert to.
    void (*change)(RegisteredTask&);
  } cases[] = {
      {"moved program", [](RegisteredTask& r) { r.program = u"D:\\old\\locomil_acquirer.exe"; }},
      {"no argument", [](RegisteredTask& r) { r.arguments = u""; }},
      {"other folder", [](RegisteredTask& r) { r.workingFolder = u"C:\\"; }},
      {"action unknown (Wine keeps none)", [](RegisteredTask& r) { r.program.reset(); }},
      {"folder unknown", [](RegisteredTask& r) { r.workingFolder.reset(); }},
  };
  // Each case changes one field of an otherwise matching copy, so a failure names the single
  // difference the comparison missed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisteredTask changed = same;
    c.change(changed);
    EXPECT_FALSE(StartsTheSameProgram(changed, task));
  }
}

}  // namespace
