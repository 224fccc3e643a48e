// The launcher with the real shell. Wine has no Steam, so opening its link fails; the shell first
// shows its own error box ("no program configured"), which a user would close and the test closes.

#include <windows.h>

#include <gtest/gtest.h>

#include "core/data_handler.h"
#include "app/launcher.h"
#include "platform/log_platform.h"
#include "tests/support/temp_folder.h"

namespace {

// Closes the shell's error boxes of this process and counts them.
BOOL CALLBACK CloseShellBox(HWND window, LPARAM closed) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  if (pid == GetCurrentProcessId() && lstrcmpW(className, L"#32770") == 0 && IsWindowVisible(window)) {
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    ShowWindow(window, SW_HIDE);  // counted once, even before it has gone
    ++*reinterpret_cast<int*>(closed);
  }
  return TRUE;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(RealShellLauncher, AFailedLaunchIsOneErrorEntryAndIsNotTriedAgain) {
  ScopedWorkingFolder folder;
  platform::ScopedLogPlatform platform({[] { return platform::LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}});
  DataHandler app;
  g_dataHandler = &app;

  // The main loop starts the thread once and goes on with its passes meanwhile.
  StartLauncherThread();
  int boxes = 0;
  const ULONGLONG deadline = GetTickCount64() + 60000;
  while (!app.game_started && GetTickCount64() < deadline) {
    EnumWindows(CloseShellBox, reinterpret_cast<LPARAM>(&boxes));
    Sleep(10);
  }
  ASSERT_TRUE(app.game_started) << "the launcher thread did not return within 60 s";
  for (int pass = 0; pass < 50; ++pass) {  // half a second more: the thread does not try again
    EnumWindows(CloseShellBox, reinterpret_cast<LPARAM>(&boxes));
    Sleep(10);
  }

  const std::string log = folder.ReadFile("error.log");
  EXPECT_EQ(log.rfind("1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: Error value: ", 0), 0u) << log;
  EXPECT_EQ(Count(log, "[ERROR]"), 1u) << log;
  EXPECT_EQ(Count(log, "[FATAL]"), 0u) << log;
  EXPECT_LE(boxes, 1) << "the shell was asked more than once";
  g_dataHandler = nullptr;
}
