/*
 * Tests WriteLog, which appends one entry to error.log in the working folder: a head with the
 * local time and a level word, the message, then GAME, SNAP and REC sections chosen by flag bits,
 * and an empty line, every line ending in CR LF. A dumped object reaches the log only through a
 * DumpLines overload, so StandIn supplies lines or throws to bring out a section's fail line. The
 * tests also cover the FATAL notice hook, moving a full log to error.log.1 at kLogFileBytes, line
 * feeds inside messages, and entries written from two threads at once.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "gamelink/game_snapshot.h"
#include "core/log.h"
#include "tests/support/temp_folder.h"

namespace {

// Stands in for SessionState and NetMsg: the log needs nothing of them but DumpLines.
struct StandIn {
  std::vector<std::string> lines;
  const char* failure = nullptr;  // DumpLines throws with this text when set
};

// WriteLog finds this overload for the rec and game objects; throwing makes it write that
// section's fail line with the exception text instead of the lines.
std::vector<std::string> DumpLines(const StandIn& object) {
  if (object.failure != nullptr) throw std::runtime_error(object.failure);
  return object.lines;
}

class WriteLogTest : public testing::Test {
 protected:
  // Fatal notices are collected rather than shown, so a test can check which levels raise one.
  WriteLogTest()
      : platform({[] { return LocalTime{7, 9, 15, 3, 7}; },
                  [this](const std::string& message) { fatalNotices.push_back(message); }}) {}

  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  std::vector<std::string> fatalNotices;
  ScopedLogHooks platform;
};

// 7月9日 in Shift_JIS, whatever the build.
const std::string kHead = "7\x8C\x8E" "9\x93\xFA 15:3.7 ";

}  // namespace

TEST_F(WriteLogTest, WritesHeadLineSnapSectionAndEmptyLineWithCrLf) {
  GameSnapshot snapshot;
  snapshot.stationIndex = 3;
  std::string message = "TakeSnapshot";
  // Arguments are level, message, flags, rec, game and snapshot; the snapshot's zero fields are
  // still written, and stationIndex 3 shows as s: 3.
  WriteLog(LogError, message, DumpSnap, nullptr, nullptr, &snapshot);

  EXPECT_EQ(Log(), kHead + "[ERROR] TakeSnapshot\r\n"
                           "  SNAP:\r\n"
                           "  > load: false, pause: false, run: false\r\n"
                           "  > s: 3 (0.0, 0.00, 0)\r\n"
                           "  > tn: \r\n"
                           "  > tl: \r\n"
                           "  > bp: 0\r\n"
                           "\r\n");
  EXPECT_TRUE(message.empty()) << "the call takes the message over";
  EXPECT_TRUE(fatalNotices.empty());
}

TEST_F(WriteLogTest, LevelWordAndFatalNotice) {
  struct Case {
    int level;
    const char* word;
    bool fatal;
  } cases[] = {{LogError, "ERROR", false}, {LogFatal, "FATAL", true}, {5, "ERROR", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    std::filesystem::remove("error.log");
    fatalNotices.clear();
    WriteLog(c.level, std::string("Init CreateWindow: x"));
    EXPECT_EQ(Log(), kHead + "[" + c.word + "] Init CreateWindow: x\r\n\r\n");
    // The notice carries the message alone, without the head or level word.
    EXPECT_EQ(fatalNotices, c.fatal ? std::vector<std::string>{"Init CreateWindow: x"} : std::vector<std::string>{});
  }
}

TEST_F(WriteLogTest, SectionsComeInTheOrderGameSnapRec) {
  StandIn game{{"STATUS 3", "chuo 1234M"}};
  StandIn rec{{"pro: true, final: false", "que: -1"}};
  GameSnapshot snapshot;
  // The extra 2 bit selects nothing; the sections come out GAME, SNAP, REC whatever order the bits
  // are or'd in.
  WriteLog(LogError, std::string("m"), DumpGame | DumpRec | DumpSnap | 2, &rec, &game, &snapshot);
  const std::string log = Log();
  const auto gamePos = log.find("  GAME:\r\n  > STATUS 3\r\n  > chuo 1234M\r\n");
  const auto snapPos = log.find("  SNAP:\r\n  > load: false");
  const auto recPos = log.find("  REC:\r\n  > pro: true, final: false\r\n  > que: -1\r\n\r\n");
  ASSERT_NE(gamePos, std::string::npos) << log;
  ASSERT_NE(snapPos, std::string::npos) << log;
  ASSERT_NE(recPos, std::string::npos) << log;
  EXPECT_LT(gamePos, snapPos);
  EXPECT_LT(snapPos, recPos);
}

TEST_F(WriteLogTest, FlagTwoSelectsNothingAndSixSelectsRecOnly) {
  StandIn game{{"STATUS 1"}};
  StandIn rec{{"que: 0"}};
  // 2 writes only the head line; 6 writes REC alone, so the bit it adds beyond 2 is the REC one.
  WriteLog(LogError, std::string("m"), 2, &rec, &game, nullptr);
  WriteLog(LogError, std::string("n"), 6, &rec, &game, nullptr);
  EXPECT_EQ(Log(), kHead + "[ERROR] m\r\n\r\n" + kHead + "[ERROR] n\r\n  REC:\r\n  > que: 0\r\n\r\n");
}

TEST_F(WriteLogTest, MissingObjectsWriteTheirFailLines) {
  // Without objects the pointers are null, and each selected section writes its own fail line
  // naming nullptr, still in the order GAME, SNAP, REC.
  WriteLog(LogError, std::string("m"), DumpGame | DumpSnap | DumpRec);
  EXPECT_EQ(Log(), kHead + "[ERROR] m\r\n"
                           "  GAME_WRITE_FAIL: nullptr\r\n"
                           "  SNAPSHOT_WRITE_FAIL: nullptr\r\n"
                           "  NMSG_REC_WRITE_FAIL: nullptr\r\n"
                           "\r\n");
}

TEST_F(WriteLogTest, AFailingDumpLeavesOnlyItsFailLineAndTheOthersGoOn) {
  StandIn game{{"STATUS 3"}};
  StandIn rec{{"pro: true, final: true", "que: 2"}, "type must be string, but is number"};
  // The REC dump throws, so its header and lines are dropped and only the fail line with the
  // exception text remains, after a complete GAME section.
  WriteLog(LogError, std::string("ErrorCheck unknown"), DumpGame | DumpRec, &rec, &game, nullptr);
  EXPECT_EQ(Log(), kHead + "[ERROR] ErrorCheck unknown\r\n"
                           "  GAME:\r\n"
                           "  > STATUS 3\r\n"
                           "  NMSG_REC_WRITE_FAIL: type must be string, but is number\r\n"
                           "\r\n");
}

TEST_F(WriteLogTest, AppendsToAnExistingLog) {
  WriteLog(LogError, std::string("first"));
  WriteLog(LogError, std::string("second"));
  EXPECT_EQ(Log(), kHead + "[ERROR] first\r\n\r\n" + kHead + "[ERROR] second\r\n\r\n");
}

// error.log used to be only ever appended to: a day beside a failing game grew it without bound.
TEST_F(WriteLogTest, AnEntryThatWouldPassTheBoundMovesTheLogToTheOlderFileWhichItReplaces) {
  // The exact entry WriteLog writes for this message, used to size the files so they land on the
  // bound.
  const std::string entry = kHead + "[ERROR] GetExitCodeProcess\r\n\r\n";
  const auto fill = [](const std::string& name, std::uintmax_t bytes, char c) {
    std::ofstream(name, std::ios::binary) << std::string(bytes, c);
  };

  // An entry that just fits is appended.
  fill("error.log", kLogFileBytes - entry.size(), 'a');
  // Existing bytes plus the entry equal kLogFileBytes exactly, so the entry is appended and no
  // error.log.1 appears: reaching the bound is allowed, passing it is not.
  WriteLog(LogError, std::string("GetExitCodeProcess"));
  EXPECT_EQ(std::filesystem::file_size("error.log"), kLogFileBytes);
  EXPECT_FALSE(std::filesystem::exists("error.log.1"));

  // One byte more does not: the full log becomes the older one, the entry starts a new log.
  fill("error.log", kLogFileBytes - entry.size() + 1, 'b');
  fill("error.log.1", 100, 'o');  // an older log from before: replaced
  // Now bytes plus entry are kLogFileBytes + 1, so the full log replaces error.log.1, dropping its
  // 100 'o' bytes, and the entry alone starts a new error.log.
  WriteLog(LogError, std::string("GetExitCodeProcess"));
  // EXPECT_TRUE with a size message keeps a failure from printing two strings close to
  // kLogFileBytes long.
  EXPECT_TRUE(Log() == entry) << "error.log holds " << Log().size() << " bytes";
  EXPECT_TRUE(folder.ReadFile("error.log.1") == std::string(kLogFileBytes - entry.size() + 1, 'b'))
      << "error.log.1 holds " << folder.ReadFile("error.log.1").size() << " bytes";

  // Entries go on being appended to the new log, in the format they always had.
  WriteLog(LogError, std::string("second"), DumpSnap, nullptr, nullptr, nullptr);
  // No snapshot is passed, so SNAP writes its fail line; error.log.1 keeps its size because the
  // new log is far from the bound.
  EXPECT_EQ(Log(), entry + kHead + "[ERROR] second\r\n  SNAPSHOT_WRITE_FAIL: nullptr\r\n\r\n");
  EXPECT_EQ(std::filesystem::file_size("error.log.1"), kLogFileBytes - entry.size() + 1);
  EXPECT_EQ(fatalNotices, std::vector<std::string>{});
}

TEST_F(WriteLogTest, AnUnopenableLogLosesTheEntryButFatalStillNotifies) {
  // A folder named error.log cannot be opened as a file, so the entry is lost while the fatal
  // notice still goes out.
  std::filesystem::create_directory("error.log");  // a folder where the file should be
  WriteLog(LogFatal, std::string("GetExitCodeProcess"));
  EXPECT_EQ(fatalNotices, std::vector<std::string>{"GetExitCodeProcess"});
}

// Each bare LF becomes CR LF, a CR LF in the text becomes CR CR LF, and a lone CR stays as it is,
// both in the message and in dump lines.
TEST_F(WriteLogTest, LineFeedsInsideAMessageOrDumpLineWereWrittenBare) {
  // Line feeds inside a message or dump line used to go out as bare LF bytes, unlike a text file's.
  struct Case {
    const char* name;
    std::string message;
    std::vector<std::string> dump;
    std::string expected;
  } cases[] = {
      {"two line feeds", "GetFileVersionInfoW: cannot load Ntdsbmsg.dll\n\n", {},
       kHead + "[ERROR] GetFileVersionInfoW: cannot load Ntdsbmsg.dll\r\n\r\n\r\n\r\n"},
      {"a system text's CR LF", "VerQueryValueW: Error value: 5. Message: Access denied.\r\n", {},
       kHead + "[ERROR] VerQueryValueW: Error value: 5. Message: Access denied.\r\r\n\r\n\r\n"},
      {"a dump line", "m", {"| msg: a\nb", "cr\ronly"},
       kHead + "[ERROR] m\r\n  REC:\r\n  > | msg: a\r\nb\r\n  > cr\ronly\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("error.log");
    StandIn rec{c.dump};
    // DumpNone for a case without dump lines keeps a REC section out of its expected entry.
    WriteLog(LogError, std::string(c.message), c.dump.empty() ? DumpNone : DumpRec, &rec);
    EXPECT_EQ(Log(), c.expected);
  }
}

// Two threads write 400 entries each at the same time, each entry four REC lines tagged with the
// writer and index.
TEST_F(WriteLogTest, EntriesWrittenFromTwoThreadsAtOnceWereMixedLineByLine) {
  // Entries from the sender thread and the main thread used to be written line by line without a
  // lock, so two at once could interleave.
  constexpr int kEntriesPerThread = 400;
  const auto dumpOf = [](char writer, int index) {
    const std::string tag = std::string(1, writer) + std::to_string(index);
    return StandIn{{"pro: " + tag, "que: " + tag, "| status: " + tag, "| msg: " + tag}};
  };
  const auto write = [&](char writer) {
    for (int i = 0; i < kEntriesPerThread; ++i) {
      const StandIn rec = dumpOf(writer, i);
      WriteLog(LogError, std::string("writer ") + writer + " " + std::to_string(i), DumpRec, &rec);
    }
  };
  std::thread a(write, 'a');
  std::thread b(write, 'b');
  a.join();
  b.join();

  // Walks the file entry by entry: each must be exactly one writer's entry, and each writer's
  // entries come in the order it wrote them.
  const std::string log = Log();
  // at is the start of the next entry; next holds, for writer a at index 0 and b at 1, the index
  // that writer's next entry must carry.
  std::size_t at = 0;
  int next[2] = {0, 0};
  while (at < log.size()) {
    const std::size_t headEnd = log.find("\r\n", at);
    ASSERT_NE(headEnd, std::string::npos) << "a line without its end at " << at;
    const std::string head = log.substr(at, headEnd - at);
    const std::string prefix = kHead + "[ERROR] writer ";
    ASSERT_EQ(head.rfind(prefix, 0), 0u) << "not a head line at " << at << ": " << head;
    const char writer = head[prefix.size()];
    ASSERT_TRUE(writer == 'a' || writer == 'b') << head;
    int& expected = next[writer - 'a'];
    ASSERT_EQ(head, prefix + writer + " " + std::to_string(expected));
    // The whole expected entry is compared at its position, so a line from the other writer
    // anywhere inside it fails the check.
    std::string whole = head + "\r\n  REC:\r\n";
    for (const std::string& line : dumpOf(writer, expected).lines) whole += "  > " + line + "\r\n";
    whole += "\r\n";
    ASSERT_EQ(log.compare(at, whole.size(), whole), 0) << "entry " << head << " is not whole:\n"
                                                       << log.substr(at, whole.size());
    at += whole.size();
    ++expected;
  }
  // Every entry of both writers must have been found, in order, with nothing left over.
  EXPECT_EQ(next[0], kEntriesPerThread);
  EXPECT_EQ(next[1], kEntriesPerThread);
}
