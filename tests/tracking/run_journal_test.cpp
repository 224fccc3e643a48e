// The journal of runs: each record's fate as it happens, the state the window shows, a restart,
// pruning, and a file that cannot be written.

#include "tracking/run_journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sqlite3.h>

#include "core/text_conversion.h"
#include "tests/support/failing_disk.h"
#include "tests/support/temp_folder.h"
#include "tests/tracking/journal_test_values.h"
#include "tracking/run_state_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 24 * 60 * 60;
const std::string kOtherTag = "tag-of-another-key";

class RunJournalTest : public ::testing::Test {
 protected:
  std::unique_ptr<RunJournal> Journal() {
    auto journal = std::make_unique<RunJournal>(
        "history.db", [this] { return now; }, [](std::int64_t seconds) { return "t" + std::to_string(seconds); });
    return journal;
  }

  // A run of session `session`: "new_session", `stops` stop records and, when `ended`, its "end".
  static void Drive(RunJournal& journal, std::int64_t session, int stops, bool ended, const std::string& tag = kTag) {
    journal.Started(session, "山手線", "1234G", tag);
    journal.Made(session, RecordKind::NewSession);
    for (int i = 0; i < stops; ++i) journal.Made(session, RecordKind::Stop);
    if (ended) journal.Made(session, RecordKind::End);
  }

  std::string State(const RunJournal& journal, std::size_t newest = 0) const {
    return RunStateText(journal.Runs().at(newest), heldTag);
  }

  ScopedWorkingFolder folder;
  std::int64_t now = kNow;
  std::string heldTag = kTag;  // the key the program holds
};

TEST_F(RunJournalTest, FollowsEachRecordFromMadeToAccepted) {
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  Drive(*journal, 7, 2, false);
  EXPECT_EQ(State(*journal), "送信待ち（3件）");
  for (int i = 0; i < 3; ++i) journal->Accepted(7);
  EXPECT_EQ(State(*journal), "記録中");
  journal->Made(7, RecordKind::End);
  EXPECT_EQ(State(*journal), "送信待ち（1件）");
  journal->Accepted(7);

  const RunEntry run = journal->Runs().at(0);
  EXPECT_EQ(State(*journal), "送信済み");
  EXPECT_EQ(run.startedText, "t" + std::to_string(kNow));
  EXPECT_EQ(run.line, "山手線");
  EXPECT_EQ(run.train, "1234G");
  EXPECT_EQ(run.stops, 2);
  EXPECT_EQ(run.made, 4);
  EXPECT_EQ(run.accepted, 4);
  EXPECT_EQ(journal->WaitingTotal(), 0);
}

TEST_F(RunJournalTest, StatesOfRefusedDroppedAndOtherKeysRuns) {
  struct Case {
    const char* name;
    std::function<void(RunJournal&, std::string& heldTag)> events;
    const char* state;
  } cases[] = {
      {"a refused record shows the text the user saw",
       [](RunJournal& j, std::string&) { j.Accepted(1); j.Refused(1, "この列車は記録できません"); },
       "取得不可：この列車は記録できません"},
      {"a refused key", [](RunJournal& j, std::string&) { j.Refused(1, "キーが拒否されました"); }, "取得不可：キーが拒否されました"},
      {"records dropped with their key",
       [](RunJournal& j, std::string&) { j.Accepted(1); j.Dropped(1, DropReason::KeyRefused); }, "一部破棄：キーが拒否されました"},
      {"records behind a refused session",
       [](RunJournal& j, std::string&) { j.Dropped(1, DropReason::SessionRefused); }, "一部破棄：セッションが拒否されました"},
      {"a record that cannot be built",
       [](RunJournal& j, std::string&) { j.Accepted(1); j.Dropped(1, DropReason::CannotBeBuilt); }, "一部破棄：作成できない記録"},
      {"records of another key pruned",
       [](RunJournal& j, std::string& held) {
         held = kOtherTag;
         j.Dropped(1, DropReason::OtherKeyExpired);
       },
       "一部破棄：30日を過ぎた別のキーの記録"},
      {"no usable reply keeps it waiting", [](RunJournal&, std::string&) {}, "送信待ち（3件）"},
      {"another account's records", [](RunJournal&, std::string& held) { held = kOtherTag; }, "別のキーの記録（3件）"},
      {"no key held yet", [](RunJournal&, std::string& held) { held = ""; }, "送信待ち（3件）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove("history.db");
    fs::remove("history.db-wal");
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    Drive(*journal, 1, 1, true);
    heldTag = kTag;
    c.events(*journal, heldTag);
    EXPECT_EQ(State(*journal), c.state);
    const RunEntry run = journal->Runs().at(0);
    EXPECT_EQ(run.accepted + run.waiting + run.dropped + run.unknown, run.made);
  }
}

TEST_F(RunJournalTest, ARunDrivenOfflineWaitsAcrossARestartAndIsSentOnceAccepted) {
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    Drive(*journal, 3, 3, true);
    journal->Named(3, "s-42");
    EXPECT_EQ(State(*journal), "送信待ち（5件）");
  }
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  journal->Reconcile({{3, 5}});
  ASSERT_EQ(journal->Runs().size(), 1u);
  EXPECT_FALSE(journal->Runs()[0].driving);
  EXPECT_EQ(journal->Runs()[0].sessionName, "s-42");
  EXPECT_EQ(State(*journal), "送信待ち（5件）");
  for (int i = 0; i < 5; ++i) journal->Accepted(3);
  EXPECT_EQ(State(*journal), "送信済み");
}

// Records that left the outbox without an acceptance the journal heard used to count as accepted:
// a run whose records were pruned, lost with a deleted outbox or unreadable showed "送信済み".
TEST_F(RunJournalTest, AtTheStartRecordsGoneFromTheOutboxUnheardAreUnknownNotSent) {
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    Drive(*journal, 3, 1, true);   // 3 records
    journal->Accepted(3);          // the first one's acceptance was heard
    Drive(*journal, 4, 0, false);  // 1 record, the program closed while driving
    Drive(*journal, 5, 1, true);   // 3 records, all still kept
  }
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  // Session 3's second record was removed from the outbox just before a crash; 4 has none left.
  journal->Reconcile({{3, 1}, {5, 3}});
  const std::vector<RunEntry> runs = journal->Runs();
  EXPECT_EQ(runs.at(2).accepted, 1) << "only what was heard";
  EXPECT_EQ(runs.at(2).waiting, 1);
  EXPECT_EQ(runs.at(2).unknown, 1);
  EXPECT_EQ(State(*journal, 2), "一部不明：送信を確認できない記録（1件）");
  EXPECT_EQ(State(*journal, 1), "一部不明：送信を確認できない記録（1件）");
  EXPECT_EQ(runs.at(1).accepted, 0);
  EXPECT_EQ(State(*journal, 0), "送信待ち（3件）");
  journal->Accepted(4);  // a record heard of after all counts as accepted, once
  journal->Accepted(4);
  EXPECT_EQ(journal->Runs().at(1).accepted, 1);
  EXPECT_EQ(State(*journal, 1), "送信済み");

  auto reopened = Journal();
  journal.reset();
  ASSERT_TRUE(reopened->Open());
  reopened->Reconcile({});  // the outbox deleted: every record that waited is unknown
  EXPECT_EQ(State(*reopened, 2), "一部不明：送信を確認できない記録（2件）");
  EXPECT_EQ(State(*reopened, 0), "一部不明：送信を確認できない記録（3件）");
  for (const RunEntry& run : reopened->Runs()) {
    EXPECT_EQ(run.accepted + run.waiting + run.dropped + run.unknown, run.made);
  }
}

TEST_F(RunJournalTest, PrunesOldAndSurplusRunsButNeverOneThatWaits) {
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  now = kNow - 200 * kDay;
  Drive(*journal, 1, 0, true);  // old, waiting
  Drive(*journal, 2, 0, true);  // old, sent
  journal->Accepted(2);
  journal->Accepted(2);
  now = kNow;
  for (std::int64_t session = 10; session < 10 + static_cast<std::int64_t>(RunJournal::kMaxRuns); ++session) {
    Drive(*journal, session, 0, true);
    journal->Accepted(session);
    journal->Accepted(session);
  }
  // 502 runs made: the old sent one goes, and the oldest of the new ones, to keep 500.
  std::vector<RunEntry> runs = journal->Runs();
  EXPECT_EQ(runs.size(), RunJournal::kMaxRuns);
  EXPECT_EQ(runs.back().session, 1);  // the waiting one stays whatever its age
  EXPECT_EQ(runs[runs.size() - 2].session, 11);
  EXPECT_EQ(runs.front().session, 10 + static_cast<std::int64_t>(RunJournal::kMaxRuns) - 1);

  Drive(*journal, 9999, 0, true);  // one more: the oldest sent run goes
  runs = journal->Runs();
  EXPECT_EQ(runs.size(), RunJournal::kMaxRuns);
  EXPECT_EQ(runs.back().session, 1);
  EXPECT_EQ(runs[runs.size() - 2].session, 12);

  auto reopened = Journal();
  journal.reset();
  ASSERT_TRUE(reopened->Open());
  EXPECT_EQ(reopened->Runs().size(), RunJournal::kMaxRuns);
}

TEST_F(RunJournalTest, AFileThatCannotBeWrittenCostsOnlyTheHistory) {
  FailingDisk disk;
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  Drive(*journal, 1, 0, false);
  disk.Set(FailingDisk::Mode::Full);
  for (int i = 0; i < 300; ++i) journal->Made(1, RecordKind::Stop);  // enough to need a new page
  disk.Set(FailingDisk::Mode::Working);
  EXPECT_EQ(journal->Runs().at(0).stops, 300);  // kept in memory
  EXPECT_TRUE(fs::exists("history.db"));        // a full disk is no damage: the file stays
  const std::string log = folder.ReadFile("error.log");
  EXPECT_NE(log.find("History Save"), std::string::npos) << log;
  EXPECT_EQ(log.find("History Save", log.find("History Save") + 1), std::string::npos) << "one entry only";
}

TEST_F(RunJournalTest, ADamagedFileIsSetAsideAndANewHistoryBegins) {
  for (const std::string content : {std::string("not a database at all, just text"), std::string()}) {
    SCOPED_TRACE(content.empty() ? "a foreign table" : "no database");
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    if (content.empty()) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open("history.db", &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE runs (id INTEGER PRIMARY KEY, evil TEXT)", nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_close(db);
    } else {
      std::ofstream("history.db", std::ios::binary) << content;
    }
    auto journal = Journal();
    EXPECT_TRUE(journal->Open());
    EXPECT_TRUE(journal->Runs().empty());
    EXPECT_TRUE(fs::exists("history.db.broken-20261216-154200"));
    Drive(*journal, 1, 0, true);
    journal.reset();
    auto reopened = Journal();
    ASSERT_TRUE(reopened->Open());
    EXPECT_EQ(reopened->Runs().size(), 1u);
  }
}

// A history.db of an earlier version (the first without the count of unknown records, the second
// without what a restart needs to continue a run) is brought up to this one in place: its runs stay,
// none of them one a restart could continue, and the file is not set aside.
TEST_F(RunJournalTest, AFileOfAnEarlierVersionIsReadAndKept) {
  const std::string first =
      "CREATE TABLE runs ( id INTEGER PRIMARY KEY, session INTEGER NOT NULL, started INTEGER NOT NULL,"
      " started_text TEXT NOT NULL, line TEXT NOT NULL, train TEXT NOT NULL, session_name TEXT NOT NULL,"
      " key_tag TEXT NOT NULL, stops INTEGER NOT NULL, made INTEGER NOT NULL, accepted INTEGER NOT NULL,"
      " waiting INTEGER NOT NULL, dropped INTEGER NOT NULL, refusal TEXT NOT NULL, drop_reason INTEGER NOT NULL";
  const std::string values =
      "INSERT INTO runs VALUES (4, 9, 1797435000, '2026/12/16 15:30', '山手線', '1234G', 's-9', 'tag-of-the-first-key',"
      " 2, 4, 3, 1, 0, '', -1";
  const struct {
    const char* name;
    std::string file;
  } versions[] = {
      {"the first version", first + ");" + values + ");"},
      {"the second version", first + ", unknown INTEGER NOT NULL DEFAULT 0);" + values + ", 0);"},
  };
  for (const auto& version : versions) {
    SCOPED_TRACE(version.name);
    fs::remove("history.db");
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open("history.db", &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, version.file.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start);
      auto journal = Journal();
      ASSERT_TRUE(journal->Open());
      ASSERT_EQ(journal->Runs().size(), 1u + start);
      const RunEntry run = journal->Runs().back();
      EXPECT_EQ(run.line, "山手線");
      EXPECT_EQ(run.made, 4);
      EXPECT_EQ(run.accepted, 3);
      EXPECT_EQ(run.unknown, 0);
      EXPECT_EQ(run.lineNumber, 0);
      EXPECT_EQ(run.lastStation, -1);
      EXPECT_EQ(run.lastRecordSeconds, 0);
      EXPECT_FALSE(run.ended);
      EXPECT_FALSE(run.continued);
      EXPECT_EQ(State(*journal, start), "送信待ち（1件）");
      if (start == 0) Drive(*journal, 10, 0, false);  // written in the new form
    }
  }
  EXPECT_EQ(folder.ReadFile("error.log"), "");
  for (const auto& entry : fs::directory_iterator(".")) {
    EXPECT_EQ(entry.path().filename().string().find(".broken"), std::string::npos) << entry.path();
  }
}

// What a restart needs to continue a run is kept in the file: the line's number, the station index
// and time of the last record, whether the "end" was made, and the mark of a continued run with the
// reference its records are kept under from then on.
TEST_F(RunJournalTest, WhatARestartNeedsIsKeptAcrossStarts) {
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    journal->Started(5, "中央線快速電車", "1234M", kTag, 3);
    journal->Made(5, RecordKind::NewSession, 2);
    now += 90;
    journal->Made(5, RecordKind::Stop, 3);
    journal->Started(6, "山手線", "1234G", kTag, 8);
    journal->Made(6, RecordKind::NewSession, 0);
    journal->Made(6, RecordKind::End);
  }
  now += 600;
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    ASSERT_EQ(journal->Runs().size(), 2u);
    const RunEntry unended = journal->Runs()[1];
    EXPECT_EQ(unended.lineNumber, 3);
    EXPECT_EQ(unended.lastStation, 3);
    EXPECT_EQ(unended.lastRecordSeconds, kNow + 90);
    EXPECT_FALSE(unended.ended);
    EXPECT_TRUE(journal->Runs()[0].ended);
    EXPECT_EQ(journal->Runs()[0].lastStation, 0) << "an end carries no station";
    EXPECT_EQ(journal->LastRunOf(kTag)->id, journal->Runs()[0].id);
    EXPECT_FALSE(journal->LastRunOf(kOtherTag).has_value());

    journal->Continued(unended.id, 12);
    journal->Made(12, RecordKind::Stop, 5);
  }
  auto reopened = Journal();
  ASSERT_TRUE(reopened->Open());
  const RunEntry continued = reopened->Runs()[1];
  EXPECT_TRUE(continued.continued);
  EXPECT_EQ(continued.session, 12);
  EXPECT_EQ(continued.stops, 2);
  EXPECT_EQ(continued.lastStation, 5);
  EXPECT_EQ(continued.lastRecordSeconds, kNow + 690);
  EXPECT_EQ(RunTrainText(continued), "1234M（再開）");
  EXPECT_EQ(RunTrainText(reopened->Runs()[0]), "1234G");
}

// Runs recorded without an outbox have references below zero; the journal's own reader used to
// What a restart reads to continue a run comes from a file any program of the user can write: a
// value this program never writes leaves that run out (one log entry) rather than continuing it.
TEST_F(RunJournalTest, ARunWithContinuationValuesThisProgramNeverWritesIsLeftOut) {
  const struct {
    const char* column;
    const char* value;
  } cases[] = {
      {"line_number", "-1"},   {"line_number", "2147483648"}, {"last_station", "-2"},
      {"last_station", "4.5"}, {"last_record", "-5"},         {"ended", "2"},
      {"continued", "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.column) + " = " + c.value);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    {
      auto journal = Journal();
      ASSERT_TRUE(journal->Open());
      Drive(*journal, 7, 1, false);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("history.db", &db), SQLITE_OK);
    const std::string update = std::string("UPDATE runs SET ") + c.column + " = " + c.value;
    ASSERT_EQ(sqlite3_exec(db, update.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    EXPECT_TRUE(journal->Runs().empty());
    EXPECT_FALSE(journal->LastRunOf(kTag).has_value());
    EXPECT_NE(folder.ReadFile("error.log").find("left out"), std::string::npos);
  }
}

// refuse them, so they were gone after a restart (and logged as foreign at every start).
TEST_F(RunJournalTest, ARunKeptInMemoryOnlyIsThereAfterARestartWithItsWaitingRecordsUnknown) {
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    Drive(*journal, -1, 1, true);
    journal->Accepted(-1);
  }
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    // The first start's run, and at the second start the one driven at the first restart.
    ASSERT_EQ(journal->Runs().size(), 1u + start);
    const RunEntry first = journal->Runs().back();
    EXPECT_EQ(first.accepted, 1);
    EXPECT_EQ(first.waiting, 0) << "they lived in the memory of the start that ended";
    EXPECT_EQ(State(*journal, start), "一部不明：送信を確認できない記録（2件）");
    if (start == 1) {
      EXPECT_EQ(State(*journal, 0), "一部不明：送信を確認できない記録（1件）");
    }
    // The next start's first run without an outbox has the same reference; the old run keeps its state.
    Drive(*journal, -1, 0, false);
    EXPECT_EQ(journal->Runs().size(), 2u + start);
    EXPECT_EQ(State(*journal, 1 + start), "一部不明：送信を確認できない記録（2件）");
    EXPECT_EQ(State(*journal, 0), "送信待ち（1件）");
  }
  EXPECT_EQ(folder.ReadFile("error.log"), "");
}

// Texts of a crafted file that are not UTF-8 used to make the history window throw for every stray
// byte at every refresh; they are read once, with U+FFFD in place of each stray byte.
TEST_F(RunJournalTest, TextsThatAreNotUtf8AreReadWithReplacementCharacters) {
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    Drive(*journal, 1, 0, true);
  }
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("history.db", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE runs SET line = X'FF41E4B8', train = X'C0AF3132', started_text = X'80',"
                           " session_name = X'EDA080', refusal = X'E5B1B1FE'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  const RunEntry run = journal->Runs().at(0);
  EXPECT_EQ(run.line, "\uFFFDA\uFFFD\uFFFD");
  EXPECT_EQ(run.train, "\uFFFD\uFFFD12");
  EXPECT_EQ(run.startedText, "\uFFFD");
  EXPECT_EQ(run.sessionName, "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(run.refusal, "山\uFFFD");
  for (const std::string& text : {run.line, run.train, run.startedText, run.sessionName, run.refusal, State(*journal)}) {
    EXPECT_NO_THROW(Utf8ToWide(text)) << text;
  }
}

// A file far larger than the journal writes used to be read whole at the start (bad_alloc, which
// nothing caught, for a large enough one): only the newest entries within the bound are read.
TEST_F(RunJournalTest, AFileFarLargerThanTheJournalWritesIsReadOnlyUpToItsBound) {
  struct Case {
    const char* name;
    std::size_t runs;
    std::size_t textBytes;  // the line's length in each run
    std::size_t expectedRead;
  } cases[] = {
      {"more entries than are read", RunJournal::kMaxRunsRead + 100, 10, RunJournal::kMaxRunsRead},
      // Each run holds its line and 9 bytes of other texts; reading stops once the bound is reached.
      {"more text than is read", 300, 60 * 1024,
       (RunJournal::kMaxTextBytesRead + 60 * 1024 + 9 - 1) / (60 * 1024 + 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    {
      auto journal = Journal();
      ASSERT_TRUE(journal->Open());
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open("history.db", &db), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO runs VALUES (?, ?, 1797435000, 't', ?, '1234G', '', 'tag', 0, 1, 0, 1,"
                                 " 0, '', -1, 0, 0, -1, 0, 0, 0)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    const std::string line(c.textBytes, 'x');
    for (std::size_t id = 1; id <= c.runs; ++id) {
      sqlite3_reset(insert);
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
      sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(id));
      sqlite3_bind_text(insert, 3, line.data(), static_cast<int>(line.size()), SQLITE_STATIC);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(insert);
    sqlite3_close(db);

    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    const std::vector<RunEntry> runs = journal->Runs();
    EXPECT_EQ(runs.size(), c.expectedRead);
    EXPECT_EQ(runs.front().id, static_cast<std::int64_t>(c.runs)) << "the newest are read";
    const std::string log = folder.ReadFile("error.log");
    EXPECT_NE(log.find("only its newest " + std::to_string(c.expectedRead) + " entries are read"), std::string::npos)
        << log;
    Drive(*journal, 999999, 0, true);  // a new run goes after every entry of the file, read or not
    EXPECT_EQ(journal->Runs().front().id, static_cast<std::int64_t>(c.runs) + 1);
  }
}

}  // namespace
