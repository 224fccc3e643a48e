// The journal of runs: each record's fate as it happens, the state the window shows, a restart,
// pruning, and a file that cannot be written.

#include "tracking/run_journal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include <sqlite3.h>

#include "tests/support/failing_disk.h"
#include "tests/support/temp_folder.h"
#include "tracking/run_state_text.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1797435720;  // 2026-12-16 15:42:00 UTC
constexpr std::int64_t kDay = 24 * 60 * 60;
const std::string kTag = "tag-of-the-first-key";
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
    journal.Made(session, "new_session");
    for (int i = 0; i < stops; ++i) journal.Made(session, "stop");
    if (ended) journal.Made(session, "end");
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
  journal->Made(7, "end");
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
    EXPECT_EQ(run.accepted + run.waiting + run.dropped, run.made);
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

TEST_F(RunJournalTest, AtTheStartTheOutboxTellsWhatStillWaits) {
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    Drive(*journal, 3, 1, true);  // 3 records
    Drive(*journal, 4, 0, false);  // 1 record, the program closed while driving
  }
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  // Session 3's first record was removed from the outbox just before a crash; 4 has none left.
  journal->Reconcile({{3, 2}});
  const std::vector<RunEntry> runs = journal->Runs();
  EXPECT_EQ(runs.at(1).waiting, 2);
  EXPECT_EQ(runs.at(1).accepted, 1);
  EXPECT_EQ(State(*journal, 0), "送信済み");
  journal->Accepted(4);  // a record sent again after the crash is counted once
  EXPECT_EQ(journal->Runs().at(0).accepted, 1);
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
  for (int i = 0; i < 300; ++i) journal->Made(1, "stop");  // enough to need a new page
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

}  // namespace
