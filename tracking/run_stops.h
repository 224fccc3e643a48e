#pragma once
// The stops of the journal's runs: the figures of each stop record as the tracker made it (station,
// times, stop distance, top speed, limits, fault marks) and the points of its approach graph, so that
// a run's record can be shown at once, offline, before the service has answered. Part of the journal
// of runs (RunJournal), in tables of its own in history.db: "stops" (the figures) and "stop_graphs"
// (each stop's points).
//
// Kept: the figures of every stop of the runs the journal keeps (they go with their run), and the
// graphs of the stops of the newest kGraphRuns runs that have stops; an older run's stops keep their
// figures and lose their graph. A graph keeps at most its kMaxGraphPoints points nearest the stop
// position (the tracker's spacing makes a few hundred of an approach), each as its distance and
// speed (64-bit floats) and its notch (32 bits), 20 bytes, within the 64 KiB a value of the
// journal's file may take. At the bound the file holds about kGraphRuns x stops of a run x points x
// 20 bytes of graphs; the guide gives the size measured.
//
// Read at the start: at most kMaxStopsRead rows and kMaxGraphBytesRead bytes of graphs, newest first;
// a row that does not hold what this program writes is left out (counted for the journal's one log
// entry). Rows of runs the journal did not read stay in the file unread, as those runs do.
//
// Main thread only, as the journal.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "wire/stop_figures.h"

struct sqlite3;

class RunStops {
 public:
  static constexpr std::size_t kGraphRuns = 50;
  static constexpr std::size_t kMaxGraphPoints = 3000;
  // The journal writes at most 500 runs (and those still waiting): some thousands of stops, and
  // kGraphRuns runs' graphs of a few hundred points each. A file with far more is not ours.
  static constexpr std::size_t kMaxStopsRead = 50000;
  static constexpr std::size_t kMaxGraphBytesRead = 32 * 1024 * 1024;

  // True for the entry of one of the two tables in the file's schema as this program makes it.
  static bool IsTable(const std::string& type, const std::string& name, const std::string& table,
                      const std::string& sql);
  // Makes the tables in a file that has none yet (a new file, or one of an earlier version, which
  // keeps its runs). Throws sqlite_file::Fault.
  static void CreateIfMissing(sqlite3* db);

  // Reads the stops of the runs `runs` (the journal's ids) from the file, in place of what was held.
  // `skipped` counts the rows left out; `bounded` tells that the read stopped at its bound. Throws
  // sqlite_file::Fault.
  void Read(sqlite3* db, const std::set<std::int64_t>& runs, std::size_t& skipped, bool& bounded);
  // Keeps a stop of run `run`, after those it has: in memory, and in the file when `db` is not null.
  // Throws sqlite_file::Fault when the file fails; the stop is kept in memory all the same.
  void Add(sqlite3* db, std::int64_t run, StopFigures stop);
  // Empties the graphs of the runs past the newest kGraphRuns runs that have stops. `newestFirst`
  // holds the journal's runs' ids, newest first. Throws sqlite_file::Fault as Add.
  void BoundGraphs(sqlite3* db, const std::vector<std::int64_t>& newestFirst);
  // Forgets the stops of runs that are gone: in memory, and in the file when `db` is not null (in
  // the caller's transaction). Throws sqlite_file::Fault.
  void Forget(sqlite3* db, const std::vector<std::int64_t>& runs);
  void Clear() { byRun.clear(); }

  // The stops of run `run` in the order they were made; empty for a run without any.
  const std::vector<StopFigures>& Of(std::int64_t run) const;
  bool HasStops(std::int64_t run) const { return byRun.count(run) != 0; }

 private:
  std::map<std::int64_t, std::vector<StopFigures>> byRun;  // by the journal's id of the run
};
