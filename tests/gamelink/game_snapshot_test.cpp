/*
 * Checks TakeSnapshot, the line and train-number converters and DumpLines against a
 * FakeProcessMemory image. FillGame puts a distinct known value in every table row, and FillPages
 * fills every page holding a row with seeded random bytes. Tests compare fields either to the
 * known values or, through RowBytes, to what reading each row of a fresh BuildReadTable alone
 * gives. The fake records every read in calls, and its failing and partial sets make chosen
 * addresses fail or copy only part. That lets the tests count reads, check that rows sharing a
 * page are batched, and see which rows keep old bytes after a failure.
 */
#include "gamelink/game_snapshot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

#include "tests/gamelink/row_bytes.h"
#include "tests/support/fake_process_memory.h"

namespace {

// The read table's offsets in reading order, rows 2-21 (row 1 depends on the alternative flag).
constexpr std::int32_t kRowOffsets[] = {0x146CD30, 0x13FEEE7, 0xE49D48,  0x16DEBFA, 0x104F9C4, 0x143B9A8, 0x1466C94,
                                        0x16B4128, 0x1745EA0, 0x1745EA4, 0x16B23C0, 0x16D9B4C, 0x16D9B48, 0x16D9B44,
                                        0x16D9B74, 0x16D9B70, 0x16D9B6C, 0x1439690, 0x1439694, 0x1439698};

// The array is zero-initialised, so every byte after the text is NUL, which gives convertLineID a
// terminator for short texts.
std::array<char, 128> LineText(const char* text) {
  std::array<char, 128> raw{};
  std::memcpy(raw.data(), text, std::strlen(text));
  return raw;
}

// Copies the bytes verbatim, embedded NULs included, and leaves the rest zero; an empty string
// yields twelve NULs.
std::array<char, 12> TrainBytes(const std::string& bytes) {
  std::array<char, 12> raw{};
  std::memcpy(raw.data(), bytes.data(), bytes.size());
  return raw;
}

// A game image holding a distinct value in every row.
void FillGame(FakeProcessMemory& game) {
  // Row 1 holds 1 at its default location and 0 at its alternative one, so isLoaded shows which
  // location was read.
  game.Put<std::uint8_t>(0xE6D9A0, 1);
  game.Put<std::uint8_t>(0x16F4E78, 0);
  game.Put<std::uint8_t>(0x146CD30, 1);
  game.Put<std::uint8_t>(0x13FEEE7, 1);
  // Twelve bytes: the number before the underscore, then NUL padding.
  game.PutBytes(0xE49D48, "1234M_05\0\0\0\0", 12);
  // 23 characters plus their NUL, written into the start of the 128-byte line field.
  game.PutBytes(0x16DEBFA, "Lines/keihintohoku/data", 24);
  game.Put<std::int32_t>(0x104F9C4, 3);
  game.Put<double>(0x143B9A8, 45.678);
  game.Put<std::int32_t>(0x1466C94, 95);
  game.Put<double>(0x16B4128, 12.34);
  // Power 3 with brake 2 gives mascon -2, because a non-zero brake wins.
  game.Put<std::int32_t>(0x1745EA0, 3);
  game.Put<std::int32_t>(0x1745EA4, 2);
  game.Put<double>(0x16B23C0, 0.1);
  // Clock and arrival time: second, minute, hour at rising addresses; departure: hour, minute, second.
  game.Put<std::int32_t>(0x16D9B44, 7), game.Put<std::int32_t>(0x16D9B48, 3), game.Put<std::int32_t>(0x16D9B4C, 15);
  // Arrival: 30 s, 4 min, 15 h at rising addresses, expected back as {15, 4, 30}.
  game.Put<std::int32_t>(0x16D9B6C, 30), game.Put<std::int32_t>(0x16D9B70, 4), game.Put<std::int32_t>(0x16D9B74, 15);
  // Departure is stored hour first, so {15, 5, 0} comes back in the same order.
  game.Put<std::int32_t>(0x1439690, 15), game.Put<std::int32_t>(0x1439694, 5), game.Put<std::int32_t>(0x1439698, 0);
}

// Different bytes, from `seed`, in every page that holds a row of the table (either location of row 1).
void FillPages(FakeProcessMemory& game, unsigned seed) {
  // A fixed seed makes the fill repeatable, and seeds 1 and 2 give different images for the old
  // and new values of one test.
  std::mt19937 random(seed);
  for (bool alternative : {false, true}) {
    GameSnapshot s;
    // Both tables are walked so either location of row 1 gets random bytes.
    BuildReadTable(s, alternative);
    for (const GameVarEntry& row : s.table) {
      // Rounds down to the page start: offset 0x104F9C4 gives 0x104F000, and the loop overwrites
      // 0x104F000 through 0x104FFFF. Rows sharing a page are filled more than once.
      const std::size_t page = static_cast<std::size_t>(row.offset) / 4096 * 4096;
      for (std::size_t i = 0; i < 4096; ++i) game.image[page + i] = static_cast<std::uint8_t>(random());
    }
  }
}

}  // namespace

TEST(TakeSnapshot, ReadsEveryRowIntoItsField) {
  FakeProcessMemory game;
  FillGame(game);
  GameSnapshot s;
  // Passing false selects row 1's default location.
  ASSERT_TRUE(TakeSnapshot(&game, s, FakeProcessMemory::kBase, false));
  EXPECT_EQ(s.isLoaded, 1);
  EXPECT_EQ(s.isPaused, 1);
  EXPECT_EQ(s.isRunning, 1);
  EXPECT_EQ(s.lineId, "keihintohoku");
  EXPECT_EQ(s.trainNum, "1234M");
  EXPECT_EQ(s.stationIndex, 3);
  EXPECT_EQ(s.speed, 45.678);
  EXPECT_EQ(s.speedLimit, 95);
  EXPECT_EQ(s.stopDistance, 12.34);
  EXPECT_EQ(s.powerNotch, 3);
  EXPECT_EQ(s.brakeNotch, 2);
  EXPECT_EQ(s.mascon, -2);
  EXPECT_EQ(s.bp, 0.1);
  EXPECT_EQ(s.clockTime, (std::array<std::int32_t, 3>{15, 3, 7}));
  EXPECT_EQ(s.arrivalTime, (std::array<std::int32_t, 3>{15, 4, 30}));
  EXPECT_EQ(s.departureTime, (std::array<std::int32_t, 3>{15, 5, 0}));
}

TEST(TakeSnapshot, AlternativeFlagMovesOnlyRowOne) {
  for (bool alternative : {false, true}) {
    SCOPED_TRACE(alternative);
    FakeProcessMemory game;
    FillGame(game);
    GameSnapshot s;
    ASSERT_TRUE(TakeSnapshot(&game, s, FakeProcessMemory::kBase, alternative));
    // The alternative location changes only the address of the first call, not how many reads are
    // made.
    ASSERT_EQ(game.calls.size(), 13u);
    EXPECT_EQ(game.calls[0].address, FakeProcessMemory::kBase + (alternative ? 0x16F4E78 : 0xE6D9A0));
    EXPECT_EQ(game.calls[0].size, 1u);
    // The second call starts at row 2, so row 1 is always read on its own.
    EXPECT_EQ(game.calls[1].address, FakeProcessMemory::kBase + kRowOffsets[0]) << "row 2 follows";
    EXPECT_EQ(s.isLoaded, alternative ? 0 : 1);
  }
}

TEST(TakeSnapshot, ReadsTheRowsThatShareAPageWithOneCall) {
  // The calls of a fill: one per row, except rows 10-11, 13-18 (the clock and the arrival time, with
  // 28 bytes between them) and 19-21, which each lie in one page.
  const FakeProcessMemory::Call expected[] = {
      {0xE6D9A0, 1},   {0x146CD30, 1}, {0x13FEEE7, 1}, {0xE49D48, 12},  {0x16DEBFA, 128},
      {0x104F9C4, 4},  {0x143B9A8, 8}, {0x1466C94, 4}, {0x16B4128, 8},  {0x1745EA0, 8},
      {0x16B23C0, 8},  {0x16D9B44, 52}, {0x1439690, 12},
  };
  FakeProcessMemory game;
  FillGame(game);
  GameSnapshot s;
  ASSERT_TRUE(TakeSnapshot(&game, s, FakeProcessMemory::kBase, false));
  // 21 rows in 13 calls. For example, the 52-byte read runs from 0x16D9B44 to the end of the int32
  // at 0x16D9B74, since 0x16D9B78 - 0x16D9B44 = 0x34.
  ASSERT_EQ(game.calls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    // Calls record absolute addresses, so the base is subtracted before comparing with the table's
    // offsets.
    EXPECT_EQ(game.calls[i].address - FakeProcessMemory::kBase, expected[i].address) << "call " << i + 1;
    EXPECT_EQ(game.calls[i].size, expected[i].size) << "call " << i + 1;
  }
}

// Random bytes make any misplaced slice of a batched read show up as wrong field contents.
TEST(TakeSnapshot, EveryFieldHoldsTheBytesItsRowReadAloneWouldGive) {
  FakeProcessMemory game;
  FillPages(game, 1);
  for (bool alternative : {false, true}) {
    SCOPED_TRACE(alternative);
    GameSnapshot s;
    ASSERT_TRUE(TakeSnapshot(&game, s, FakeProcessMemory::kBase, alternative));
    GameSnapshot rowByRow;
    // The reference snapshot reads each row alone into its own fields, because its table was built
    // on it.
    BuildReadTable(rowByRow, alternative);
    for (const GameVarEntry& row : rowByRow.table) {
      ASSERT_TRUE(game.Read(FakeProcessMemory::kBase + row.offset, row.destination, static_cast<std::size_t>(row.size)));
    }
    for (std::size_t row = 0; row < s.table.size(); ++row) {
      // RowBytes compares row 1 through the default table, which still addresses the loaded-flag
      // field when the alternative location was read.
      EXPECT_EQ(RowBytes(s, row), RowBytes(rowByRow, row)) << "row " << row + 1;
    }
  }
}

// A read that fails, or copies only part of its bytes, ends the fill as a failed row read alone did:
// the rows before its first row have their new bytes, that row and every row after it keep the old.
TEST(TakeSnapshot, AFailedOrPartialReadKeepsItsRowsAndAllAfter) {
  struct Case {
    const char* what;
    // Relative to the base. For a partial case, the read covering this address copies only the
    // bytes before it.
    std::int32_t offset;
    bool partial;
    // Reads made, counting the failed one as the last.
    std::size_t calls;
    std::size_t firstOldRow;       // 1-based
    bool firstOldRowMayHoldPart;  // a row read alone may hold what a partial copy left in it
  } cases[] = {
      {"row 6 fails (read alone)", 0x104F9C4, false, 6, 6, false},
      {"row 11 fails (read with row 10)", 0x1745EA4, false, 10, 10, false},
      {"row 18 fails (read with rows 13-17)", 0x16D9B6C, false, 12, 13, false},
      {"rows 13-18 copied up to row 18", 0x16D9B6C, true, 12, 13, false},
      {"rows 19-21 copied up to row 21", 0x1439698, true, 13, 19, false},
      {"row 5 copied half (read alone)", 0x16DEBFA + 64, true, 5, 5, true},
  };
  FakeProcessMemory game;
  GameSnapshot oldValues, newValues;
  // The old values come from seed 1. The image then stays at seed 2 for every case, so a fully
  // read row would hold the new bytes.
  FillPages(game, 1);
  ASSERT_TRUE(TakeSnapshot(&game, oldValues, FakeProcessMemory::kBase, false));
  FillPages(game, 2);
  ASSERT_TRUE(TakeSnapshot(&game, newValues, FakeProcessMemory::kBase, false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    game.calls.clear();
    game.failing.clear();
    game.partial.clear();
    (c.partial ? game.partial : game.failing).insert(FakeProcessMemory::kBase + c.offset);
    // Each case starts from the old values, so any row left untouched is still recognisable.
    GameSnapshot s = oldValues;
    EXPECT_FALSE(TakeSnapshot(&game, s, FakeProcessMemory::kBase, false));
    EXPECT_EQ(game.calls.size(), c.calls) << "reading stops at the failed read";
    for (std::size_t row = 0; row < s.table.size(); ++row) {
      // A partially copied row read alone may hold a mix of bytes, so its contents are not
      // checked.
      if (row + 1 == c.firstOldRow && c.firstOldRowMayHoldPart) continue;
      // Example: row 11 failing with row 10 gives firstOldRow 10, so rows 1-9 must match the new
      // values and rows 10-21 the old.
      const GameSnapshot& expected = row + 1 < c.firstOldRow ? newValues : oldValues;
      EXPECT_EQ(RowBytes(s, row), RowBytes(expected, row)) << "row " << row + 1;
    }
    // Derived fields are not recomputed after a failed fill.
    EXPECT_EQ(s.lineId, oldValues.lineId);
    EXPECT_EQ(s.mascon, oldValues.mascon);
  }
}

// A null process or a zero base fails before any read, yet the table is still rebuilt with all 21
// rows.
TEST(TakeSnapshot, NothingIsReadWithoutProcessOrBase) {
  FakeProcessMemory game;
  GameSnapshot s;
  EXPECT_FALSE(TakeSnapshot(nullptr, s, FakeProcessMemory::kBase, false));
  EXPECT_FALSE(TakeSnapshot(&game, s, 0, false));
  EXPECT_TRUE(game.calls.empty());
  EXPECT_EQ(s.table.size(), 21u) << "the table is rebuilt first";
}

TEST(TakeSnapshot, AFailedRowSixKeepsLaterRowsAndDerivedFields) {
  FakeProcessMemory game;
  FillGame(game);
  GameSnapshot s;
  s.isLoaded = 0;
  s.speed = 99.5;
  s.clockTime = {1, 2, 3};
  s.lineId = "old";
  s.trainNum = "oldtrain";
  s.mascon = 4;
  s.stationIndex = 42;
  // Row 6 is read alone, so the failure is its sixth call.
  game.FailAt(0x104F9C4);

  EXPECT_FALSE(TakeSnapshot(&game, s, FakeProcessMemory::kBase, false));
  EXPECT_EQ(game.calls.size(), 6u) << "reading stops at the failed row";
  EXPECT_EQ(s.isLoaded, 1);  // rows 1-5 have the new bytes
  EXPECT_EQ(std::string(s.lineRaw.data()), "Lines/keihintohoku/data");
  EXPECT_EQ(s.stationIndex, 42);  // rows 6-21 and the derived fields keep their values
  EXPECT_EQ(s.speed, 99.5);
  EXPECT_EQ(s.clockTime, (std::array<std::int32_t, 3>{1, 2, 3}));
  EXPECT_EQ(s.lineId, "old");
  EXPECT_EQ(s.trainNum, "oldtrain");
  EXPECT_EQ(s.mascon, 4);
}

// The read must land in the copy's own fields even though the copy was made from a filled
// snapshot.
TEST(TakeSnapshot, ACopyReadsIntoItselfNotIntoTheOriginal) {
  FakeProcessMemory game;
  FillGame(game);
  GameSnapshot original;
  ASSERT_TRUE(TakeSnapshot(&game, original, FakeProcessMemory::kBase, false));
  GameSnapshot copy = original;
  game.Put<std::int32_t>(0x104F9C4, 4);
  ASSERT_TRUE(TakeSnapshot(&game, copy, FakeProcessMemory::kBase, false));
  EXPECT_EQ(copy.stationIndex, 4);
  EXPECT_EQ(original.stationIndex, 3);
}

// The cases show the rule: a positive brake gives -brake, otherwise the power notch is used,
// clamped at 0. So {0, 9} gives -9, {-1, 0} gives 0 and {5, -3} gives 5.
TEST(TakeSnapshot, DerivesMascon) {
  struct Case {
    std::int32_t power, brake, mascon;
  } cases[] = {{3, 0, 3}, {3, 2, -2}, {-1, 0, 0}, {0, 9, -9}, {0, 0, 0}, {5, -3, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "power " << c.power << " brake " << c.brake);
    FakeProcessMemory game;
    // Only the two notch rows are set; every other row reads whatever the fake holds.
    game.Put(0x1745EA0, c.power);
    game.Put(0x1745EA4, c.brake);
    GameSnapshot s;
    ASSERT_TRUE(TakeSnapshot(&game, s, FakeProcessMemory::kBase, false));
    EXPECT_EQ(s.mascon, c.mascon);
  }
}

// '/', '\\' and '_' all act as separators, while '.', '-' and ':' do not. The slug runs from the
// first separator to the next separator or to the end. No separator, or two adjacent ones, gives
// an empty slug.
TEST(ConvertLineID, CutsTheTextBetweenTheFirstTwoSeparators) {
  struct Case {
    const char* text;
    const char* slug;
  } cases[] = {
      {"Lines/keihintohoku/data", "keihintohoku"},
      {"a\\saikyo\\b", "saikyo"},
      {"x_chuo_y", "chuo"},
      {"abc", ""},
      {"/oga", "oga"},
      {"a//b", ""},
      {"", ""},
      {"a/b.c-d:e", "b.c-d:e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string slug;
    // The result is true even when the slug is empty.
    EXPECT_TRUE(convertLineID(LineText(c.text), slug));
    EXPECT_EQ(slug, c.slug);
  }
}

TEST(ConvertLineID, StopsAtTheFirstNulAndAtTheEndOfTheField) {
  std::array<char, 128> raw = LineText("a/yama");
  // The NUL at index 6 ends the text, so the "note/x" after it is never scanned.
  raw[6] = '\0';
  std::memcpy(raw.data() + 7, "note/x", 6);
  std::string slug;
  convertLineID(raw, slug);
  EXPECT_EQ(slug, "yama");

  std::array<char, 128> full;
  full.fill('q');
  full[0] = '/';
  slug.clear();
  convertLineID(full, slug);
  // With no NUL, scanning stops at byte 128, so the slug is the 127 bytes after the leading '/'.
  EXPECT_EQ(slug, std::string(127, 'q'));
}

TEST(ConvertLineID, AppendsToTheOutput) {
  std::string out = "x";
  // The slug is appended to "x" rather than replacing it.
  convertLineID(LineText("/oga/"), out);
  EXPECT_EQ(out, "xoga");
}

// Without an underscore all 12 bytes are kept, NULs included. "回送" is six UTF-8 bytes ending right
// before the underscore.
TEST(ConvertTrainNum, KeepsBytesBeforeTheFirstUnderscoreNulsIncluded) {
  struct Case {
    std::string raw, number;
  } cases[] = {
      {std::string("1234M_05\0\0\0\0", 12), "1234M"},
      {std::string("12\0\0" "56789012", 12), std::string("12\0\0" "56789012", 12)},
      {std::string("_123", 4), ""},
      {std::string("", 0), std::string(12, '\0')},
      {std::string("回送_", 7), "回送"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    std::string number;
    EXPECT_TRUE(convertTrainNum(TrainBytes(c.raw), number));
    EXPECT_EQ(number, c.number);
  }
}

TEST(SnapshotDumpLines, GivesFiveLines) {
  GameSnapshot s;
  s.isLoaded = 1;
  s.isRunning = 7;  // any non-zero byte is true
  s.stationIndex = 3;
  s.stopDistance = 12.34;
  s.speed = 45.678;
  s.speedLimit = 95;
  s.trainNumRaw = TrainBytes(std::string("1234M_05\0xy", 11));
  s.lineRaw = LineText("Lines/chuo/data");
  s.bp = 0.1;
  // The stop distance is printed with one decimal (12.3), the speed with two (45.68) and the limit
  // as an integer. The tn and tl lines show the raw fields up to their first NUL, unconverted.
  EXPECT_EQ(DumpLines(s), (std::vector<std::string>{"load: true, pause: false, run: true", "s: 3 (12.3, 45.68, 95)",
                                                    "tn: 1234M_05", "tl: Lines/chuo/data", "bp: 0.1"}));
}

TEST(SnapshotDumpLines, CopesWithAnyFieldContent) {
  GameSnapshot s;
  // With no NUL, the tn and tl lines are still bounded by the fields' sizes.
  s.trainNumRaw.fill('9');  // no NUL at all: 12 bytes
  s.lineRaw.fill('L');
  s.stopDistance = -1e300;
  s.speed = std::numeric_limits<double>::quiet_NaN();
  s.bp = 1e21;
  const auto lines = DumpLines(s);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "tn: " + std::string(12, '9'));
  EXPECT_EQ(lines[3], "tl: " + std::string(128, 'L'));
  EXPECT_EQ(lines[4], "bp: 1e+21");
  // ", 0)" is the default speed limit printed after the NaN speed.
  EXPECT_NE(lines[1].find(", nan, 0)"), std::string::npos) << lines[1];
}
