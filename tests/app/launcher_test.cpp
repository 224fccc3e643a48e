/*
 * Tests LaunchApp and StartLauncherThread against a RecordingShell that records each link it is
 * asked to open and returns a scripted error. Each test points the global g_dataHandler at the
 * fixture's DataHandler. The log hooks fix the local time, so the error.log entry compares byte
 * for byte.
 */
#include "app/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/data_handler.h"
#include "core/error_text.h"
#include "core/log.h"
#include "tests/support/logged_bytes.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_folder.h"

namespace {

class LauncherTest : public testing::Test {
 protected:
  LauncherTest()
      : platform({[] { return LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}}) {
    // The launcher is given only the shell, so its game_started latch is reached through this
    // global; the destructor clears it so no later test sees a dead object.
    g_dataHandler = &app;
  }
  ~LauncherTest() override { g_dataHandler = nullptr; }

  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  ScopedLogHooks platform;
  RecordingShell shell;
  // Aliases into the shell's record and its scripted error, so tests read and set them by short
  // names.
  std::vector<WideString>& links = shell.executed;
  std::uint32_t& shellError = shell.linkError;
  DataHandler app;
};

}  // namespace

TEST_F(LauncherTest, OpensSteamsLinkForTheGameAndSetsGameStarted) {
  LaunchApp(shell);
  EXPECT_EQ(links, std::vector<WideString>{u"steam://rungameid/2111630"});
  EXPECT_TRUE(app.latches.game_started);
  EXPECT_EQ(Log(), "");
}

TEST_F(LauncherTest, ARefusedLinkIsOneErrorEntryAndStillSetsGameStarted) {
  // A nonzero link error makes the call fail, yet the latch is still set after the single log
  // entry.
  shellError = 1155;
  LaunchApp(shell);
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(Log(), "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: " + LoggedBytes(ErrorText(1155)) +
                       "\r\n\r\n");
  EXPECT_TRUE(app.latches.game_started);
}

TEST_F(LauncherTest, TheDetachedThreadLogsThenSetsGameStarted) {
  shellError = 2;
  StartLauncherThread(shell);
  // The thread is detached and cannot be joined, so the latch is polled every millisecond for up
  // to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!app.latches.game_started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(app.latches.game_started);
  // The thread sets the flag after its log entry, so the entry is complete by now.
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(Log(), "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: " + LoggedBytes(ErrorText(2)) +
                       "\r\n\r\n");
}
