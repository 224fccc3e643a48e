// Game recordings: the file format read back as written, truncated and damaged files, the recorder on
// the byte-reading seam (fills as TakeSnapshot reads them, a failed read, buffered writes, a write that
// fails) and the recordings folder's names and bounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <system_error>

#include "core/log.h"
#include "gamelink/game_recorder.h"
#include "gamelink/game_recording.h"
#include "gamelink/game_snapshot.h"
#include "gamelink/recorded_game_process.h"
#include "gamelink/recordings_folder.h"
#include "tests/support/fake_process_memory.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The header used by every test that does not vary it: program version, game version and the
// alternative flag off.
const RecordingHeader kHeader{"1.0.19", "1.0.1.654", false};

// The bytes of each row of a snapshot whose fields are `s`, in table order.
std::vector<std::string> RowsOf(GameSnapshot s, bool alternative = false) {
  // `s` is taken by value, so the table's destinations point into this copy. Each row's bytes are
  // copied out here, before the copy is gone at return.
  BuildReadTable(s, alternative);
  std::vector<std::string> rows;
  for (const GameVarEntry& row : s.table) {
    rows.emplace_back(static_cast<const char*>(row.destination), static_cast<std::size_t>(row.size));
  }
  return rows;
}

// The stop distance is 800 minus the speed, so a change of speed always changes two rows. For
// example, speed 40.5 gives a distance of 759.5.
GameSnapshot Moving(std::int32_t station, double speed, std::int32_t second) {
  GameSnapshot s;
  s.isLoaded = 1;
  s.isRunning = 1;
  std::memcpy(s.trainNumRaw.data(), "1234M_05", 8);
  std::memcpy(s.lineRaw.data(), "Lines/chuo/data", 15);
  s.stationIndex = station;
  s.speed = speed;
  s.speedLimit = 95;
  s.stopDistance = 800 - speed;
  s.powerNotch = 3;
  s.clockTime = {10, 5, second};
  return s;
}

// One encoder for all fills, because it stores only the rows that changed since the fill it
// encoded before.
std::string Encode(const RecordingHeader& header, const std::vector<RecordedFill>& fills) {
  std::string bytes = RecordingEncoder::Header(header);
  RecordingEncoder encoder;
  for (const RecordedFill& fill : fills) encoder.Append(fill, bytes);
  return bytes;
}

// Compared field by field, with the fill's index in the trace, so a failure names the fill and the
// field.
void ExpectSameFills(const std::vector<RecordedFill>& actual, const std::vector<RecordedFill>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("fill " + std::to_string(i));
    EXPECT_EQ(actual[i].millisecondsSinceAttach, expected[i].millisecondsSinceAttach);
    EXPECT_EQ(actual[i].failedRow, expected[i].failedRow);
    EXPECT_EQ(actual[i].rows, expected[i].rows);
  }
}

// Three fills: a full one, one whose row 6 failed, and one after it.
std::vector<RecordedFill> SampleFills() {
  // The second fill failed at row 6, so only rows 1 to 5 were read. The resize keeps failedRow - 1
  // rows, as the recorder does.
  std::vector<RecordedFill> fills{{0, 0, RowsOf(Moving(2, 40.5, 1))},
                                  {410, 6, RowsOf(Moving(2, 41, 1))},
                                  {820, 0, RowsOf(Moving(3, 0, 2))}};
  fills[1].rows.resize(5);
  return fills;
}

// Runs for both values of the alternative flag, which must come back from the header unchanged.
TEST(GameRecordingFormat, ReadsBackWhatWasWrittenWithOnlyTheChangedRowsStored) {
  for (bool alternative : {false, true}) {
    SCOPED_TRACE(alternative);
    const RecordingHeader header{"1.0.19", "1.0.1.654", alternative};
    const std::vector<RecordedFill> fills = SampleFills();
    const std::string bytes = Encode(header, fills);
    const ParsedRecording parsed = ParseRecording(bytes);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.header.programVersion, "1.0.19");
    EXPECT_EQ(parsed.header.gameVersion, "1.0.1.654");
    EXPECT_EQ(parsed.header.alternative, alternative);
    ExpectSameFills(parsed.fills, fills);

    // 219 bytes a full fill; a fill that changes the speed, the distance and the station takes the
    // record's head and those rows only.
    const std::size_t header_size = RecordingEncoder::Header(header).size();
    RecordingEncoder encoder;
    std::string first, second;
    encoder.Append(fills[0], first);
    RecordedFill next{1230, 0, RowsOf(Moving(2, 42, 1))};
    encoder.Append(next, second);
    // 155 bytes in all. The read table's 21 entries of 6 bytes begin at byte 29, which is why the
    // damage test finds row 2 at byte 35.
    EXPECT_EQ(header_size, 8u + 2 + 7 + 10 + 1 + 1 + 21 * 6);
    // 23 bytes: the two 8-byte fields are the changed speed and stop distance. The station stayed
    // at 2.
    EXPECT_EQ(second.size(), 1u + 2 + 1 + 3 + 8 + 8) << "the speed and the stop distance changed";
  }
}

// Every cut from 1 byte to one short of the whole file is parsed.
TEST(GameRecordingFormat, ATruncatedFileKeepsTheFillsBeforeTheCutAndNamesItsOffset) {
  const std::vector<RecordedFill> fills = SampleFills();
  const std::string whole = Encode(kHeader, fills);
  const std::size_t headerSize = RecordingEncoder::Header(kHeader).size();
  // Where each fill record ends.
  std::vector<std::size_t> ends;
  {
    std::string bytes = RecordingEncoder::Header(kHeader);
    RecordingEncoder encoder;
    for (const RecordedFill& fill : fills) {
      encoder.Append(fill, bytes);
      // `ends` holds the file offset just past each fill record.
      ends.push_back(bytes.size());
    }
  }
  for (std::size_t cut = 1; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const ParsedRecording parsed = ParseRecording(whole.substr(0, cut));
    std::size_t complete = 0;
    while (complete < ends.size() && ends[complete] <= cut) ++complete;
    // A cut exactly at the end of the header or of a record is a valid, shorter recording. Any
    // other cut is reported at the cut itself, with a message that depends on whether the cut lies
    // inside the header.
    if (cut == headerSize || std::find(ends.begin(), ends.end(), cut) != ends.end()) {
      EXPECT_EQ(parsed.error, "") << "a cut between records is a shorter recording";
    } else {
      EXPECT_EQ(parsed.errorOffset, cut);
      EXPECT_NE(parsed.error.find(cut < headerSize ? "ends inside its header" : "the file ends at byte " + std::to_string(cut)),
                std::string::npos)
          << parsed.error;
    }
    // Whether or not there is an error, the fills before the cut are kept.
    ExpectSameFills(parsed.fills, std::vector<RecordedFill>(fills.begin(), fills.begin() + static_cast<long>(complete)));
  }
}

// Each case overwrites bytes of a whole recording and expects a message, the offset where the
// damage is reported, and how many fills come before it.
TEST(GameRecordingFormat, DamageIsFoundWhereItIs) {
  const std::string whole = Encode(kHeader, SampleFills());
  const std::size_t headerSize = RecordingEncoder::Header(kHeader).size();
  RecordingEncoder encoder;
  std::string firstFill;
  encoder.Append(SampleFills()[0], firstFill);
  std::string secondFill;
  encoder.Append(SampleFills()[1], secondFill);
  // The offsets of the second and third fill records are derived from the sizes of the records
  // encoded before them.
  const std::size_t second = headerSize + firstFill.size();  // where the second fill record starts
  const std::size_t third = second + secondFill.size();
  struct Case {
    const char* name;
    std::size_t at;
    // The overwrite keeps the file's length. `replace` swaps exactly `bytes.size()` bytes.
    std::string bytes;  // written over the file from `at`
    // The offset can differ from `at`. The later time of the second fill is only wrong next to the
    // third fill, so it is reported at `third + 1`.
    std::uint64_t offset;
    const char* error;
    // The fills parsed before the damaged record.
    std::size_t fillsKept;
  } cases[] = {
      {"not a recording", 0, "LMGAMRED", 0, "not a game recording", 0},
      {"another format version", 8, std::string("\x02\x00", 2), 8, "format version 2 is not known", 0},
      {"another read table", 8 + 2 + 7 + 10 + 1 + 1 + 6, std::string("\x01", 1), 8 + 2 + 7 + 10 + 1 + 1 + 6,
       "row 2 of the recording's read table is not this program's", 0},
      {"no fill tag", second, "X", second, "expected a fill record, found byte 0x58", 1},
      {"a row that does not exist failed", second + 3, std::string("\x16", 1), second + 3,
       "failed row 22 does not exist", 1},
      {"a changed row after the failed one", second + 4, std::string("\xFF", 1), second + 4,
       "changes a row it did not read", 1},
      // The second fill's time, 410 ms in two bytes, becomes 16383 ms: later than the third's.
      {"time going back", second + 1, std::string("\xFF\x7F", 2), third + 1, "goes back in time", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = whole;
    bytes.replace(c.at, c.bytes.size(), c.bytes);
    const ParsedRecording parsed = ParseRecording(bytes);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.errorOffset, c.offset);
    EXPECT_EQ(parsed.fills.size(), c.fillsKept);
  }
  // Empty input has not even a header.
  EXPECT_EQ(ParseRecording("").error, "not a game recording (no recording header)");
}

// A recording kept in memory; it refuses appends beyond `capacity` bytes, as a full disk does. What it
// holds and counts outlives it (the recorder drops its output when a write fails).
class MemoryOutput : public RecordingOutput {
 public:
  // These hold references to the fixture's string and counter. The recorder owns this output and
  // may drop it, and the test still reads both afterwards.
  MemoryOutput(std::string& target, int& appendCount, std::size_t limit)
      : bytes(target), appends(appendCount), capacity(limit) {}
  // Every attempt is counted, even a refused one, so a test can check that nothing is tried after
  // a failure. For example, with capacity 2000 and 1990 bytes held, a 20-byte piece is refused and
  // nothing is kept.
  bool Append(const std::string& more, std::string& error) override {
    ++appends;
    if (bytes.size() + more.size() > capacity) {
      error = "No space left on device";
      return false;
    }
    bytes += more;
    return true;
  }
  std::string Name() const override { return "recordings/test.gamerec"; }

 private:
  std::string& bytes;
  int& appends;
  std::size_t capacity;
};

class GameRecorderTest : public testing::Test {
 protected:
  // A fixed clock and a sink that drops the log text. `error.log` in the working folder is still
  // written and read by the tests.
  GameRecorderTest() : hooks(LogHooks{[] { return LocalTime{12, 17, 3, 4, 5}; }, [](const std::string&) {}}) {}

  // The game wrapped with a recorder writing into `recorded`.
  std::unique_ptr<RecordedGameProcess> Recorded(std::size_t capacity = SIZE_MAX) {
    // The recorder's clock reads the fixture's `now`, so a test sets the time of a fill by
    // assigning `now` before the poll.
    auto out = std::make_unique<MemoryOutput>(recorded, appends, capacity);
    auto recorder = std::make_unique<GameRecorder>(std::move(out), kHeader, FakeProcessMemory::kBase,
                                                   [this] { return now; });
    // The recorder sits between the snapshot reader and the game. Reads go through to `Game`, and
    // the recorder sees them as fills.
    return std::make_unique<RecordedGameProcess>(std::make_unique<Game>(memory), std::move(recorder));
  }

  // Writes each row's bytes at its offset in the fake memory, so a later `TakeSnapshot` reads `s`
  // back. A copy is used because `BuildReadTable` fills the table.
  void Show(const GameSnapshot& s) {
    GameSnapshot copy = s;
    BuildReadTable(copy, false);
    for (const GameVarEntry& row : copy.table) {
      memory.PutBytes(row.offset, row.destination, static_cast<std::size_t>(row.size));
    }
  }

  class Game : public GameProcess {
   public:
    explicit Game(FakeProcessMemory& fake) : memory(fake) {}
    bool Read(std::uint64_t address, void* destination, std::size_t size) override {
      return memory.Read(address, destination, size);
    }
    bool ExitCode(std::uint32_t& code) override {
      // The game always reports itself as still running.
      code = kStillActive;
      return true;
    }
    FakeProcessMemory& memory;
  };

  ScopedWorkingFolder folder;
  ScopedLogHooks hooks;
  FakeProcessMemory memory;
  std::string recorded;
  int appends = 0;
  // Milliseconds since attach, as the recorder's clock gives them.
  std::uint64_t now = 0;
};

TEST_F(GameRecorderTest, RecordsEachFillAsReadIncludingAFailedRowAndWritesInPieces) {
  {
    auto game = Recorded();
    std::vector<RecordedFill> expected;
    for (int poll = 0; poll < 30; ++poll) {
      // Polls are 410 ms apart, so poll 29 comes at 11890 ms.
      now = 410 * static_cast<std::uint64_t>(poll);
      // The station goes 0, 1, 2 by tens of polls, and the speed rises each poll, so every fill
      // changes some rows.
      const GameSnapshot shown = Moving(poll / 10, 20.0 + poll, poll % 60);
      Show(shown);
      // Row 6 is read alone; row 11 with row 10, so that call fails at row 10.
      const int failedRow = poll == 7 ? 6 : poll == 13 ? 10 : 0;
      // The failing offset is cleared right after the snapshot, so only this poll's read fails.
      if (poll == 7) memory.FailAt(0x104F9C4);
      if (poll == 13) memory.FailAt(0x1745EA4);
      GameSnapshot read;
      // The snapshot succeeds only on polls with no failed row.
      EXPECT_EQ(TakeSnapshot(game.get(), read, FakeProcessMemory::kBase, false), failedRow == 0);
      memory.failing.clear();
      RecordedFill fill{now, failedRow, RowsOf(shown)};
      // Failed row 6 keeps 5 rows, and failed row 10 keeps 9. Row 11, read in the same call as row
      // 10, is not kept either.
      if (failedRow != 0) fill.rows.resize(static_cast<std::size_t>(failedRow - 1));
      expected.push_back(fill);
      // Reads the tracker does not make belong to no fill.
      char stray[4];
      // A read between snapshots that goes through the wrapper. The final comparison with
      // `expected` shows it adds no fill.
      game->Read(FakeProcessMemory::kBase + 0x100, stray, sizeof stray);
      // Poll 11 comes at 4510 ms, still under 5 s.
      if (poll == 11) {
        EXPECT_EQ(appends, 0) << "nothing written in the first 5 s";
        EXPECT_TRUE(recorded.empty());
      }
    }
    // 30 polls over 11.9 s: the pieces at 5 s and 10 s have gone out, the rest waits in memory.
    EXPECT_EQ(appends, 2);
    // Polls 0 to 26 are readable already, and the last three still wait in memory.
    const ParsedRecording partial = ParseRecording(recorded);
    EXPECT_EQ(partial.error, "");
    EXPECT_EQ(partial.fills.size(), 27u) << "up to the poll at 10.66 s";
    std::uint32_t code = 0;
    EXPECT_TRUE(game->ExitCode(code));
    EXPECT_EQ(code, GameProcess::kStillActive);

    // Destroying the wrapper destroys the recorder, whose destructor writes the rest. All 30 fills
    // then match, the two failed ones included.
    game.reset();  // the game ends: the rest is written
    const ParsedRecording parsed = ParseRecording(recorded);
    EXPECT_EQ(parsed.error, "");
    ExpectSameFills(parsed.fills, expected);
  }
  // A recording that works normally writes no log entry.
  EXPECT_EQ(folder.ReadFile("error.log"), "");
}

TEST_F(GameRecorderTest, AFullDiskStopsTheRecordingWithOneLogEntryAndTheReadsGoOn) {
  // 2000 bytes take the 155-byte header and a few pieces, then a piece is refused.
  auto game = Recorded(2000);  // the header and some polls fit
  for (int poll = 0; poll < 100; ++poll) {
    now = 410 * static_cast<std::uint64_t>(poll);
    const GameSnapshot shown = Moving(poll / 10, 20.0 + poll, poll % 60);
    Show(shown);
    GameSnapshot read;
    // After the write failure the snapshots still read the game, and return true and the shown
    // values.
    ASSERT_TRUE(TakeSnapshot(game.get(), read, FakeProcessMemory::kBase, false));
    EXPECT_EQ(read.stationIndex, shown.stationIndex) << "the reads are untouched";
    EXPECT_EQ(read.speed, shown.speed);
  }
  // The count after the failure. Destroying the recorder must not add to it.
  const int tried = appends;
  game.reset();
  EXPECT_EQ(appends, tried) << "nothing more is tried after the failure";
  const ParsedRecording parsed = ParseRecording(recorded);
  // A refused append keeps none of its bytes, so only whole pieces are in the file.
  EXPECT_EQ(parsed.error, "") << "what was written before the failure is whole";
  EXPECT_GT(parsed.fills.size(), 0u);
  EXPECT_LT(parsed.fills.size(), 100u);
  const std::string log = folder.ReadFile("error.log");
  EXPECT_NE(log.find("[ERROR] GameRecording: writing recordings/test.gamerec failed, recording stopped: "
                     "No space left on device\r\n\r\n"),
            std::string::npos)
      << log;
  // The first and last `[ERROR]` are the same entry, so there is exactly one.
  EXPECT_EQ(log.find("[ERROR]"), log.rfind("[ERROR]")) << "one entry: " << log;
}

// The last flush runs in the recorder's destructor, which let a throw through: an output that threw
// there (a walk of the folder meeting a name that is not text, on Windows) ended the program.
TEST_F(GameRecorderTest, AnOutputThatThrowsAtTheLastFlushGivesOneLogEntryAndTheRecorderEndsQuietly) {
  // Throws a filesystem error on every append instead of returning false.
  class ThrowingOutput : public RecordingOutput {
   public:
    bool Append(const std::string&, std::string&) override {
      throw fs::filesystem_error("Cannot convert character sequence", std::make_error_code(std::errc::illegal_byte_sequence));
    }
    std::string Name() const override { return "recordings/test.gamerec"; }
  };
  {
    // The header waits in memory until the destructor writes it.
    GameRecorder recorder(std::make_unique<ThrowingOutput>(), kHeader, FakeProcessMemory::kBase, [] { return 0; });
    // Nothing has been appended yet, so the recorder has not stopped. The throw comes only from
    // the destructor's flush.
    EXPECT_FALSE(recorder.Stopped());
  }
  // The destructor caught the throw and logged its message as a write failure. The text keeps the
  // "filesystem error:" prefix of the exception's message.
  const std::string log = folder.ReadFile("error.log");
  EXPECT_NE(log.find("[ERROR] GameRecording: writing recordings/test.gamerec failed, recording stopped: "
                     "filesystem error: Cannot convert character sequence"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[ERROR]"), log.rfind("[ERROR]")) << "one entry: " << log;
}

// A local time on 2026-12-`day`.
LocalDateTime At(int hour, int minute, int second, int day = 17) { return LocalDateTime{2026, 12, day, hour, minute, second}; }

// Writes `size` bytes of 'x', replacing any file already at `path`.
void WriteBytes(const fs::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

TEST(RecordingsFolderTest, NamesARecordingByItsStartAndNeverReusesAName) {
  ScopedWorkingFolder folder;
  const RecordingsFolder recordings;
  std::string error;
  std::vector<std::unique_ptr<RecordingOutput>> outputs;
  for (int i = 0; i < 3; ++i) {
    // Three starts in the same second get the base name, then the suffixes _2 and _3.
    outputs.push_back(recordings.Start(At(3, 4, 5), error));
    ASSERT_NE(outputs.back(), nullptr) << error;
  }
  outputs.push_back(recordings.Start(LocalDateTime{2027, 1, 2, 23, 59, 8}, error));
  EXPECT_EQ(outputs[0]->Name(), "recordings/20261217-030405.gamerec");
  EXPECT_EQ(outputs[1]->Name(), "recordings/20261217-030405_2.gamerec");
  EXPECT_EQ(outputs[2]->Name(), "recordings/20261217-030405_3.gamerec");
  EXPECT_EQ(outputs[3]->Name(), "recordings/20270102-235908.gamerec");
  // An append goes to the file at once, with no buffering in the output.
  ASSERT_TRUE(outputs[0]->Append("abc", error)) << error;
  EXPECT_EQ(folder.ReadFile("recordings/20261217-030405.gamerec"), "abc") << "written through at once";
  std::vector<std::string> names;
  // `Recordings()` lists oldest first, ordered by name, with the suffixed names after their base
  // name.
  for (const fs::path& path : recordings.Recordings()) names.push_back(path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"20261217-030405.gamerec", "20261217-030405_2.gamerec",
                                             "20261217-030405_3.gamerec", "20270102-235908.gamerec"}));
}

TEST(RecordingsFolderTest, KeepsTheNewestFiftyAndLeavesOtherFilesAlone) {
  ScopedWorkingFolder folder;
  fs::create_directories("recordings");
  // Fifty-two of our names at 01:00 to 01:51. With the recording started below, that makes 53,
  // three over the limit, so the minutes 00 to 02 are deleted.
  for (int i = 0; i < 52; ++i) WriteBytes(fs::path("recordings") / (RecordingsFolder::BaseName(At(1, i, 0)) + ".gamerec"), 10);
  WriteBytes("recordings/notes.txt", 10);
  // A name not in our full pattern is neither counted nor deleted.
  WriteBytes("recordings/20261217-0100.gamerec", 10);  // not one of our names
  const RecordingsFolder recordings;
  std::string error;
  auto output = recordings.Start(At(5, 0, 0), error);
  ASSERT_NE(output, nullptr) << error;
  const std::vector<fs::path> kept = recordings.Recordings();
  ASSERT_EQ(kept.size(), kMaxRecordingFiles);
  EXPECT_EQ(kept.front().filename().string(), "20261217-010300.gamerec") << "the three oldest went";
  EXPECT_EQ(kept.back().filename().string(), "20261217-050000.gamerec");
  EXPECT_TRUE(fs::exists("recordings/notes.txt"));
  EXPECT_TRUE(fs::exists("recordings/20261217-0100.gamerec"));
}

TEST(RecordingsFolderTest, KeepsAllRecordingsWithinTheirSizeDeletingTheOldestFirst) {
  ScopedWorkingFolder folder;
  fs::create_directories("recordings");
  WriteBytes("recordings/20261215-100000.gamerec", 300);
  WriteBytes("recordings/20261216-100000.gamerec", 300);
  WriteBytes("recordings/20261216-100000_2.gamerec", 300);
  // At most 50 files and 1000 bytes in all.
  const RecordingsFolder recordings("recordings", 50, 1000);
  std::string error;
  auto output = recordings.Start(At(9, 0, 0), error);
  ASSERT_NE(output, nullptr) << error;
  // 900 + 100 = 1000 bytes: exactly the bound is allowed.
  ASSERT_TRUE(output->Append(std::string(100, 'a'), error)) << error;
  EXPECT_EQ(recordings.Recordings().size(), 4u) << "1000 bytes in all: nothing to delete yet";
  // 1250 bytes is over the bound, so the oldest 300-byte file goes, leaving 950.
  ASSERT_TRUE(output->Append(std::string(250, 'b'), error)) << error;
  std::vector<std::string> names;
  for (const fs::path& path : recordings.Recordings()) names.push_back(path.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"20261216-100000.gamerec", "20261216-100000_2.gamerec",
                                             "20261217-090000.gamerec"}));
  // 950 + 600 = 1550. Both remaining 300-byte files are deleted, leaving 950 bytes in the new file
  // alone.
  ASSERT_TRUE(output->Append(std::string(600, 'c'), error)) << error;
  EXPECT_EQ(recordings.Recordings().size(), 1u) << "only the one being written is left";
  // 950 + 51 = 1001, with nothing left to delete. The append is refused, and the file stays at 950
  // bytes.
  EXPECT_FALSE(output->Append(std::string(51, 'd'), error)) << "alone it would exceed the bound";
  EXPECT_NE(error.find("exceed the recordings' bound of 1000 bytes"), std::string::npos) << error;
  EXPECT_EQ(fs::file_size("recordings/20261217-090000.gamerec"), 950u);
}

TEST(RecordingsFolderTest, AFolderThatCannotBeMadeGivesTheReasonAndTheGameIsReadAsBefore) {
  ScopedWorkingFolder folder;
  // A file named `recordings` blocks the folder from being made.
  WriteBytes("recordings", 1);  // a file where the folder would be
  LogHooks quiet{[] { return LocalTime{12, 17, 3, 4, 5}; }, [](const std::string&) {}};
  ScopedLogHooks hooks(quiet);
  FakeProcessMemory memory;
  GameLink link;
  class Game : public GameProcess {
   public:
    bool Read(std::uint64_t, void*, std::size_t) override { return true; }
    bool ExitCode(std::uint32_t& code) override {
      code = kStillActive;
      return true;
    }
  };
  // Every read succeeds, so nothing here depends on the fake memory.
  link.process = std::make_unique<Game>();
  GameProcess* game = link.process.get();
  link.moduleBase = FakeProcessMemory::kBase;
  // The default folder is `recordings`. Its failure is logged, and the link keeps its own process
  // unwrapped.
  StartGameRecording(link, RecordingsFolder(), At(3, 4, 5), "1.0.19", "1.0.1.654");
  EXPECT_EQ(link.process.get(), game) << "no recorder in between";
  EXPECT_NE(folder.ReadFile("error.log").find("[ERROR] GameRecording: cannot make the folder recordings: "),
            std::string::npos)
      << folder.ReadFile("error.log");
}

}  // namespace
