// How large history.db grows at the journal's bound, and what keeping a stop costs the main thread:
// fills a journal in a folder "history-size" under the current directory with the newest 500 runs
// it keeps, each of `stops` stops whose graphs are sampled by the tracker's own rule from a simulated
// approach, then prints the file's size (with its write-ahead log, and where its pages go), the time
// of one stop's Made and that of a run's start once the journal is full (it prunes the oldest run
// and its stops).
//   build/native/benchmarks/history_size [stops per run, default 15] [metres of overrun, default 0]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <sqlite3.h>

#include "tracking/run_journal.h"
#include "tracking/stop_graph.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kPollSeconds = 0.41;  // between two game checks
constexpr double kCoastingKmh = 80;
constexpr double kBrakingMs2 = 0.9;

// One approach as the tracker samples it: a poll every 0.41 s, coasting until the braking curve,
// braking to a stop `overrun` metres past the stop position.
std::vector<StopGraphSample> Approach(double overrun) {
  SessionState session;
  session.stationIndex = 1;
  double distance = 1200;  // metres to the stop position
  double speed = kCoastingKmh / 3.6;
  while (speed > 0.01) {
    const double left = distance + overrun;
    speed = std::min(speed, std::sqrt(std::max(2 * kBrakingMs2 * left, 0.0)));
    session.minStopDistance = distance;
    session.speed = speed * 3.6;
    session.mascon = speed * 3.6 < kCoastingKmh ? -4 : 0;
    SampleStopGraph(session);
    distance -= std::max(speed * kPollSeconds, 0.001);
  }
  return session.stopGraph;
}

}  // namespace

int main(int argc, char** argv) {
  const int stopsPerRun = argc > 1 ? std::atoi(argv[1]) : 15;
  const double overrun = argc > 2 ? std::atof(argv[2]) : 0;
  const fs::path folder = fs::absolute("history-size");
  fs::remove_all(folder);
  fs::create_directories(folder);

  StopFigures stop;
  stop.station = 1;
  stop.dist = 0.3;
  stop.maxSpeed = kCoastingKmh;
  stop.arrive = {20, 18, 30};
  stop.depart = TimeOfDay{20, 19, 0};
  stop.speedLimitMin = 45;
  stop.speedLimitMax = 85;
  stop.stopGraph = Approach(overrun);

  std::int64_t now = 1797435720;
  std::vector<double> madeMs, startedMs;
  {
    RunJournal journal(folder / "history.db", [&now] { return now; }, [](std::int64_t) { return std::string("2026/12/16 22:41"); });
    if (!journal.Open()) return 1;
    for (std::int64_t run = 1; run <= static_cast<std::int64_t>(RunJournal::kMaxRuns); ++run) {
      const auto started = Clock::now();
      journal.Started(run, "中央線快速電車", "1234T", "tag-of-the-key");
      startedMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      journal.Made(run, RecordKind::NewSession);
      for (int i = 0; i < stopsPerRun; ++i) {
        stop.station = i + 1;
        const auto start = Clock::now();
        journal.Made(run, stop);
        madeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      journal.Made(run, RecordKind::End);
      for (int i = 0; i < stopsPerRun + 2; ++i) journal.Accepted(run);
      now += 3600;
    }
    // Full: each new run prunes the oldest with its stops and empties the graphs of the 51st newest.
    startedMs.clear();
    for (std::int64_t run = 1000; run < 1100; ++run) {
      const auto started = Clock::now();
      journal.Started(run, "中央線快速電車", "1234T", "tag-of-the-key");
      startedMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      journal.Made(run, RecordKind::NewSession);
      for (int i = 0; i < stopsPerRun; ++i) journal.Made(run, stop);  // the file stays at its bound
      journal.Made(run, RecordKind::End);
      for (int i = 0; i < stopsPerRun + 2; ++i) journal.Accepted(run);
    }
  }
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    bytes += entry.file_size();
    std::printf("%s %ju bytes\n", entry.path().filename().string().c_str(), entry.file_size());
  }
  // Where the bytes are: the pages in use and free, the stops and their graphs.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((folder / "history.db").string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const char* query : {"PRAGMA page_size", "PRAGMA page_count", "PRAGMA freelist_count", "SELECT COUNT(*) FROM stops",
                              "SELECT COUNT(*) FROM stop_graphs", "SELECT SUM(length(points)) FROM stop_graphs", "SELECT COUNT(*) FROM runs"}) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        std::printf("%s: %lld\n", query, static_cast<long long>(sqlite3_column_int64(statement, 0)));
      }
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  std::sort(madeMs.begin(), madeMs.end());
  std::sort(startedMs.begin(), startedMs.end());
  std::printf("runs %zu, stops a run %d, graph points a stop %zu, runs with graphs %zu\n", RunJournal::kMaxRuns,
              stopsPerRun, stop.stopGraph.size(), RunStops::kGraphRuns);
  std::printf("history.db %.2f MB (%ju bytes)\n", static_cast<double>(bytes) / 1e6, bytes);
  std::printf("one stop kept (Made): median %.3f ms, 99th percentile %.3f ms, max %.3f ms\n", madeMs[madeMs.size() / 2],
              madeMs[madeMs.size() * 99 / 100], madeMs.back());
  std::printf("a run started in a full journal (Started): median %.3f ms, max %.3f ms\n", startedMs[startedMs.size() / 2],
              startedMs.back());
  if (std::getenv("HISTORY_SIZE_KEEP") == nullptr) fs::remove_all(folder);
  return 0;
}
