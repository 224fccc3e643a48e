// The stops the journal keeps with its runs: their figures and graphs across a restart, the bound on
// the graphs, stops going with their run, a file that cannot be written, and files this program did
// not write (a foreign table, rows of values it never writes, far more rows than it writes).

#include "tracking/run_journal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include <sqlite3.h>

#include "tests/support/failing_disk.h"
#include "tests/support/temp_folder.h"
#include "tests/tracking/journal_test_values.h"
#include "wire/stop_record.h"

namespace {

namespace fs = std::filesystem;


// An approach of `points` points from 480 m to the stop position, braking harder as it closes in.
StopFigures Stop(std::int32_t station, std::size_t points = 40) {
  // The station drives every figure so stops differ: stopType is its parity, dist is 0.25 per
  // station, and only station 2 overspeeds, 3 has kinkyu and 4 overruns.
  StopFigures stop;
  stop.station = station;
  stop.stopType = station % 2;
  stop.dist = 0.25 * station;
  stop.maxSpeed = 70.5;
  stop.arrive = {10, station, 30};
  stop.depart = TimeOfDay{10, station + 1, 0};
  stop.overspeed = station == 2 ? 77.25 : 0;
  stop.kinkyu = station == 3;
  stop.overrun = station == 4;
  stop.speedLimitMin = 45;
  stop.speedLimitMax = 75;
  for (std::size_t i = 0; i < points; ++i) {
    // With 40 points, i = 20 gives distance 240, speed 30 and mascon -(160 / 40) = -4; i = 39
    // gives 12, 1.5 and -7, as integer division keeps mascon between 0 and -7.
    const double distance = 480.0 - 480.0 * static_cast<double>(i) / static_cast<double>(points);
    stop.stopGraph.push_back({distance, distance / 8, -static_cast<std::int32_t>(i * 8 / points)});
  }
  return stop;
}

// Field by field so a failure names the field; a NaN distance is checked with isnan because NaN
// never equals itself, and times compare through ToTimeText.
void ExpectSameStop(const StopFigures& read, const StopFigures& made) {
  EXPECT_EQ(read.station, made.station);
  EXPECT_EQ(read.stopType, made.stopType);
  if (std::isnan(made.dist)) {
    EXPECT_TRUE(std::isnan(read.dist)) << read.dist;
  } else {
    EXPECT_EQ(read.dist, made.dist);
  }
  EXPECT_EQ(read.maxSpeed, made.maxSpeed);
  EXPECT_EQ(ToTimeText(read.arrive), ToTimeText(made.arrive));
  // An absent departure on either side compares as "none".
  EXPECT_EQ(read.depart ? ToTimeText(*read.depart) : "none", made.depart ? ToTimeText(*made.depart) : "none");
  EXPECT_EQ(read.overspeed, made.overspeed);
  EXPECT_EQ(read.kinkyu, made.kinkyu);
  EXPECT_EQ(read.overrun, made.overrun);
  EXPECT_EQ(read.speedLimitMin, made.speedLimitMin);
  EXPECT_EQ(read.speedLimitMax, made.speedLimitMax);
  // ASSERT so the loop below never indexes past the shorter graph.
  ASSERT_EQ(read.stopGraph.size(), made.stopGraph.size());
  for (std::size_t i = 0; i < made.stopGraph.size(); ++i) {
    EXPECT_EQ(read.stopGraph[i].distance, made.stopGraph[i].distance) << i;
    EXPECT_EQ(read.stopGraph[i].speed, made.stopGraph[i].speed) << i;
    EXPECT_EQ(read.stopGraph[i].mascon, made.stopGraph[i].mascon) << i;
  }
}

// Runs SQL on the file as another program would.
void Sql(const std::string& sql) {
  // Opens the file with its own connection; callers use it only while no RunJournal is open, since
  // the journal holds the file exclusively.
  sqlite3* db = nullptr;
  // ASSERT returns from Sql at once when the file cannot be opened, which gtest allows only in a
  // void function.
  ASSERT_EQ(sqlite3_open("history.db", &db), SQLITE_OK);
  char* error = nullptr;
  const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(result, SQLITE_OK) << (error != nullptr ? error : "") << "\n" << sql;
  // sqlite3_free treats the null error left by a success as a no-op.
  sqlite3_free(error);
  sqlite3_close(db);
}

// Returns the first column of the first row, or -1 when the query fails to prepare or yields no
// row; EXPECT rather than ASSERT because the function returns a value.
std::int64_t CountIn(const std::string& query) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open("history.db", &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr), SQLITE_OK) << query;
  std::int64_t count = -1;
  if (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return count;
}

// Journals are made and dropped within a test so the same file is read back as after a restart.
class RunJournalStopsTest : public ::testing::Test {
 protected:
  std::unique_ptr<RunJournal> Journal() {
    // The clock reads the fixture's now through this, so a test may move it; the local-time text
    // is "t" followed by the seconds.
    return std::make_unique<RunJournal>("history.db", [this] { return now; },
                                        [](std::int64_t seconds) { return "t" + std::to_string(seconds); });
  }

  // A run of session `session` with the stops given, ended; returns the run's id.
  static std::int64_t Drive(RunJournal& journal, std::int64_t session, const std::vector<StopFigures>& stops) {
    // Made counts new_session, each stop and "end", so a run of four stops has made 6; the
    // returned id is that of Runs().at(0), the run just started.
    journal.Started(session, "山手線", "1234G", kTag);
    journal.Made(session, RecordKind::NewSession);
    for (const StopFigures& stop : stops) journal.Made(session, stop);
    journal.Made(session, RecordKind::End);
    return journal.Runs().at(0).id;
  }

  // The journal's log entries are checked for absence or presence here.
  std::string Log() const { return folder.ReadFile("error.log"); }

  ScopedWorkingFolder folder;
  std::int64_t now = kNow;
};

TEST_F(RunJournalStopsTest, EachStopsFiguresAndGraphAreKeptWithItsRunAcrossARestart) {
  StopFigures odd = Stop(3, 0);  // no point taken, the distance not a number, no departure noted
  odd.dist = std::numeric_limits<double>::quiet_NaN();
  odd.depart.reset();
  // An arrival of -1 fields and a lower limit of 999 are kept as given, with no range check.
  odd.arrive = {-1, -1, -1};
  odd.speedLimitMin = 999;
  const std::vector<StopFigures> made = {Stop(1), Stop(2, 300), odd, Stop(4, 7)};
  std::int64_t id = 0;
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    id = Drive(*journal, 5, made);
    // Session 6 becomes the newest run, moving the first to index 1.
    Drive(*journal, 6, {Stop(9)});  // another run's stop stays with it
    EXPECT_EQ(journal->Runs().at(1).stops, 4);
    EXPECT_EQ(journal->Runs().at(1).made, 6);
    ASSERT_EQ(journal->Stops(id).size(), made.size());
  }
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  const std::vector<StopFigures>& read = journal->Stops(id);
  ASSERT_EQ(read.size(), made.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSameStop(read[i], made[i]);
  }
  ASSERT_EQ(journal->Stops(journal->Runs().at(0).id).size(), 1u);
  EXPECT_EQ(journal->Stops(journal->Runs().at(0).id)[0].station, 9);
  // An id with no run gives an empty list.
  EXPECT_TRUE(journal->Stops(12345).empty());
  // An empty log shows no stop was left out on reading.
  EXPECT_EQ(Log(), "");
}

TEST_F(RunJournalStopsTest, GraphsAreKeptForTheNewestRunsWithStopsAndFiguresForAll) {
  // Two more runs with stops than keep graphs, so the oldest two lose theirs.
  const std::size_t runs = RunStops::kGraphRuns + 2;
  std::vector<std::int64_t> ids;
  // The runs whose stops have lost their graphs are the oldest `lost`; every run keeps its figures.
  const auto expectGraphs = [&](const RunJournal& journal, std::size_t lost) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const std::vector<StopFigures>& stops = journal.Stops(ids[i]);
      ASSERT_FALSE(stops.empty()) << "run " << i;
      // Each of the first runs ends with Stop(2); the run added later has only Stop(1).
      EXPECT_EQ(stops.back().station, i < runs ? 2 : 1) << "the figures stay";
      EXPECT_EQ(stops[0].maxSpeed, 70.5);
      for (const StopFigures& stop : stops) EXPECT_EQ(stop.stopGraph.size(), i < lost ? 0u : 40u) << "run " << i;
    }
  };
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  for (std::size_t i = 0; i < runs; ++i) {
    ids.push_back(Drive(*journal, static_cast<std::int64_t>(100 + i), {Stop(1), Stop(2)}));
    // These stopless runs take none of the kGraphRuns places; if they did, more runs would lose
    // graphs than the checks expect.
    Drive(*journal, static_cast<std::int64_t>(1000 + i), {});  // a run without stops counts for nothing
  }
  {
    SCOPED_TRACE("as kept");
    expectGraphs(*journal, 2);
  }
  journal.reset();
  journal = Journal();
  ASSERT_TRUE(journal->Open());
  {
    SCOPED_TRACE("read back");
    expectGraphs(*journal, 2);
  }
  // One more run with stops pushes a third oldest run out of the graph bound.
  ids.push_back(Drive(*journal, 9999, {Stop(1)}));
  {
    SCOPED_TRACE("one more run with stops");
    expectGraphs(*journal, 3);
  }
  journal.reset();
  // Of the kGraphRuns runs keeping graphs, kGraphRuns - 1 have two stops and the newest one, hence
  // 2 * kGraphRuns - 1 graph rows, while all runs * 2 + 1 stop rows remain.
  EXPECT_EQ(CountIn("SELECT COUNT(*) FROM stop_graphs"), static_cast<std::int64_t>(RunStops::kGraphRuns) * 2 - 1);
  EXPECT_EQ(CountIn("SELECT COUNT(*) FROM stops"), static_cast<std::int64_t>(runs) * 2 + 1);
  EXPECT_EQ(Log(), "");
}

TEST_F(RunJournalStopsTest, AGraphLongerThanTheBoundKeepsThePointsNearestTheStop) {
  // 100 points over the bound; the first points lie farthest from the stop (distance falls from
  // 480 m), so those 100 are dropped and graph.front() is made.stopGraph[100].
  const StopFigures made = Stop(1, RunStops::kMaxGraphPoints + 100);
  std::int64_t id = 0;
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    id = Drive(*journal, 1, {made});
  }
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  const std::vector<StopGraphSample>& graph = journal->Stops(id).at(0).stopGraph;
  ASSERT_EQ(graph.size(), RunStops::kMaxGraphPoints);
  EXPECT_EQ(graph.front().distance, made.stopGraph[100].distance);
  EXPECT_EQ(graph.back().distance, made.stopGraph.back().distance);
  EXPECT_EQ(Log(), "");
}

TEST_F(RunJournalStopsTest, StopsGoWithTheirRunWhenItIsPruned) {
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  const std::int64_t first = Drive(*journal, 1, {Stop(1), Stop(2)});
  // kMaxRuns more runs without stops, each with its new_session and "end" accepted so every one is
  // fully sent.
  for (std::size_t i = 0; i < RunJournal::kMaxRuns; ++i) {
    const std::int64_t session = 10 + static_cast<std::int64_t>(i);
    Drive(*journal, session, {});
    for (int record = 0; record < 2; ++record) journal->Accepted(session);
  }
  // Run 1 made four records (new_session, two stops, "end"); accepting all four makes it the
  // oldest sent run, the one pruned when session 9999 goes past kMaxRuns.
  for (int record = 0; record < 4; ++record) journal->Accepted(1);  // sent: it may go now
  Drive(*journal, 9999, {Stop(1)});
  EXPECT_FALSE(journal->Run(first).has_value());
  EXPECT_TRUE(journal->Stops(first).empty());
  journal.reset();  // the file is held exclusively while open
  EXPECT_EQ(CountIn("SELECT COUNT(*) FROM stops WHERE run = " + std::to_string(first)), 0);
  // Only the stop of session 9999 and its graph are left.
  EXPECT_EQ(CountIn("SELECT COUNT(*) FROM stops"), 1);
  EXPECT_EQ(CountIn("SELECT COUNT(*) FROM stop_graphs"), 1);
}

TEST_F(RunJournalStopsTest, AStopThatCannotBeWrittenIsKeptInMemoryWithOneLogEntry) {
  FailingDisk disk;
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  const std::int64_t id = Drive(*journal, 1, {Stop(1)});
  // In full mode writes fail until the disk is set back to working.
  disk.Set(FailingDisk::Mode::Full);
  for (int i = 0; i < 20; ++i) journal->Made(1, Stop(2, 2000));  // enough to need new pages
  disk.Set(FailingDisk::Mode::Working);
  // All stops stay in memory: 1 written before the disk filled plus 20 = 21.
  EXPECT_EQ(journal->Stops(id).size(), 21u);
  EXPECT_EQ(journal->Runs().at(0).stops, 21);
  EXPECT_TRUE(fs::exists("history.db")) << "a full disk is no damage";
  const std::string log = Log();
  const std::size_t entry = log.find("History Stop");
  EXPECT_NE(entry, std::string::npos) << log;
  // Searching on from just past the first entry finds no second "History" entry, so twenty failed
  // writes log once.
  EXPECT_EQ(log.find("History", entry + 1), std::string::npos) << "one entry only:\n" << log;
}

// A file written before the journal kept stops has its runs table only: it gains the stops table,
// keeps its runs and is not set aside.
TEST_F(RunJournalStopsTest, AFileWithoutTheStopsTableGainsItAndKeepsItsRuns) {
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    Drive(*journal, 1, {});
  }
  // Dropping both tables leaves a file with only its runs table.
  Sql("DROP TABLE stops; DROP TABLE stop_graphs");
  ASSERT_EQ(CountIn("SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'stop%'"), 0);
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  ASSERT_EQ(journal->Runs().size(), 1u);
  const std::int64_t id = Drive(*journal, 2, {Stop(1)});
  journal.reset();
  auto reopened = Journal();
  ASSERT_TRUE(reopened->Open());
  EXPECT_EQ(reopened->Runs().size(), 2u);
  EXPECT_EQ(reopened->Stops(id).size(), 1u);
  EXPECT_EQ(Log(), "");
  // No file named with ".broken" means the file was kept, not set aside.
  for (const auto& entry : fs::directory_iterator(".")) {
    EXPECT_EQ(entry.path().filename().string().find(".broken"), std::string::npos) << entry.path();
  }
}

TEST_F(RunJournalStopsTest, AForeignStopsTableSetsTheFileAside) {
  // Each case makes one stop table differ from the journal's: other columns, another graph layout,
  // or an index added.
  struct Case {
    const char* table;
    const char* sql;
  } cases[] = {
      {"stops", "DROP TABLE stops; CREATE TABLE stops (id INTEGER PRIMARY KEY, run INTEGER, evil TEXT)"},
      {"stop_graphs", "DROP TABLE stop_graphs; CREATE TABLE stop_graphs (stop INTEGER PRIMARY KEY, points BLOB)"},
      {"stops_by_run", "CREATE INDEX stops_by_run ON stops (run)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Emptied each case so an earlier case's set-aside file and log cannot satisfy the checks.
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    {
      auto journal = Journal();
      ASSERT_TRUE(journal->Open());
      Drive(*journal, 1, {Stop(1)});
    }
    Sql(c.sql);
    auto journal = Journal();
    // Open still succeeds, the journal starting empty after setting the file aside under the name
    // checked below.
    EXPECT_TRUE(journal->Open());
    EXPECT_TRUE(journal->Runs().empty());
    EXPECT_TRUE(fs::exists("history.db.broken-20261216-154200"));
    EXPECT_NE(Log().find("the schema is not the journal's: "), std::string::npos) << Log();
    // The log names the table that differs, in quotes.
    EXPECT_NE(Log().find(std::string("\"") + c.table + "\""), std::string::npos) << Log();
    // The fresh file takes new runs and stops.
    const std::int64_t id = Drive(*journal, 2, {Stop(1)});
    EXPECT_EQ(journal->Stops(id).size(), 1u);
  }
}

TEST_F(RunJournalStopsTest, RowsOfValuesThisProgramDoesNotWriteAreLeftOut) {
  // SQL on the row of station 2, or on its graph.
  const std::string graph = "UPDATE stop_graphs SET points = %s WHERE stop = (SELECT id FROM stops WHERE station = 2)";
  // Splices points in place of %s: "'points'" gives "UPDATE stop_graphs SET points = 'points'
  // WHERE ...".
  const auto onGraph = [&graph](const std::string& points) {
    return graph.substr(0, graph.find("%s")) + points + graph.substr(graph.find("%s") + 2);
  };
  struct Case {
    const char* name;
    std::string change;
  } cases[] = {
      {"a station that is text", "UPDATE stops SET station = 'two' WHERE station = 2"},
      {"a station beyond 32 bits", "UPDATE stops SET station = 4294967296 WHERE station = 2"},
      {"a limit beyond 32 bits", "UPDATE stops SET speed_limit_max = -4294967296 WHERE station = 2"},
      {"a distance that is text", "UPDATE stops SET dist = 'near' WHERE station = 2"},
      {"a top speed that is a blob", "UPDATE stops SET max_speed = X'00' WHERE station = 2"},
      {"an emergency mark of 2", "UPDATE stops SET kinkyu = 2 WHERE station = 2"},
      {"an overrun mark that is text", "UPDATE stops SET overrun = 'yes' WHERE station = 2"},
      {"an arrival that is no time", "UPDATE stops SET arrive = '10:02' WHERE station = 2"},
      {"a departure that is no time", "UPDATE stops SET depart = 'later' WHERE station = 2"},
      {"a graph that is text", onGraph("'points'")},
      {"a graph cut in a point", onGraph("substr(points, 1, 30)")},
      {"a graph longer than the bound", onGraph("zeroblob(20 * 3001)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    std::int64_t id = 0;
    {
      auto journal = Journal();
      ASSERT_TRUE(journal->Open());
      id = Drive(*journal, 1, {Stop(1), Stop(2), Stop(3)});
    }
    Sql(c.change);
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    const std::vector<StopFigures>& stops = journal->Stops(id);
    // Only the changed stop is left out, and the log counts it as 1 stop.
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].station, 1);
    EXPECT_EQ(stops[1].station, 3);
    EXPECT_EQ(journal->Runs().size(), 1u) << "the run stays";
    EXPECT_NE(Log().find("History: 1 stops of history.db hold values this program does not write"), std::string::npos)
        << Log();
  }
}

// A stop's distance, top speed and overspeed may be any number the game gives; what SQLite holds as
// an integer, and NULL for a number that is none, read back as numbers.
TEST_F(RunJournalStopsTest, NumbersHeldAsIntegersOrNullReadBack) {
  std::int64_t id = 0;
  {
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    id = Drive(*journal, 1, {Stop(1)});
  }
  // No WHERE clause, so every stop row is changed, here the single stop of run 1.
  Sql("UPDATE stops SET dist = NULL, max_speed = CAST(80 AS INTEGER), overspeed = NULL");
  auto journal = Journal();
  ASSERT_TRUE(journal->Open());
  const StopFigures& stop = journal->Stops(id).at(0);
  // A NULL distance reads back as NaN and the integer 80 as 80.
  EXPECT_TRUE(std::isnan(stop.dist));
  EXPECT_EQ(stop.maxSpeed, 80);
  EXPECT_TRUE(std::isnan(stop.overspeed));
  EXPECT_EQ(Log(), "");
}

// A file far larger than the journal writes used to be the way to exhaust memory at the start: only
// the newest stops within the bound are read.
TEST_F(RunJournalStopsTest, AFileFarLargerThanTheJournalWritesIsReadOnlyUpToItsBound) {
  struct Case {
    const char* name;
    std::size_t rows;
    std::size_t graphBytes;  // of each row
    // The graph case reads the byte bound divided by 60000 rounded up, e.g. 120000 gives 2 and
    // 120001 gives 3, so the row that crosses the bound is read too.
    std::size_t expectedRead;
  } cases[] = {
      {"more stops than are read", RunStops::kMaxStopsRead + 10, 0, RunStops::kMaxStopsRead},
      {"more graphs than are read", 600, 20 * 3000, (RunStops::kMaxGraphBytesRead + 60000 - 1) / 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(".")) fs::remove(entry.path());
    std::int64_t id = 0;
    {
      auto journal = Journal();
      ASSERT_TRUE(journal->Open());
      id = Drive(*journal, 1, {});
    }
    // A recursive CTE counts i from 1 to rows and inserts one stop per i with station i, so the
    // highest station is the newest row.
    Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(c.rows) +
        ") INSERT INTO stops (run, station, stop_type, dist, max_speed, arrive, depart, overspeed, kinkyu, overrun,"
        " speed_limit_min, speed_limit_max) SELECT " + std::to_string(id) +
        ", i, 0, 0.5, 60.0, '10:0:0', '', 0.0, 0, 0, 45, 75 FROM n");
    if (c.graphBytes > 0) {
      // One graph per stop row, keyed by the stop's id.
      Sql("INSERT INTO stop_graphs SELECT id, zeroblob(" + std::to_string(c.graphBytes) + ") FROM stops");
    }
    auto journal = Journal();
    ASSERT_TRUE(journal->Open());
    const std::vector<StopFigures>& stops = journal->Stops(id);
    ASSERT_EQ(stops.size(), c.expectedRead);
    // The last stop read has station rows, the newest row, so reading keeps the newest stops.
    EXPECT_EQ(stops.back().station, static_cast<std::int32_t>(c.rows)) << "the newest are read";
    EXPECT_NE(Log().find("only the newest stops within the bound are read"), std::string::npos) << Log();
  }
}

}  // namespace
