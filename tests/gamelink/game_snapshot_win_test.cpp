// A snapshot of the fake game through ReadProcessMemory: the rows that share a page come in one call
// (13 calls for the 21 rows) and every field holds the bytes a read of its row alone gives.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gamelink/game_snapshot.h"
#include "platform/win32/game_process_win.h"
#include "tests/gamelink/row_bytes.h"
#include "tests/support/counting_process.h"
#include "tests/support/fake_game_win.h"

// FakeGame stands behind the same table as the fake image, so the batching seen through
// ReadProcessMemory must match the 13 calls counted in memory.
TEST(GameSnapshotOfTheFakeGame, ThirteenCallsGiveEveryRowTheBytesItsOwnReadGives) {
  FakeGame game(FakeGame::Build::Supported);
  ASSERT_TRUE(game.started()) << game.error();
  // A value in every variable, the time fields all different.
  const std::pair<const char*, const char*> values[] = {
      {"isLoaded.main", "1"},         {"isPaused", "2"},           {"isRunning", "3"},
      {"trainNumRaw", "1234M_05"},    {"lineRaw", "Lines/keihintohoku/data"},
      {"stationIndex", "7"},          {"speed", "45.678"},         {"speedLimit", "95"},
      {"stopDistance", "-12.5"},      {"powerNotch", "3"},         {"brakeNotch", "2"},
      {"bp", "0.1"},                  {"clockTime", "10:11:12"},   {"arrivalTime", "13:14:15"},
      {"departureTime", "16:17:18"},
  };
  // Each variable is set by name, and every setting must succeed before reading starts.
  for (const auto& [variable, value] : values) ASSERT_TRUE(game.Set(variable, value)) << variable;

  std::unique_ptr<platform::Win32Process> process = platform::OpenForReading(game.pid);
  ASSERT_NE(process, nullptr) << GetLastError();
  // CountingProcess counts the snapshot's reads, while the reference reads below go straight to
  // process and are not counted.
  CountingProcess counted(*process);
  GameSnapshot s;
  ASSERT_TRUE(TakeSnapshot(&counted, s, game.base, false));
  EXPECT_EQ(counted.calls, 13);

  GameSnapshot rowByRow;
  BuildReadTable(rowByRow, false);
  for (const GameVarEntry& row : rowByRow.table) {
    // Each row is read alone here, giving the bytes every batched field must equal.
    ASSERT_TRUE(process->Read(game.base + row.offset, row.destination, static_cast<std::size_t>(row.size)))
        << "offset " << row.offset << ", error " << GetLastError();
  }
  for (std::size_t row = 0; row < s.table.size(); ++row) {
    EXPECT_EQ(RowBytes(s, row), RowBytes(rowByRow, row)) << "row " << row + 1;
  }
  EXPECT_EQ(s.lineId, "keihintohoku");
  // The stored times come back as hour, minute, second for all three fields.
  EXPECT_EQ(s.clockTime, (std::array<std::int32_t, 3>{10, 11, 12}));
  EXPECT_EQ(s.arrivalTime, (std::array<std::int32_t, 3>{13, 14, 15}));
  EXPECT_EQ(s.departureTime, (std::array<std::int32_t, 3>{16, 17, 18}));
  // Power 3 with brake 2 gives -2.
  EXPECT_EQ(s.mascon, -2);
}

TEST(GameSnapshotOfTheFakeGame, AGameThatHasEndedFailsTheFirstCall) {
  FakeGame game(FakeGame::Build::Supported);
  ASSERT_TRUE(game.started()) << game.error();
  std::unique_ptr<platform::Win32Process> process = platform::OpenForReading(game.pid);
  ASSERT_NE(process, nullptr) << GetLastError();
  // The process is opened first, so only reading fails, not opening.
  game.End();
  CountingProcess counted(*process);
  GameSnapshot s;
  s.stationIndex = 42;
  EXPECT_FALSE(TakeSnapshot(&counted, s, game.base, false));
  // The first read, row 1, fails and stops the fill, so no other row or derived field changes and
  // stationIndex keeps 42.
  EXPECT_EQ(counted.calls, 1);
  EXPECT_EQ(s.stationIndex, 42);
}
