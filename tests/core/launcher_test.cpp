/*
 * Tests LaunchApp and LaunchCheck with the shell's link opener and the log's clock replaced by
 * hooks, so no program starts and every log head is fixed. LaunchApp opens one link through the
 * shell hook and sets game_started whether or not the shell accepts it. LaunchCheck, called once
 * per pass, starts a launch at most once per launched flag and then shows a launch text until
 * game_started is set. LaunchApp takes no argument yet sets app.game_started, so the fixture
 * points g_dataHandler at its own DataHandler for each test.
 */
#include "core/launcher.h"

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
  // The shell hook records each link, reports shellError as the error code and succeeds only when
  // that code is zero.
  LauncherTest()
      : platform({[] { return platform::LocalTime{1, 2, 3, 4, 5}; }, [](const std::string&) {}}),
        shell({[this](const WideString& link, std::uint32_t& error) {
          links.push_back(link);
          error = shellError;
          return shellError == 0;
        }}) {
    g_dataHandler = &app;
  }
  // Resets the global pointer so nothing after the test reaches the destroyed DataHandler.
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
  // The entry is the date head for the fixed clock, the function and shell call names, then
  // ErrorText for the refused code.
  EXPECT_EQ(Log(), "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: " + ErrorText(1155) + "\r\n\r\n");
  EXPECT_TRUE(app.game_started);
}

// A start callback stands in for the launcher thread, so only the calls are counted.
TEST_F(LauncherTest, TheCheckLaunchesOnceThenShowsTheLaunchTextUntilTheGameIsStarted) {
  app.launch_game = true;
  bool launched = false;
  int starts = 0;
  const auto start = [&] { ++starts; };

  app.SetStatus(Neutral, u"ゲームプロセスを待機中");
  LaunchCheck(app, launched, start);
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(launched);
  // The first call only launches; the launch text replaces the status from the next call on.
  EXPECT_EQ(app.status_text.Get(), u"ゲームプロセスを待機中") << "the text comes from the next pass on";

  for (int pass = 0; pass < 3; ++pass) {
    app.SetStatus(Neutral, u"ゲームプロセスを待機中");
    LaunchCheck(app, launched, start);
    EXPECT_EQ(app.status_kind, Neutral);
    EXPECT_EQ(app.status_text.Get(), u"ゲームを起動します・・・");
  }
  EXPECT_EQ(starts, 1);

  // Once the game counts as started nothing more happens, even after it is closed again.
  app.game_started = true;
  app.SetStatus(Neutral, u"ゲームプロセスを待機中");
  LaunchCheck(app, launched, start);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(app.status_text.Get(), u"ゲームプロセスを待機中");
}

TEST_F(LauncherTest, TheCheckDoesNothingWhenLaunchingIsOffOrTheGameWasFound) {
  struct Case {
    bool launchGame, gameStarted;
  } cases[] = {{false, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "launch_game " << c.launchGame << ", game_started " << c.gameStarted);
    DataHandler fresh;
    fresh.launch_game = c.launchGame;
    fresh.game_started = c.gameStarted;
    bool launched = false;
    int starts = 0;
    // Three calls per case show that repeated passes change nothing either.
    for (int pass = 0; pass < 3; ++pass) LaunchCheck(fresh, launched, [&] { ++starts; });
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(launched);
    EXPECT_NE(fresh.status_text.Get(), u"ゲームを起動します・・・");
  }
  // Turning the setting on after the launch happened starts nothing more.
  DataHandler later;
  // launched is already true, so even with both settings on no second launch starts.
  bool launched = true;
  later.launch_game = true;
  later.game_started = true;
  int starts = 0;
  LaunchCheck(later, launched, [&] { ++starts; });
  EXPECT_EQ(starts, 0);
}

// The check without a callback starts the real thread; shellError makes it log, and the loop keeps
// calling the check for up to 10 s until the thread sets game_started.
TEST_F(LauncherTest, TheLauncherThreadSetsGameStartedWhileTheLoopGoesOn) {
  shellError = 2;
  app.launch_game = true;
  bool launched = false;
  LaunchCheck(app, launched);  // the real detached thread
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!app.game_started && std::chrono::steady_clock::now() < deadline) {
    LaunchCheck(app, launched);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(app.game_started);
  // The thread sets the flag after its log entry; the entry is complete once the file is closed.
  EXPECT_EQ(links.size(), 1u);
  EXPECT_EQ(Log(), "1\x8C\x8E" "2\x93\xFA 3:4.5 [ERROR] LaunchApp, ShellExecuteEx: " + ErrorText(2) + "\r\n\r\n");
}
