/*
 * Tests the outbox that a test opens with OutboxTest::Opened inside a scratch working folder,
 * using a clock that reads the fixture's now field. NewSession, Stop and End build the three kinds
 * of record, and each one carries the key. WithoutKey turns such a record into what Pending should
 * return. Tests append under a tag from Outbox::KeyTag, read the rows back with Pending and Count,
 * and often reopen the same file to see what survived. Fault tests expect exactly one ERROR entry
 * in error.log, after which every call returns an empty or failing value.
 */
#include "server/outbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "tests/support/outbox_access.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Fixed clock value the fixture starts from; tests move now away from it to age rows before
// pruning.
constexpr std::int64_t kNow = 1797435720;  // 2026-12-16 15:42:00 UTC
// Name a broken outbox.db is expected to get when it is renamed aside while the clock reads kNow;
// a second such file takes this name with -2 appended.
constexpr char kBrokenName[] = "outbox.db.broken-20261216-154200";
// Two distinct keys, so that rows of the current account can be told apart from rows of another
// account in the filtering, pruning and on-disk checks.
const std::string kKey = "K3y-0f-the-first-account-7f3a9c21";
const std::string kOtherKey = "K3y-0f-another-account-0be51d44";

// A train number ends in NUL bytes when the game's field is not full; every byte must come back.
const std::string kTrainNum("1234M\0\0", 7);

// Builds a record with form fields and no JSON body; the id starts at 0 and the session name
// starts empty, and WithoutKey later sets the id that Append returned.
OutboxRecord NewSession(std::int64_t session) {
  return {0, "new_session",
          FormFields{{"key", kKey}, {"last_station", "0"}, {"line", "3"}, {"train_num", kTrainNum},
                     {"type", "new_session"}, {"version", "1.0.19"}},
          std::nullopt, session, ""};
}

// Builds a record with a JSON body and no form fields; graphPoints sets the size of stopgraph, so
// 50 gives a larger row in the disk check and 2000 gives one too big for a filled disk.
OutboxRecord Stop(std::int64_t session, int station, int graphPoints = 3) {
  json body = {{"type", "stop"},  {"key", kKey},           {"session", ""},
               {"station", station}, {"dist", 0.75},       {"time", {{"arrive", "14:5:9"}, {"depart", ""}}},
               {"fails", {{"kinkyu", false}, {"overrun", false}, {"overspeed", 0.0}}}};
  json graph = json::array();
  for (int i = 0; i < graphPoints; ++i) graph.push_back({{"distance", 600.0 - i}, {"mascon", -3}, {"speed", 40.5}});
  body["stopgraph"] = std::move(graph);
  return {0, "stop", {}, std::move(body), session, ""};
}

// Form record that closes a session; like Stop, it sends its session field empty.
OutboxRecord End(std::int64_t session) {
  return {0, "end", FormFields{{"key", kKey}, {"session", ""}, {"type", "end"}}, std::nullopt, session, ""};
}

// What the outbox gives back for a record: the same message without its key.
OutboxRecord WithoutKey(OutboxRecord record, std::int64_t id) {
  // The key is removed from both places a record can carry it; erasing a missing name does
  // nothing, so a record without a body or key passes through unchanged.
  record.id = id;
  record.fields.erase("key");
  if (record.body) record.body->erase("key");
  return record;
}

// Compares member by member so a failure names the row and the field that differ; the size check
// is fatal because the loop indexes both vectors by the same i.
void ExpectSameRecords(const std::vector<OutboxRecord>& actual, const std::vector<OutboxRecord>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(actual[i].id, expected[i].id);
    EXPECT_EQ(actual[i].kind, expected[i].kind);
    EXPECT_EQ(actual[i].fields, expected[i].fields);
    // Presence must match before either body is dereferenced, or *actual[i].body could read an
    // empty optional.
    ASSERT_EQ(actual[i].body.has_value(), expected[i].body.has_value());
    if (expected[i].body) {
      EXPECT_EQ(*actual[i].body, *expected[i].body) << actual[i].body->dump();
    }
    EXPECT_EQ(actual[i].session, expected[i].session);
    EXPECT_EQ(actual[i].sessionName, expected[i].sessionName);
  }
}

// Overlapping matches count, because each search resumes one character past the previous hit:
// CountOf("aaa", "aa") finds 0, then 1, then nothing, giving 2.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class OutboxTest : public testing::Test {
 protected:
  // The outbox is returned even when Open fails, so the caller's later checks still run and report
  // against the attached log.
  std::unique_ptr<Outbox> Opened(const fs::path& file = "outbox.db") {
    // The lambda reads now at call time, so a test that assigns now changes the time that later
    // calls see.
    auto outbox = std::make_unique<Outbox>(file, [this] { return now; });
    EXPECT_TRUE(outbox->Open()) << Log();
    return outbox;
  }
  std::string Log() const { return folder.ReadFile("error.log"); }
  // ERROR and FATAL entries together; the fault helper checks the two kinds separately.
  int LogEntries() const { return CountOf(Log(), "[ERROR]") + CountOf(Log(), "[FATAL]"); }

  // Tests use bare relative names such as outbox.db and read them back through this folder.
  ScopedWorkingFolder folder;
  std::int64_t now = kNow;
  const std::string tag = Outbox::KeyTag(kKey);
  const std::string otherTag = Outbox::KeyTag(kOtherKey);
};

TEST_F(OutboxTest, RowsComeBackInOrderWithoutTheKeyAfterReopen) {
  std::vector<OutboxRecord> expected;
  {
    auto outbox = Opened();
    const std::int64_t session = outbox->NextSessionRef();
    // The four kinds in the order a session sends them; each id must be greater than the one
    // before it.
    for (const OutboxRecord& record : {NewSession(session), Stop(session, 1), Stop(session, 2), End(session)}) {
      const std::int64_t id = outbox->Append(record, tag);
      ASSERT_GT(id, 0) << Log();
      if (!expected.empty()) {
        EXPECT_GT(id, expected.back().id) << "order numbers grow";
      }
      expected.push_back(WithoutKey(record, id));
    }
    // Checked before close and again after reopening, so the stored rows match what was appended.
    ExpectSameRecords(outbox->Pending(tag), expected);
  }
  auto reopened = Opened();
  ExpectSameRecords(reopened->Pending(tag), expected);
  EXPECT_EQ(reopened->Count(), 4);
  EXPECT_EQ(LogEntries(), 0) << Log();
}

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
  // last no longer exists after its removal, yet a new row must still get a larger id, which shows
  // the number is not handed out again.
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
    EXPECT_TRUE(outbox->SetSessionName(named, "session-0042"));
  }
  auto reopened = Opened();
  for (const OutboxRecord& record : reopened->Pending(tag)) {
    SCOPED_TRACE("row " + std::to_string(record.id));
    // Rows of the unnamed session are interleaved with named rows and must keep an empty name.
    EXPECT_EQ(record.sessionName, record.session == named ? "session-0042" : "");
  }
  // A session of this run never takes the reference of a row left by an earlier one.
  EXPECT_GT(reopened->NextSessionRef(), std::max(named, unnamed));
}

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
  // A tag that has no rows gives an empty list, not a failure.
  EXPECT_TRUE(outbox->Pending(Outbox::KeyTag("a third key")).empty());
  EXPECT_EQ(outbox->Count(), 4);
}

TEST(OutboxKeyTag, IsTheHexSha256OfTheKeysBytes) {
  EXPECT_EQ(Outbox::KeyTag("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Outbox::KeyTag(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(Outbox::KeyTag(kKey), Outbox::KeyTag(kOtherKey));
}

TEST_F(OutboxTest, KeyBytesNeverReachTheDisk) {
  auto outbox = Opened();
  for (int session = 1; session <= 3; ++session) {
    outbox->Append(NewSession(session), tag);
    outbox->Append(Stop(session, 1, 50), tag);
    outbox->Append(End(session), tag);
  }
  const auto expectNoKey = [&](const char* when) {
    // The side files are read as well, since rows can sit there before they reach the main file.
    for (const char* name : {"outbox.db", "outbox.db-wal", "outbox.db-journal"}) {
      SCOPED_TRACE(std::string(when) + ", " + name);
      const std::string bytes = folder.ReadFile(name);
      EXPECT_EQ(bytes.find(kKey), std::string::npos);
      EXPECT_EQ(bytes.find(kKey.substr(0, 12)), std::string::npos) << "not even a part of it";
    }
  };
  // Guards against a check that passes vacuously: some file must hold data before the key's
  // absence means anything.
  EXPECT_GT(folder.ReadFile("outbox.db").size() + folder.ReadFile("outbox.db-wal").size(), 0u);
  expectNoKey("while open");
  // The files are read again after closing, when their contents can change.
  outbox.reset();
  expectNoKey("after close");
}

TEST_F(OutboxTest, RecordThatCannotBeWrittenIsRefusedAndTheOutboxGoesOn) {
  auto outbox = Opened();
  OutboxRecord notUtf8 = Stop(1, 1);
  (*notUtf8.body)["time"]["arrive"] = std::string("\xff\xfe");
  EXPECT_EQ(outbox->Append(notUtf8, tag), 0);
  EXPECT_TRUE(outbox->available());
  EXPECT_GT(outbox->Append(Stop(1, 1), tag), 0);
  EXPECT_EQ(LogEntries(), 0) << Log();
}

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

  // Session 1's two rows are both older than the retention period, so both go; session 2's first
  // row is just as old, but its last row falls 10 seconds inside the period, so the whole session
  // stays. The result counts dropped rows.
  EXPECT_EQ(outbox->PruneOtherKeys(tag), 2);
  EXPECT_EQ(outbox->Pending(otherTag).size(), 2u);
  EXPECT_EQ(outbox->Pending(tag).size(), 1u);
  EXPECT_EQ(LogEntries(), 1) << Log();
  EXPECT_NE(Log().find("[ERROR] Outbox PruneOtherKeys: 2 unsent records of another key"), std::string::npos) << Log();

  // A second prune finds nothing and must add no log entry.
  EXPECT_EQ(outbox->PruneOtherKeys(tag), 0);
  EXPECT_EQ(LogEntries(), 1) << "nothing dropped, nothing logged\n" << Log();
}

// Every fault ends the same way: one ERROR entry, the outbox unavailable, later calls quiet.
void ExpectUnavailableAfterOneEntry(Outbox& outbox, const std::string& log, const std::string& operation) {
  EXPECT_FALSE(outbox.available());
  EXPECT_EQ(CountOf(log, "[ERROR]"), 1) << log;
  EXPECT_EQ(CountOf(log, "[FATAL]"), 0) << log;
  EXPECT_NE(log.find("[ERROR] Outbox " + operation + ": "), std::string::npos) << log;
  // Each operation then returns its failing value: a 0 id, false, an empty list and a zero count.
  EXPECT_EQ(outbox.Append(Stop(1, 1), Outbox::KeyTag(kKey)), 0);
  EXPECT_FALSE(outbox.Remove(1));
  EXPECT_FALSE(outbox.SetSessionName(1, "x"));
  EXPECT_TRUE(outbox.Pending(Outbox::KeyTag(kKey)).empty());
  EXPECT_EQ(outbox.Count(), 0);
}

TEST_F(OutboxTest, GarbageFileIsRenamedAsideAndTheOutboxIsUnavailable) {
  std::string garbage(8192, '\0');
  // Byte i is i*7+3 modulo 256, which gives a non-empty file that Open cannot read.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 7 + 3);
  std::ofstream("outbox.db", std::ios::binary) << garbage;

  Outbox outbox("outbox.db", [this] { return now; });
  EXPECT_FALSE(outbox.Open());
  ExpectUnavailableAfterOneEntry(outbox, Log(), "Open");
  EXPECT_NE(Log().find(kBrokenName), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists("outbox.db"));
  EXPECT_EQ(folder.ReadFile(kBrokenName), garbage) << "kept byte for byte, never deleted";
}

TEST_F(OutboxTest, BrokenFileNeverReplacesOneRenamedAsideEarlier) {
  std::ofstream(kBrokenName, std::ios::binary) << "an earlier broken outbox";
  std::ofstream("outbox.db", std::ios::binary) << std::string(4096, 'x');
  Outbox outbox("outbox.db", [this] { return now; });
  EXPECT_FALSE(outbox.Open());
  EXPECT_EQ(folder.ReadFile(kBrokenName), "an earlier broken outbox");
  // The earlier file keeps both its name and its content; the new broken file gets -2 appended.
  EXPECT_EQ(folder.ReadFile(std::string(kBrokenName) + "-2"), std::string(4096, 'x'));
}

TEST_F(OutboxTest, PlacesThatCannotHoldTheFileLeaveTheOutboxUnavailable) {
  struct Case {
    const char* what;
    fs::path file;
    std::function<void()> prepare;
  };
  // Three paths that cannot hold the file; each case removes error.log first, so exactly one entry
  // is counted per case.
  const Case cases[] = {
      {"the name is taken by a folder", "taken/outbox.db", [] { fs::create_directories("taken/outbox.db"); }},
      {"the folder is a file", "plain/outbox.db", [] { std::ofstream("plain") << "not a folder"; }},
      {"the folder does not exist", "missing/outbox.db", [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove("error.log");
    c.prepare();
    Outbox outbox(c.file, [this] { return now; });
    EXPECT_FALSE(outbox.Open());
    ExpectUnavailableAfterOneEntry(outbox, Log(), "Open");
  }
  // Neither the folder in the file's place nor the plain file standing where a folder should be is
  // moved or changed.
  EXPECT_TRUE(fs::is_directory("taken/outbox.db")) << "only a file is renamed aside";
  EXPECT_EQ(folder.ReadFile("plain"), "not a folder");
}

TEST_F(OutboxTest, FullDiskEndsTheOutboxAndKeepsItsRowsInTheRenamedFile) {
  auto outbox = Opened();
  const std::int64_t kept = outbox->Append(NewSession(1), tag);
  // Once OutboxTestAccess::FillDisk succeeds, a stop row with 2000 points cannot be written.
  ASSERT_TRUE(OutboxTestAccess::FillDisk(*outbox));
  EXPECT_EQ(outbox->Append(Stop(1, 1, 2000), tag), 0);
  ExpectUnavailableAfterOneEntry(*outbox, Log(), "Append");
  EXPECT_NE(Log().find(kBrokenName), std::string::npos) << Log();
  EXPECT_FALSE(fs::exists("outbox.db"));

  // The renamed file still opens as an outbox and holds the row appended before the fault.
  auto renamed = Opened(kBrokenName);
  ExpectSameRecords(renamed->Pending(tag), {WithoutKey(NewSession(1), kept)});
}

TEST_F(OutboxTest, RowThatCannotBeReadEndsTheOutboxAndIsKept) {
  auto outbox = Opened();
  outbox->Append(NewSession(1), tag);
  // Writes a row directly, bypassing Append, with a fields value that Pending cannot read and a
  // created time of 0.
  ASSERT_TRUE(OutboxTestAccess::Execute(
      *outbox, "INSERT INTO outbox (kind, fields, body, session, key_tag, created) VALUES ('end', X'39393A', NULL, 1, '" +
                   tag + "', 0)"));
  // The unreadable row makes Pending return nothing rather than a partial list, and the file is
  // renamed aside.
  EXPECT_TRUE(outbox->Pending(tag).empty());
  ExpectUnavailableAfterOneEntry(*outbox, Log(), "Pending");
  EXPECT_TRUE(fs::exists(kBrokenName));
}

TEST_F(OutboxTest, FileHeldByAnotherProgramIsLeftInPlace) {
  auto holder = Opened();
  const std::int64_t id = holder->Append(NewSession(1), tag);

  // A second outbox on a file that holder has open must fail without renaming the file.
  Outbox second("outbox.db", [this] { return now; });
  EXPECT_FALSE(second.Open());
  ExpectUnavailableAfterOneEntry(second, Log(), "Open");
  EXPECT_FALSE(fs::exists(kBrokenName));
  EXPECT_TRUE(holder->available());
  // holder keeps working after the second outbox's failed Open.
  EXPECT_TRUE(holder->Remove(id)) << Log();
}

}  // namespace
