/*
 * Tests an outbox that keeps records in an SQLite file, each row under a key tag. It covers
 * appending, reading pending rows back, removing rows, naming sessions and pruning another key's
 * old rows. It also covers what the outbox does with broken or foreign files, full or failing
 * disks, and rows planted by another program. Each test runs in the fixture's working folder with
 * a clock the test moves through `now`, and opens outboxes through Opened. Helpers build
 * NewSession, Stop and End records and strip the key to get what Pending should return. Other
 * helpers read the file with sqlite3 directly, and the fixture counts and searches the entries the
 * outbox writes to error.log.
 */
#include "storage/outbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <sqlite3.h>

#include "tests/support/failing_disk.h"
#include "tests/support/temp_folder.h"
#include "wire/messages.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The clock every test starts from. Names of files set aside are built from the clock, so
// kBrokenName is only right while `now` equals kNow.
constexpr std::int64_t kNow = 1797435720;  // 2026-12-16 15:42:00 UTC
// The name the outbox gives a file it sets aside at kNow. Tests expect ".taken-back" added once
// the file's rows are read back, and "-2" before it when the plain name is already taken.
constexpr char kBrokenName[] = "outbox.db.broken-20261216-154200";
// NewSession, Stop and End put kKey into every record. KeyBytesNeverReachTheDisk searches the
// files for it and for its first 12 characters.
const std::string kKey = "K3y-0f-the-first-account-7f3a9c21";
const std::string kOtherKey = "K3y-0f-another-account-0be51d44";
// The tags the rows of those keys are kept under (hex SHA-256 in the program): the outbox keeps and
// compares the text it is given.
const std::string kTag(64, 'a');
const std::string kOtherTag(64, 'b');

// A train number ends in NUL bytes when the game's field is not full; every byte must come back.
const std::string kTrainNum("1234M\0\0", 7);

// Id 0 because the outbox assigns ids on Append. This record kind carries its data in `fields` and
// has no body; kTrainNum's trailing NULs go into those fields.
OutboxRecord NewSession(std::int64_t session) {
  return {0, RecordKind::NewSession, NewSessionFields(kKey, "1.0.19", 3, kTrainNum, 0), std::nullopt, session, ""};
}

// Stop records carry their data in the JSON `body` and leave `fields` empty. graphPoints sets how
// large the row gets: 50 in the key test, 300 so rows span pages in the damaged-file test, and
// 2000 in the full-disk test.
OutboxRecord Stop(std::int64_t session, int station, int graphPoints = 3) {
  StopFigures figures;
  figures.station = station;
  figures.dist = 0.75;
  figures.arrive = {14, 5, 9};
  // Points differ only in their first value, e.g. graphPoints 3 gives 600, 599, 598.
  for (int i = 0; i < graphPoints; ++i) figures.stopGraph.push_back({600.0 - i, 40.5, -3});
  return {0, RecordKind::Stop, {}, StopRecord(kKey, figures), session, ""};
}

// End records carry only `fields`, like NewSession, with no body.
OutboxRecord End(std::int64_t session) {
  return {0, RecordKind::End, EndFields(kKey, ""), std::nullopt, session, ""};
}

// What the outbox gives back for a record: the same message without its key.
OutboxRecord WithoutKey(OutboxRecord record, std::int64_t id) {
  record.id = id;
  // The key is erased from both places because NewSession and End hold it in `fields` while Stop
  // holds it in `body`.
  record.fields.erase("key");
  if (record.body) record.body->erase("key");
  return record;
}

// Compares member by member so a failure names the row and the member. The ASSERTs stop the loop
// before it indexes past `actual` or dereferences a missing body.
void ExpectSameRecords(const std::vector<OutboxRecord>& actual, const std::vector<OutboxRecord>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(actual[i].id, expected[i].id);
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    EXPECT_EQ(actual[i].fields, expected[i].fields);
    ASSERT_EQ(actual[i].body.has_value(), expected[i].body.has_value());
    if (expected[i].body) {
      // The dump shows the whole actual body when the two differ.
      EXPECT_EQ(*actual[i].body, *expected[i].body) << actual[i].body->dump();
    }
    EXPECT_EQ(actual[i].session, expected[i].session);
    EXPECT_EQ(actual[i].sessionName, expected[i].sessionName);
  }
}

// Searching again from at + 1 counts overlapping matches, e.g. "aa" in "aaa" counts 2. Callers
// pass only non-empty markers.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The kind column of a closed outbox's rows, in their order: the texts that files written by every
// version hold, and that a file written now must hold for them.
std::vector<std::string> KindColumn(const fs::path& file) {
  // Reads the file with sqlite3 itself, not through Outbox. If opening or preparing fails,
  // `select` stays null and the loop is skipped, so the result is empty. sqlite3_finalize and
  // sqlite3_close accept a null handle.
  sqlite3* db = nullptr;
  std::vector<std::string> kinds;
  if (sqlite3_open(file.string().c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT kind FROM outbox ORDER BY id", -1, &select, nullptr);
    while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
      kinds.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
  }
  sqlite3_close(db);
  return kinds;
}

class OutboxTest : public testing::Test {
 protected:
  // Every outbox reads the fixture's `now` through the captured `this`, so a test moves each open
  // outbox's clock at once. EXPECT rather than ASSERT because gtest's ASSERT macros need a void
  // function. The log is printed when Open fails.
  std::unique_ptr<Outbox> Opened(const fs::path& file = "outbox.db") {
    auto outbox = std::make_unique<Outbox>(file, [this] { return now; });
    EXPECT_TRUE(outbox->Open()) << Log();
    return outbox;
  }
  // The outbox writes its ERROR and FATAL entries to error.log in the working folder; tests read
  // it back through this.
  std::string Log() const { return folder.ReadFile("error.log"); }
  // FATAL entries are counted too, so a test expecting a given number also fails on any FATAL
  // entry.
  int LogEntries() const { return CountOf(Log(), "[ERROR]") + CountOf(Log(), "[FATAL]"); }

  ScopedWorkingFolder folder;
  // The clock for every outbox of a test. Tests move it to age rows past the retention period or
  // to end retry pauses.
  std::int64_t now = kNow;
  const std::string tag = kTag;
  const std::string otherTag = kOtherTag;
};

TEST_F(OutboxTest, RowsComeBackInOrderWithoutTheKeyAfterReopen) {
  std::vector<OutboxRecord> expected;
  {
    auto outbox = Opened();
    // NextSessionRef hands out the session reference the four records share.
    const std::int64_t session = outbox->NextSessionRef();
    for (const OutboxRecord& record : {NewSession(session), Stop(session, 1), Stop(session, 2), End(session)}) {
      // Append returns the new row's id, or 0 when the record is refused; ids must grow with each
      // append.
      const std::int64_t id = outbox->Append(record, tag);
      ASSERT_GT(id, 0) << Log();
      if (!expected.empty()) {
        EXPECT_GT(id, expected.back().id) << "order numbers grow";
      }
      expected.push_back(WithoutKey(record, id));
    }
    ExpectSameRecords(outbox->Pending(tag), expected);
  }
  EXPECT_EQ(KindColumn("outbox.db"), (std::vector<std::string>{"new_session", "stop", "stop", "end"}));
  auto reopened = Opened();
  ExpectSameRecords(reopened->Pending(tag), expected);
  EXPECT_EQ(reopened->Count(), 4);
  EXPECT_EQ(LogEntries(), 0) << Log();
}

// The outbox's file starts empty here, as in every test, so removing `last` removes the highest id
// handed out so far.
TEST_F(OutboxTest, RemovedRowsStayGoneAndTheirOrderNumbersAreNotGivenAgain) {
  std::int64_t first = 0, last = 0;
  {
    auto outbox = Opened();
    first = outbox->Append(NewSession(1), tag);
    const std::int64_t middle = outbox->Append(Stop(1, 1), tag);
    last = outbox->Append(End(1), tag);
    EXPECT_TRUE(outbox->Remove(middle));
    EXPECT_TRUE(outbox->Remove(last));  // the newest: its number must not come back
  }
  auto reopened = Opened();
  const std::vector<OutboxRecord> pending = reopened->Pending(tag);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, first);
  // The next id must still be above `last` even though no row holds `last` any more. Count 2 is
  // the first row plus this one.
  EXPECT_GT(reopened->Append(Stop(1, 2), tag), last);
  EXPECT_EQ(reopened->Count(), 2);
}

TEST_F(OutboxTest, SessionNameReachesEveryRowOfItsSessionAndSurvivesReopen) {
  std::int64_t named = 0, unnamed = 0;
  {
    auto outbox = Opened();
    named = outbox->NextSessionRef();
    unnamed = outbox->NextSessionRef();
    EXPECT_NE(named, unnamed);
    outbox->Append(NewSession(named), tag);
    outbox->Append(Stop(named, 1), tag);
    outbox->Append(NewSession(unnamed), tag);
    outbox->Append(Stop(named, 2), tag);
    // The name is set after the rows exist: the reopened file must show it on all three rows of
    // `named` and on no row of `unnamed`.
    EXPECT_TRUE(outbox->SetSessionName(named, "session-0042"));
  }
  auto reopened = Opened();
  for (const OutboxRecord& record : reopened->Pending(tag)) {
    SCOPED_TRACE("row " + std::to_string(record.id));
    EXPECT_EQ(record.sessionName, record.session == named ? "session-0042" : "");
  }
  // A session of this run never takes the reference of a row left by an earlier one.
  EXPECT_GT(reopened->NextSessionRef(), std::max(named, unnamed));
}

// Pending filters by tag and keeps id order across interleaved appends; Count covers every tag.
TEST_F(OutboxTest, PendingGivesOnlyTheRowsOfOneKeyInTheirOrder) {
  auto outbox = Opened();
  const std::int64_t a1 = outbox->Append(NewSession(1), tag);
  const std::int64_t b1 = outbox->Append(NewSession(2), otherTag);
  const std::int64_t a2 = outbox->Append(Stop(1, 1), tag);
  const std::int64_t b2 = outbox->Append(End(2), otherTag);

  const auto ids = [](const std::vector<OutboxRecord>& records) {
    std::vector<std::int64_t> result;
    for (const OutboxRecord& record : records) result.push_back(record.id);
    return result;
  };
  EXPECT_EQ(ids(outbox->Pending(tag)), (std::vector<std::int64_t>{a1, a2}));
  EXPECT_EQ(ids(outbox->Pending(otherTag)), (std::vector<std::int64_t>{b1, b2}));
  // A tag no row was ever written under gives an empty result, not an error.
  EXPECT_TRUE(outbox->Pending(std::string(64, 'c')).empty());
  EXPECT_EQ(outbox->Count(), 4);
}

TEST_F(OutboxTest, KeyBytesNeverReachTheDisk) {
  auto outbox = Opened();
  // Three sessions with 50-point stops make enough writes that the file, its write-ahead log or
  // its journal holds data to search.
  for (int session = 1; session <= 3; ++session) {
    outbox->Append(NewSession(session), tag);
    outbox->Append(Stop(session, 1, 50), tag);
    outbox->Append(End(session), tag);
  }
  const auto expectNoKey = [&](const char* when) {
    for (const char* name : {"outbox.db", "outbox.db-wal", "outbox.db-journal"}) {
      SCOPED_TRACE(std::string(when) + ", " + name);
      const std::string bytes = folder.ReadFile(name);
      EXPECT_EQ(bytes.find(kKey), std::string::npos);
      EXPECT_EQ(bytes.find(kKey.substr(0, 12)), std::string::npos) << "not even a part of it";
    }
  };
  // Guards against a search that passes only because nothing was written yet.
  EXPECT_GT(folder.ReadFile("outbox.db").size() + folder.ReadFile("outbox.db-wal").size(), 0u);
  expectNoKey("while open");
  // Searched again after close, when the write-ahead log's content has had its chance to reach the
  // main file.
  outbox.reset();
  expectNoKey("after close");
}

// A string that is not UTF-8 makes the record unwritable. It is refused with id 0 and no log
// entry, and the next append still works.
TEST_F(OutboxTest, RecordThatCannotBeWrittenIsRefusedAndTheOutboxGoesOn) {
  auto outbox = Opened();
  OutboxRecord notUtf8 = Stop(1, 1);
  (*notUtf8.body)["time"]["arrive"] = std::string("\xff\xfe");
  EXPECT_EQ(outbox->Append(notUtf8, tag), 0);
  EXPECT_TRUE(outbox->available());
  EXPECT_GT(outbox->Append(Stop(1, 1), tag), 0);
  EXPECT_EQ(LogEntries(), 0) << Log();
}

// Timeline: session 1's rows are both 10 s older than the retention period, so it goes whole.
// Session 2 has an old first row but a last row 10 s inside the period, so it stays whole. Session
// 3 is under `tag` and is never pruned.
TEST_F(OutboxTest, OtherKeysSessionsAreDroppedWholeOnlyAfterTheRetentionPeriod) {
  auto outbox = Opened();
  const std::int64_t retention = Outbox::kOtherKeyRetentionSeconds;
  now = kNow - retention - 10;
  outbox->Append(NewSession(1), otherTag);  // a session whose last row is too old: dropped whole
  outbox->Append(Stop(1, 1), otherTag);
  outbox->Append(NewSession(2), otherTag);  // a session with a recent last row: kept whole
  outbox->Append(NewSession(3), tag);       // the current key's rows are never dropped
  now = kNow - retention + 10;
  outbox->Append(Stop(2, 1), otherTag);
  now = kNow;

  std::vector<Outbox::PrunedRow> pruned;
  // Pruning is measured from `now`, reset to kNow. The file is new, so the dropped rows are ids 1
  // and 2, in id order, each reported with its session and kind.
  EXPECT_EQ(outbox->PruneOtherKeys(tag, &pruned), 2);
  ASSERT_EQ(pruned.size(), 2u) << "each row that went, for whoever counts them";
  EXPECT_EQ(pruned[0].id, 1);
  EXPECT_EQ(pruned[0].session, 1);
  EXPECT_EQ(pruned[0].kind, RecordKind::NewSession);
  EXPECT_EQ(pruned[1].id, 2);
  EXPECT_EQ(pruned[1].session, 1);
  EXPECT_EQ(pruned[1].kind, RecordKind::Stop);
  EXPECT_EQ(outbox->Pending(otherTag).size(), 2u);
  EXPECT_EQ(outbox->Pending(tag).size(), 1u);
  EXPECT_EQ(LogEntries(), 1) << Log();
  EXPECT_NE(Log().find("[ERROR] Outbox PruneOtherKeys: 2 unsent records of another key"), std::string::npos) << Log();

  // The out-parameter is optional. A second call finds nothing to drop, returns 0 and writes no
  // entry.
  EXPECT_EQ(outbox->PruneOtherKeys(tag), 0);
  EXPECT_EQ(LogEntries(), 1) << "nothing dropped, nothing logged\n" << Log();
}

// A file that cannot be opened ends the outbox: one ERROR entry, the outbox unavailable, later calls quiet.
void ExpectUnavailableAfterOneEntry(Outbox& outbox, const std::string& log, const std::string& operation) {
  // Each public call must give its failure value: id 0, false, an empty list or count 0, and write
  // no further entry.
  EXPECT_FALSE(outbox.available());
  EXPECT_EQ(CountOf(log, "[ERROR]"), 1) << log;
  EXPECT_EQ(CountOf(log, "[FATAL]"), 0) << log;
  EXPECT_NE(log.find("[ERROR] Outbox " + operation + ": "), std::string::npos) << log;
  EXPECT_EQ(outbox.Append(Stop(1, 1), kTag), 0);
  EXPECT_FALSE(outbox.Remove(1));
  EXPECT_FALSE(outbox.SetSessionName(1, "x"));
  EXPECT_TRUE(outbox.Pending(kTag).empty());
  EXPECT_EQ(outbox.Count(), 0);
}

TEST_F(OutboxTest, GarbageFileIsSetAsideByteForByteAndANewOutboxTakesItsPlace) {
  // Byte i is (i * 7 + 3) mod 256, starting 3, 10, 17, so the file is neither empty nor all zeros.
  std::string garbage(8192, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
  std::ofstream("outbox.db", std::ios::binary) << garbage;

  auto outbox = Opened();
  EXPECT_TRUE(outbox->available());
  EXPECT_EQ(LogEntries(), 1) << Log();
  // The file was set aside at kNow, got ".taken-back" because its rows were read back (0 of them),
  // and a new empty outbox took its place, so Open still succeeds.
  EXPECT_NE(Log().find("[ERROR] Outbox Open: file is not a database; the file is kept as " + std::string(kBrokenName) +
                         ".taken-back; 0 rows came back"),
            std::string::npos)
      << Log();
  EXPECT_EQ(folder.ReadFile(std::string(kBrokenName) + ".taken-back"), garbage) << "kept byte for byte, never deleted";
  EXPECT_GT(outbox->Append(NewSession(1), tag), 0);
  EXPECT_EQ(outbox->Count(), 1);
}

TEST_F(OutboxTest, BrokenFileNeverReplacesOneSetAsideEarlier) {
  // A file already holds the set-aside name. The outbox takes it back first (two log entries in
  // all), and the new broken file gets "-2".
  std::ofstream(kBrokenName, std::ios::binary) << "an earlier broken outbox";
  std::ofstream("outbox.db", std::ios::binary) << std::string(4096, 'x');
  auto outbox = Opened();
  EXPECT_EQ(folder.ReadFile(std::string(kBrokenName) + ".taken-back"), "an earlier broken outbox");
  EXPECT_EQ(folder.ReadFile(std::string(kBrokenName) + "-2.taken-back"), std::string(4096, 'x'));
  EXPECT_EQ(LogEntries(), 2) << "one for the file set aside now, one for the earlier one\n" << Log();
}

TEST_F(OutboxTest, PlacesThatCannotHoldTheFileLeaveTheOutboxUnavailable) {
  struct Case {
    const char* what;
    fs::path file;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"the name is taken by a folder", "taken/outbox.db", [] { fs::create_directories("taken/outbox.db"); }},
      {"the folder is a file", "plain/outbox.db", [] { std::ofstream("plain") << "not a folder"; }},
      {"the folder does not exist", "missing/outbox.db", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the log per case lets ExpectUnavailableAfterOneEntry count exactly one entry for
    // this case.
    fs::remove("error.log");
    c.prepare();
    Outbox outbox(c.file, [this] { return now; });
    EXPECT_FALSE(outbox.Open());
    ExpectUnavailableAfterOneEntry(outbox, Log(), "Open");
  }
  // A folder in the file's place is left as it is, and so is the plain file where a folder was
  // expected.
  EXPECT_TRUE(fs::is_directory("taken/outbox.db")) << "only a file is renamed aside";
  EXPECT_EQ(folder.ReadFile("plain"), "not a folder");
}

// A full disk used to rename the outbox aside for good, with every unsent row of every key in it.
TEST_F(OutboxTest, FullDiskKeepsTheFileAndWritesTheChangesOnceThereIsSpaceAgain) {
  // What Pending gives for a record of session 1 once the session has its name.
  const auto named = [](OutboxRecord record, std::int64_t id) {
    record = WithoutKey(std::move(record), id);
    record.sessionName = "session-1";
    return record;
  };
  FailingDisk disk;
  std::vector<OutboxRecord> expected;
  {
    auto outbox = Opened();
    const std::int64_t first = outbox->Append(NewSession(1), tag);
    outbox->Append(NewSession(2), otherTag);
    disk.Set(FailingDisk::Mode::Full);
    // With the disk full the append still returns an id: the record is kept in memory, the outbox
    // stays available and the file is not renamed.
    const std::int64_t big = outbox->Append(Stop(1, 1, 2000), tag);
    EXPECT_GT(big, first) << "kept in memory";
    EXPECT_TRUE(outbox->available());
    EXPECT_EQ(LogEntries(), 1) << Log();
    EXPECT_NE(Log().find("[ERROR] Outbox Write: database or disk is full; the file stays where it is"), std::string::npos)
        << Log();
    EXPECT_TRUE(fs::exists("outbox.db"));
    EXPECT_FALSE(fs::exists(kBrokenName));

    EXPECT_TRUE(outbox->SetSessionName(1, "session-1"));
    EXPECT_TRUE(outbox->Remove(first));  // its reply came while the disk was full
    // Records made after the name came carry it, as their maker knows it.
    const std::int64_t end = outbox->Append(named(End(1), 0), tag);
    expected = {named(Stop(1, 1, 2000), big), named(End(1), end)};
    ExpectSameRecords(outbox->Pending(tag), expected);
    // Three rows: the big stop, this End and the other key's NewSession; `first` is gone from
    // memory.
    EXPECT_EQ(outbox->Count(), 3);
    EXPECT_EQ(LogEntries(), 1) << "one entry for the streak\n" << Log();

    disk.Set(FailingDisk::Mode::Working);  // space again
    // Two seconds is the first retry pause the next test shows, so the append below tries the disk
    // again and flushes what was kept.
    now += 2;
    const std::int64_t later = outbox->Append(named(Stop(1, 2), 0), tag);
    expected.push_back(named(Stop(1, 2), later));
    EXPECT_EQ(LogEntries(), 2) << Log();
    EXPECT_NE(Log().find("[ERROR] Outbox: writing works again; the 5 changes kept in memory are in the file"),
              std::string::npos)
        << Log();
  }
  auto reopened = Opened();
  ExpectSameRecords(reopened->Pending(tag), expected);
  // The other key's row was written before the disk filled and survives untouched.
  EXPECT_EQ(reopened->Pending(otherTag).size(), 1u);
  EXPECT_EQ(LogEntries(), 2) << Log();
}

TEST_F(OutboxTest, IoErrorsKeepChangesInMemoryAndTheyAreTriedAgainAfterGrowingPauses) {
  FailingDisk disk;
  std::vector<OutboxRecord> expected;
  {
    auto outbox = Opened();
    const std::int64_t first = outbox->Append(NewSession(1), tag);
    const std::int64_t stop = outbox->Append(Stop(1, 1), tag);
    disk.Set(FailingDisk::Mode::Broken);
    EXPECT_TRUE(outbox->Remove(first));
    // TakeRefusals gives the refusals since it was last called, which the alternating checks below
    // rely on.
    EXPECT_GT(disk.TakeRefusals(), 0) << "the write was tried";
    const std::int64_t end = outbox->Append(End(1), tag);
    EXPECT_TRUE(outbox->SetSessionName(1, "session-1"));
    for (auto [id, record] : {std::pair{stop, Stop(1, 1)}, std::pair{end, End(1)}}) {
      expected.push_back(WithoutKey(record, id));
      expected.back().sessionName = "session-1";
    }
    ExpectSameRecords(outbox->Pending(tag), expected);
    EXPECT_EQ(outbox->Count(), 2);
    EXPECT_EQ(disk.TakeRefusals(), 0) << "tried again before the pause was over";

    // Pauses of 2, 4, 8 seconds: a call at their end tries again, one before it does not.
    for (const std::int64_t pause : {2, 4, 8}) {
      SCOPED_TRACE("pause " + std::to_string(pause));
      // Worked for the first pause: one second short of it, Pending does not touch the disk. At
      // the full two seconds it tries again and is refused, which starts the next, doubled pause.
      now += pause - 1;
      outbox->Pending(tag);
      EXPECT_EQ(disk.TakeRefusals(), 0);
      now += 1;
      outbox->Pending(tag);
      EXPECT_GT(disk.TakeRefusals(), 0);
    }
    EXPECT_EQ(LogEntries(), 1) << "one entry for the streak\n" << Log();
    EXPECT_NE(Log().find("[ERROR] Outbox Write: disk I/O error; the file stays where it is"), std::string::npos) << Log();

    disk.Set(FailingDisk::Mode::Working);
    // 16 is the pause after 8, so this Pending retries and the working disk takes every kept
    // change.
    now += 16;
    ExpectSameRecords(outbox->Pending(tag), expected);
    EXPECT_EQ(LogEntries(), 2) << Log();
    EXPECT_NE(Log().find("[ERROR] Outbox: writing works again"), std::string::npos) << Log();
  }
  auto reopened = Opened();
  ExpectSameRecords(reopened->Pending(tag), expected);
  // I/O errors never set the file aside, unlike the damage in the later test.
  EXPECT_FALSE(fs::exists(kBrokenName));
}

TEST_F(OutboxTest, RecordsCompletedWhileTheDiskIsFullDoNotComeBackAfterARestart) {
  std::int64_t first = 0, second = 0;
  {
    auto outbox = Opened();
    first = outbox->Append(NewSession(1), tag);
    second = outbox->Append(Stop(1, 1), tag);
    outbox->Append(NewSession(2), otherTag);
  }
  FailingDisk disk;
  {
    auto outbox = Opened();  // a fresh write-ahead log: not a byte of room for any change
    disk.Set(FailingDisk::Mode::Full);
    // The removals must still reach the file, for the close entry reports 0 completed records not
    // removed.
    EXPECT_TRUE(outbox->Remove(first));
    EXPECT_TRUE(outbox->Remove(second));
    EXPECT_TRUE(outbox->Pending(tag).empty());
    EXPECT_GT(disk.TakeRefusals(), 0) << "the disk was not full";
    EXPECT_GT(outbox->Append(End(1), tag), 0);
  }  // closed with the disk still full
  disk.Set(FailingDisk::Mode::Working);
  auto reopened = Opened();
  // The End appended under the full disk is the one record of this run reported lost at close.
  EXPECT_TRUE(reopened->Pending(tag).empty()) << "completed records would go out again";
  // The other key's row, written in the first run, is still there.
  EXPECT_EQ(reopened->Pending(otherTag).size(), 1u);
  EXPECT_EQ(LogEntries(), 2) << Log();
  EXPECT_NE(Log().find("[ERROR] Outbox: closed while writing fails: 1 records of this run are not in the file, 0 "
                       "completed records could not be removed"),
            std::string::npos)
      << Log();
}

TEST_F(OutboxTest, RowsThatCanStillBeReadFromADamagedFileComeBackOnce) {
  std::vector<OutboxRecord> expected;
  {
    auto outbox = Opened();
    for (int session = 1; session <= 2; ++session) {
      // 300-point stops make rows large, so the last row, session 3's stop, sits on the file's
      // last page.
      for (const OutboxRecord& record : {NewSession(session), Stop(session, 1, 300), End(session)}) {
        expected.push_back(WithoutKey(record, outbox->Append(record, tag)));
      }
    }
    outbox->Append(Stop(3, 1, 300), tag);
  }
  // The file's last page holds the last row: garbage now.
  const std::uintmax_t size = fs::file_size("outbox.db");
  // The overwrite below assumes 4096-byte pages; a size that is not a whole number of them fails
  // here first.
  ASSERT_EQ(size % 4096, 0u);
  {
    std::fstream file("outbox.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(size - 4096));
    file << std::string(4096, '\xff');
  }

  {
    auto outbox = Opened();
    EXPECT_EQ(LogEntries(), 1) << Log();
    EXPECT_NE(Log().find("[ERROR] Outbox Open: quick_check: "), std::string::npos) << Log();
    // The six rows of sessions 1 and 2 are copied into a new outbox and the damaged file gets
    // ".taken-back", so its rows are read only once.
    EXPECT_NE(Log().find("; the file is kept as " + std::string(kBrokenName) +
                         ".taken-back; 6 rows came back from it into the outbox; reading it stopped: "),
              std::string::npos)
        << Log();
    ExpectSameRecords(outbox->Pending(tag), expected);
  }
  auto again = Opened();
  ExpectSameRecords(again->Pending(tag), expected);
  // Six, not twelve: the second open does not read the ".taken-back" file again.
  EXPECT_EQ(again->Count(), 6) << "taken back twice";
  EXPECT_EQ(LogEntries(), 1) << Log();
}

// A file set aside used to stay aside for good: nothing ever read its unsent rows again.
TEST_F(OutboxTest, FileSetAsideByAnEarlierRunIsTakenBackOnceAtTheNextStart) {
  std::vector<OutboxRecord> current;
  {
    auto outbox = Opened();
    current.push_back(WithoutKey(NewSession(1), outbox->Append(NewSession(1), tag)));
    current.push_back(WithoutKey(Stop(1, 1), outbox->Append(Stop(1, 1), tag)));
  }
  {
    // Opening an outbox under the set-aside name makes a whole, valid file there, holding rows of
    // both keys.
    auto aside = Opened(kBrokenName);  // as a full disk left it before: whole, with every key's rows
    aside->Append(NewSession(1), tag);
    aside->Append(End(1), tag);
    aside->Append(NewSession(2), otherTag);
  }
  {
    auto outbox = Opened();
    EXPECT_EQ(LogEntries(), 1) << Log();
    EXPECT_NE(Log().find("[ERROR] Outbox Open: " + std::string(kBrokenName) +
                         " was set aside earlier; the file is kept as " + std::string(kBrokenName) +
                         ".taken-back; 3 rows came back from it into the outbox"),
              std::string::npos)
        << Log();
    const std::vector<OutboxRecord> pending = outbox->Pending(tag);
    ASSERT_EQ(pending.size(), 4u);
    // The two rows that were waiting keep their ids. The taken-back rows get new, higher ids and a
    // new session reference so they do not merge with the current session 1.
    ExpectSameRecords({pending[0], pending[1]}, current);
    EXPECT_EQ(pending[2].kind, RecordKind::NewSession);
    EXPECT_EQ(pending[3].kind, RecordKind::End);
    EXPECT_GT(pending[2].id, current.back().id) << "after the rows already waiting";
    EXPECT_EQ(pending[2].session, pending[3].session);
    EXPECT_NE(pending[2].session, current[0].session) << "two sessions made one";
    const std::vector<OutboxRecord> other = outbox->Pending(otherTag);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_NE(other[0].session, pending[2].session);
    // Session references handed out later stay above those the taken-back rows received.
    EXPECT_GT(outbox->NextSessionRef(), other[0].session);
  }
  EXPECT_FALSE(fs::exists(kBrokenName));
  auto again = Opened();
  // 2 waiting rows plus 3 taken back; the renamed file is not read again.
  EXPECT_EQ(again->Count(), 5) << "taken back twice";
  EXPECT_EQ(LogEntries(), 1) << Log();
}

// A file set aside during a run holds this run's records too, which go on to the service from
// memory. When renaming it to ".taken-back" failed, or no new outbox could be made at once, the
// file kept its name and the next start took every row back: records the service had accepted went
// out a second time.
TEST_F(OutboxTest, RecordsCompletedAfterTheirFileWasSetAsideNeverComeBackFromIt) {
  struct Case {
    const char* what;
    FailingDisk::Mode damage;  // how the write meets the damage
    bool renameBlocked;        // the name ".taken-back" is taken while the program runs
    bool availableAfter;       // a new outbox took the file's place at once
    std::string entry;
  } cases[] = {
      {"renaming to .taken-back fails", FailingDisk::Mode::DamagedOnce, true, true,
       std::string("; the file is kept as ") + kBrokenName +
           " (renaming it failed; it is marked as taken back in the outbox); 3 rows came back from it"},
      {"no new outbox can be made until later", FailingDisk::Mode::Damaged, false, false,
       "; a new outbox cannot be made ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("error.log");
    // The case's index, 0 or 1, from its place in the array, so each case gets its own folder and
    // file names.
    const fs::path dir = fs::path("case") / std::to_string(&c - cases);  // a folder of its own
    fs::create_directories(dir);
    const fs::path broken = dir / kBrokenName, blocked = dir / (std::string(kBrokenName) + ".taken-back");
    std::int64_t first = 0, second = 0;
    {
      FailingDisk disk;
      auto outbox = Opened(dir / "outbox.db");
      first = outbox->Append(NewSession(1), tag);
      second = outbox->Append(Stop(1, 1), tag);
      outbox->Append(NewSession(2), otherTag);  // another key's record: waits in the file, must not be lost
      // A folder with something in it holds the ".taken-back" name, so renaming onto it fails.
      if (c.renameBlocked) fs::create_directories(blocked / "held");

      disk.Set(c.damage);
      // This write meets the damage, and the outbox sets the file aside under kBrokenName.
      const std::int64_t end = outbox->Append(End(1), tag);  // this write meets the damage
      EXPECT_GT(disk.TakeRefusals(), 0) << "no damage met";
      ASSERT_TRUE(fs::exists(broken)) << "the file was not set aside: " << Log();
      EXPECT_NE(Log().find("[ERROR] Outbox Write: "), std::string::npos) << Log();
      EXPECT_NE(Log().find(c.entry), std::string::npos) << Log();
      EXPECT_EQ(outbox->available(), c.availableAfter) << Log();
      // With no new outbox the record could not come back from anywhere, so it is refused with id
      // 0.
      EXPECT_EQ(end > 0, c.availableAfter) << "a record is kept only where it can come back";

      // The service accepts the run's first two records meanwhile.
      outbox->Remove(first);
      outbox->Remove(second);
      if (!c.availableAfter) {
        disk.Set(FailingDisk::Mode::Working);
        now += 2;  // the first pause
        // Once the pause ends the outbox sets the file aside and reads back one row, the other
        // key's NewSession, because both records of this run were removed meanwhile.
        EXPECT_EQ(outbox->Pending(tag).size(), 0u) << Log();
        EXPECT_TRUE(outbox->available()) << Log();
        EXPECT_NE(Log().find("[ERROR] Outbox: the damaged file is set aside now; the file is kept as " +
                             std::string(kBrokenName) + ".taken-back; 1 rows came back from it"),
                  std::string::npos)
            << Log();
      }
    }
    // The blocking folder goes so that nothing at the next start stands in the name's way.
    if (c.renameBlocked) fs::remove_all(blocked);  // free again at the next start

    // In the first case the file kept its plain set-aside name, yet the start must not read its
    // rows back: only the End written to the new outbox may appear.
    auto reopened = Opened(dir / "outbox.db");
    const std::vector<OutboxRecord> pending = reopened->Pending(tag);
    std::vector<RecordKind> kinds;
    for (const OutboxRecord& record : pending) kinds.push_back(record.kind);
    EXPECT_EQ(kinds, c.availableAfter ? std::vector<RecordKind>{RecordKind::End} : std::vector<RecordKind>{})
        << "accepted records would go out again\n" << Log();
    ASSERT_EQ(reopened->Pending(otherTag).size(), 1u) << "another key's record lost\n" << Log();
    EXPECT_EQ(reopened->Pending(otherTag)[0].kind, RecordKind::NewSession);
    // The second case moved the clock; resetting it keeps kBrokenName right for the next case.
    now = kNow;
  }
}

// Runs statements on an outbox file as another program could.
void PlantInFile(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << "\n" << sql;
  sqlite3_free(error);
  sqlite3_close(db);
}

// Returns -1 if the count cannot be read. After each crafted case the file must list exactly 3
// entries, the outbox's own, whatever the planted statement added.
int SchemaEntries(const fs::path& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.string().c_str(), &db);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_schema", -1, &count, nullptr);
  const int entries = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
  sqlite3_finalize(count);
  sqlite3_close(db);
  return entries;
}

TEST_F(OutboxTest, CraftedFileOrRowGivesOneEntryAndNothingThisProgramWouldNotHaveWritten) {
  struct Case {
    const char* what;
    std::string sql;     // run on the file beside one row of ours
    bool schema;         // the file is set aside (else the row is skipped)
    bool rowComesBack;   // our row comes back from a file set aside
  };
  // Builds an INSERT for one row under the fixture's tag with `created` 0; `fields` and `body` are
  // SQL literals given by the case.
  const auto row = [&](const std::string& kind, const std::string& fields, const std::string& body,
                       const std::string& session = "1") {
    return "INSERT INTO outbox (kind, fields, body, session, key_tag, created) VALUES ('" + kind + "', " + fields +
           ", " + body + ", " + session + ", '" + tag + "', 0)";
  };
  // The opening of a stop body, left open so each case appends its own ending.
  const std::string stopStart = "'{\"type\":\"stop\",\"session\":\"\",\"station\":1";
  const Case cases[] = {
      {"a column added", "ALTER TABLE outbox ADD COLUMN extra TEXT", true, false},
      {"a trigger planted",
       "CREATE TABLE marks (x); CREATE TRIGGER planted AFTER DELETE ON outbox BEGIN INSERT INTO marks VALUES (1); END",
       true, true},
      {"a view planted", "CREATE VIEW planted AS SELECT * FROM outbox", true, true},
      {"an index planted", "CREATE INDEX planted ON outbox (kind)", true, true},
      {"a row of another type", row("info", "X'343A74797065343A696E666F'", "NULL"), false, false},
      {"a body that is not JSON", row("stop", "X''", stopStart + ",'"), false, false},
      {"a body with a key", row("stop", "X''", stopStart + ",\"key\":\"another\"}'"), false, false},
      {"a body member of no stop record", row("stop", "X''", stopStart + ",\"url\":\"https://elsewhere\"}'"), false, false},
      {"a body of the wrong type", row("stop", "X''", stopStart + ",\"stopgraph\":\"many\"}'"), false, false},
      {"a body nested too deep", row("stop", "X''", stopStart + ",\"time\":" + std::string(5000, '[') + "}'"), false, false},
      {"an oversized body",
       row("stop", "X''", "'{\"type\":\"stop\",\"station\":1,\"session\":\"' || hex(zeroblob(2200000)) || '\"}'"), false, false},
      {"a value larger than any row",
       row("stop", "X''", "'{\"type\":\"stop\",\"station\":1,\"session\":\"' || hex(zeroblob(4500000)) || '\"}'"), false, false},
      {"fields that cannot be decoded", row("end", "X'39393A'", "NULL"), false, false},
      {"a form with a field of another message", row("end", "X'343A74797065333A656E64373A73657373696F6E303A333A75726C313A78'", "NULL"), false, false},
      {"a session reference out of range", row("end", "X'373A73657373696F6E303A343A74797065333A656E64'", "NULL", "-5"), false, false},
      {"an order number at the end of 64 bits",
       "INSERT INTO outbox (id, kind, fields, body, session, key_tag, created) VALUES (9223372036854775807, 'end', "
       "X'373A73657373696F6E303A343A74797065333A656E64', NULL, 1, '" + tag + "', 0)",
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = fs::path("case") / std::to_string(&c - cases);
    fs::create_directories(dir);
    const fs::path file = dir / "outbox.db";
    fs::remove("error.log");
    std::int64_t ours = 0;
    {
      auto outbox = Opened(file);
      ours = outbox->Append(NewSession(1), tag);
    }
    // The statement runs on the closed file, next to the one row the outbox wrote.
    PlantInFile(file, c.sql);

    auto outbox = Opened(file);
    const std::vector<OutboxRecord> pending = outbox->Pending(tag);
    // Skipped rows are reported once per open, not once per read.
    outbox->Pending(tag);  // a second read logs nothing more
    EXPECT_EQ(LogEntries(), 1) << Log();
    // Schema changes are caught at Open and the file is set aside. Bad rows are caught when read
    // and skipped one by one.
    if (c.schema) {
      EXPECT_NE(Log().find("[ERROR] Outbox Open: the schema is not the outbox's"), std::string::npos) << Log();
    } else {
      EXPECT_NE(Log().find("[ERROR] Outbox Pending: 1 rows that this program would not have written are skipped"),
                std::string::npos)
          << Log();
    }
    // Only the added-column case gives nothing back from the set-aside file; the others give back
    // our row.
    if (c.schema && !c.rowComesBack) {
      EXPECT_TRUE(pending.empty());
    } else {
      ExpectSameRecords(pending, {WithoutKey(NewSession(1), ours)});
    }
    EXPECT_TRUE(outbox->available());
    EXPECT_GT(outbox->Append(End(1), tag), 0) << "the outbox goes on\n" << Log();
    outbox.reset();
    // Checked after close: whatever the case planted is not in the file the outbox goes on
    // writing.
    EXPECT_EQ(SchemaEntries(file), 3) << "the outbox has only its own tables";
  }
}

TEST_F(OutboxTest, RecordThatWouldNotBeReadBackIsNotKept) {
  auto outbox = Opened();
  OutboxRecord planted = Stop(1, 1);
  (*planted.body)["url"] = "https://elsewhere";
  // A body member no stop record has would be skipped when read, so Append refuses it. Unlike the
  // non-UTF-8 record, this refusal writes one entry.
  EXPECT_EQ(outbox->Append(planted, tag), 0);
  EXPECT_EQ(outbox->Count(), 0);
  EXPECT_EQ(LogEntries(), 1) << Log();
  EXPECT_GT(outbox->Append(Stop(1, 1), tag), 0);
}

TEST_F(OutboxTest, FileHeldByAnotherProgramIsLeftInPlace) {
  auto holder = Opened();
  const std::int64_t id = holder->Append(NewSession(1), tag);

  // A second outbox on a file the first still holds must fail to open without renaming the file
  // from under the holder.
  Outbox second("outbox.db", [this] { return now; });
  EXPECT_FALSE(second.Open());
  ExpectUnavailableAfterOneEntry(second, Log(), "Open");
  EXPECT_FALSE(fs::exists(kBrokenName));
  EXPECT_TRUE(holder->available());
  // The holder can still write after the failed second open.
  EXPECT_TRUE(holder->Remove(id)) << Log();
}

}  // namespace
