// The fake game's scenario mode, which whole-run tests build on: timed steps change what a reader of
// the game's memory sees, and an exit step ends the game with its code.

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win32/game_process_win.h"
#include "tests/support/fake_game_win.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr std::uint64_t kSpeedOffset = 0x143B9A8;
constexpr std::uint64_t kStationIndexOffset = 0x104F9C4;

template <class T>
T ReadValue(platform::Win32Process& process, std::uint64_t address) {
  T value{};
  EXPECT_TRUE(process.Read(address, &value, sizeof value));
  return value;
}

}  // namespace

TEST(FakeGameScenario, TimedStepsChangeTheGameAndAnExitStepEndsIt) {
  ScopedWorkingFolder folder;
  {
    std::ofstream scenario(folder.path() / "run.txt", std::ios::binary);
    scenario << "# a station stop\r\n"
                "at 0: set speed 30.5\r\n"
                "at 0: set stationIndex 1\r\n"
                "\r\n"
                "at 400: set speed 0\r\n"
                "at 400: set stationIndex 2\r\n"
                "at 800: exit 5\r\n";
  }
  FakeGame game(FakeGame::Build::Supported, (folder.path() / "run.txt").string());
  ASSERT_TRUE(game.started()) << game.error();
  std::unique_ptr<platform::Win32Process> process = platform::OpenForReading(game.pid);
  ASSERT_NE(process, nullptr);

  // The first steps run at once; wait (bounded) for the stop.
  const ULONGLONG deadline = GetTickCount64() + 10000;
  bool sawRunning = false;
  std::int32_t station = 0;
  while ((station = ReadValue<std::int32_t>(*process, game.base + kStationIndexOffset)) != 2 &&
         GetTickCount64() < deadline) {
    if (station == 1 && ReadValue<double>(*process, game.base + kSpeedOffset) == 30.5) sawRunning = true;
    Sleep(5);
  }
  EXPECT_TRUE(sawRunning);
  ASSERT_EQ(station, 2);
  EXPECT_EQ(ReadValue<double>(*process, game.base + kSpeedOffset), 0.0);
  EXPECT_EQ(game.WaitForExit(10000), 5);
}

TEST(FakeGameScenario, ABadScenarioLineIsReportedAndTheGameDoesNotStart) {
  ScopedWorkingFolder folder;
  {
    std::ofstream scenario(folder.path() / "bad.txt", std::ios::binary);
    scenario << "at 0: set speed 1\nat 10: set sped 2\n";
  }
  FakeGame game(FakeGame::Build::Supported, (folder.path() / "bad.txt").string());
  EXPECT_FALSE(game.started());
  EXPECT_NE(game.error().find("error: scenario line 2: unknown variable 'sped'"), std::string::npos) << game.error();
  EXPECT_EQ(game.WaitForExit(10000), 2);
}
