#include "app/launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/data_handler.h"
#include "core/error_text.h"
#include "platform/log_platform.h"
#include "platform/shell.h"
#include "tests/support/temp_folder.h"

namespace {

class LauncherTest : public testing::Test {
 protected:
  LauncherTest()
      : platform({[] { return platform::LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}}),
        shell({[this](const WideString& link, std::uint32_t& error) {
          links.push_back(link);
          error = shellError;
          return shellError == 0;
        }}) {
    g_dataHandler = &app;
  }
  ~LauncherTest() override { g_dataHandler = nullptr; }

  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  platform::ScopedLogPlatform platform;
  std::vector<WideString> links;
  std::uint32_t shellError = 0;
  platform::ScopedShell shell;
  DataHandler app;
};

}  // namespace

TEST_F(LauncherTest, OpensSteamsLinkForTheGameAndSetsGameStarted) {
  LaunchApp();
  EXPECT_EQ(links, std::vector<WideString>{u"steam://rungameid/2111630"});
  EXPECT_TRUE(app.game_started);
  EXPECT_EQ(Log(), "");
}

TEST_F(LauncherTest, ARefusedLinkIsOneErrorEntryAndStillSetsGameStarted) {
  shellError = 1155;
  LaunchApp();
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(Log(), "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: " + ErrorText(1155) + "\r\n\r\n");
  EXPECT_TRUE(app.game_started);
}

TEST_F(LauncherTest, TheDetachedThreadLogsThenSetsGameStarted) {
  shellError = 2;
  StartLauncherThread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!app.game_started && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(app.game_started);
  // The thread sets the flag after its log entry, so the entry is complete by now.
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(Log(), "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: " + ErrorText(2) + "\r\n\r\n");
}
