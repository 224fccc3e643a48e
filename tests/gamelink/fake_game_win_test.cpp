// The fake game's scenario mode, which whole-run tests build on: timed steps change what a reader of
// the game's memory sees, and an exit step ends the game with its code.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <thread>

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

// The benchmarks' timing of the game's own thread: it answers when its stretch is over, with the
// gaps it saw; a reader's calls, each of which stops that thread under Wine, show among them.
TEST(FakeGameTimeGaps, AnswersWithTheGapsOfItsStretchAndRefusesABadOne) {
  FakeGame game(FakeGame::Build::Supported);
  ASSERT_TRUE(game.started()) << game.error();
  std::unique_ptr<platform::Win32Process> process = platform::OpenForReading(game.pid);
  ASSERT_NE(process, nullptr);
  std::string reply;
  std::thread timer([&] { reply = game.Command("time-gaps 1000 20", 30000); });
  // Reads while it spins (the reply comes only after the stretch).
  const ULONGLONG start = GetTickCount64();
  int reads = 0;
  while (GetTickCount64() - start < 800) {
    ReadValue<std::int32_t>(*process, game.base + kStationIndexOffset);
    ++reads;
    Sleep(20);
  }
  timer.join();
  long long gaps = -1, total = -1, longest = -1, threshold = -1, ms = -1;
  ASSERT_EQ(std::sscanf(reply.c_str(), "gaps %lld total_us %lld longest_us %lld threshold_us %lld ms %lld", &gaps,
                        &total, &longest, &threshold, &ms),
            5)
      << reply;
  EXPECT_EQ(threshold, 20);
  EXPECT_EQ(ms, 1000);
  EXPECT_GE(total, longest) << reply;
  EXPECT_GE(longest * std::max(gaps, 1LL), total) << reply;
  EXPECT_GT(reads, 10);
  EXPECT_EQ(game.Command("time-gaps 0"), "error: bad time-gaps '0' (want <ms> [<threshold us>])");
  EXPECT_EQ(game.Command("set speed 1"), "ok") << "the game takes commands again";
}
