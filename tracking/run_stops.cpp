#include "tracking/run_stops.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "storage/sqlite_file.h"
#include "wire/stop_record.h"

using sqlite_file::Fault;
using sqlite_file::Statement;

namespace {

// As SQLite keeps the tables' texts in the schema: the schema check compares them byte for byte.
// The graphs have a table of their own: the pages of a graph that goes are freed whole and taken
// again by the next ones, where emptying a column in place would leave every page of the stops
// nearly empty (measured: 6.2 MB instead of about 1.5 at the bound).
constexpr char kCreateTable[] = "CREATE TABLE";
constexpr char kTable[] =
    "CREATE TABLE stops ("
    " id INTEGER PRIMARY KEY,"  // rising in the order the stops were made
    " run INTEGER NOT NULL,"    // the run's id in "runs"
    " station INTEGER NOT NULL,"
    " stop_type INTEGER NOT NULL,"
    " dist REAL,"  // NULL: not a number
    " max_speed REAL,"
    " arrive TEXT NOT NULL,"  // as the stop record writes a time, "9:5:3"
    " depart TEXT NOT NULL,"  // empty: no departure noted
    " overspeed REAL,"
    " kinkyu INTEGER NOT NULL,"
    " overrun INTEGER NOT NULL,"
    " speed_limit_min INTEGER NOT NULL,"
    " speed_limit_max INTEGER NOT NULL)";
constexpr char kGraphTable[] =
    "CREATE TABLE stop_graphs ("
    " stop INTEGER PRIMARY KEY,"  // the stop's id in "stops"; no row once the graph is not kept
    " points BLOB NOT NULL)";     // kPointBytes a point, oldest first

// A point: distance and speed as IEEE doubles, the notch as a two's-complement 32-bit number, each
// little-endian, so that both builds write the same bytes.
constexpr std::size_t kPointBytes = 20;

void PutBits(std::string& bytes, std::uint64_t bits, int count) {
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
}

std::uint64_t GetBits(const std::string& bytes, std::size_t at, int count) {
  std::uint64_t bits = 0;
  for (int i = 0; i < count; ++i) bits |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return bits;
}

std::string GraphBytes(const std::vector<StopGraphSample>& graph) {
  std::string bytes;
  bytes.reserve(graph.size() * kPointBytes);
  for (const StopGraphSample& point : graph) {
    std::uint64_t distance = 0, speed = 0;
    std::memcpy(&distance, &point.distance, sizeof distance);
    std::memcpy(&speed, &point.speed, sizeof speed);
    PutBits(bytes, distance, 8);
    PutBits(bytes, speed, 8);
    PutBits(bytes, static_cast<std::uint32_t>(point.mascon), 4);
  }
  return bytes;
}

std::vector<StopGraphSample> GraphOf(const std::string& bytes) {
  std::vector<StopGraphSample> graph(bytes.size() / kPointBytes);
  for (std::size_t i = 0; i < graph.size(); ++i) {
    const std::size_t at = i * kPointBytes;
    const std::uint64_t distance = GetBits(bytes, at, 8), speed = GetBits(bytes, at + 8, 8);
    std::memcpy(&graph[i].distance, &distance, sizeof distance);
    std::memcpy(&graph[i].speed, &speed, sizeof speed);
    graph[i].mascon = static_cast<std::int32_t>(static_cast<std::uint32_t>(GetBits(bytes, at + 16, 4)));
  }
  return graph;
}

std::optional<std::int32_t> Int32Of(const Statement& row, int column) {
  if (!row.IsInteger(column)) return std::nullopt;
  const std::int64_t value = row.Integer(column);
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

std::optional<double> RealOf(const Statement& row, int column) {
  if (row.IsNull(column)) return std::numeric_limits<double>::quiet_NaN();
  if (!row.IsReal(column) && !row.IsInteger(column)) return std::nullopt;
  return row.Real(column);
}

// A stop read back from the file, or nothing when a value is not what this program writes; the
// graph's bytes are added to `graphBytes`.
std::optional<StopFigures> ReadStop(const Statement& row, std::size_t& graphBytes) {
  StopFigures stop;
  const std::pair<int, std::int32_t*> whole[] = {
      {2, &stop.station}, {3, &stop.stopType}, {11, &stop.speedLimitMin}, {12, &stop.speedLimitMax}};
  for (const auto& [column, into] : whole) {
    const std::optional<std::int32_t> value = Int32Of(row, column);
    if (!value) return std::nullopt;
    *into = *value;
  }
  const std::pair<int, double*> real[] = {{4, &stop.dist}, {5, &stop.maxSpeed}, {8, &stop.overspeed}};
  for (const auto& [column, into] : real) {
    const std::optional<double> value = RealOf(row, column);
    if (!value) return std::nullopt;
    *into = *value;
  }
  const std::pair<int, bool*> marks[] = {{9, &stop.kinkyu}, {10, &stop.overrun}};
  for (const auto& [column, into] : marks) {
    if (!row.IsInteger(column) || (row.Integer(column) != 0 && row.Integer(column) != 1)) return std::nullopt;
    *into = row.Integer(column) == 1;
  }
  const std::optional<TimeOfDay> arrive = TimeOfText(row.Bytes(6));
  if (!arrive) return std::nullopt;
  stop.arrive = *arrive;
  const std::string depart = row.Bytes(7);
  if (!depart.empty()) {
    stop.depart = TimeOfText(depart);
    if (!stop.depart) return std::nullopt;
  }
  if (row.IsNull(13)) return stop;  // no graph kept
  if (!row.IsBlob(13)) return std::nullopt;
  const std::string graph = row.Bytes(13);
  graphBytes += graph.size();
  if (graph.size() % kPointBytes != 0 || graph.size() / kPointBytes > RunStops::kMaxGraphPoints) return std::nullopt;
  stop.stopGraph = GraphOf(graph);
  return stop;
}

}  // namespace

bool RunStops::IsTable(const std::string& type, const std::string& name, const std::string& table,
                       const std::string& sql) {
  return type == "table" && table == name &&
         ((name == "stops" && sql == kTable) || (name == "stop_graphs" && sql == kGraphTable));
}

void RunStops::CreateIfMissing(sqlite3* db) {
  // SQLite keeps the text without "IF NOT EXISTS", so a table made here is kTable to the byte.
  for (const char* table : {kTable, kGraphTable}) {
    const std::string create = std::string(kCreateTable) + " IF NOT EXISTS" + (table + sizeof kCreateTable - 1);
    sqlite_file::Execute(db, create.c_str());
  }
}

void RunStops::Read(sqlite3* db, const std::set<std::int64_t>& runs, std::size_t& skipped, bool& bounded) {
  byRun.clear();
  std::size_t examined = 0, graphBytes = 0;
  // Newest first, so that a bound leaves out the oldest.
  Statement select(db,
                   "SELECT id, run, station, stop_type, dist, max_speed, arrive, depart, overspeed, kinkyu, overrun,"
                   " speed_limit_min, speed_limit_max, points FROM stops LEFT JOIN stop_graphs ON stop = id"
                   " ORDER BY id DESC");
  while (select.Step()) {
    if (examined >= kMaxStopsRead || graphBytes >= kMaxGraphBytesRead) {
      bounded = true;
      break;
    }
    ++examined;
    if (!select.IsInteger(1) || runs.count(select.Integer(1)) == 0) continue;  // a run not read
    if (std::optional<StopFigures> stop = ReadStop(select, graphBytes)) {
      byRun[select.Integer(1)].push_back(std::move(*stop));
    } else {
      ++skipped;
    }
  }
  for (auto& [run, stops] : byRun) std::reverse(stops.begin(), stops.end());
}

void RunStops::Add(sqlite3* db, std::int64_t run, StopFigures stop) {
  stop.session.clear();  // the run has its session's name
  if (stop.stopGraph.size() > kMaxGraphPoints) {
    stop.stopGraph.erase(stop.stopGraph.begin(), stop.stopGraph.end() - kMaxGraphPoints);
  }
  std::vector<StopFigures>& stops = byRun[run];
  stops.push_back(std::move(stop));
  if (db == nullptr) return;
  const StopFigures& kept = stops.back();
  sqlite_file::Transaction transaction(db);
  Statement insert(db,
                   "INSERT INTO stops (run, station, stop_type, dist, max_speed, arrive, depart, overspeed, kinkyu,"
                   " overrun, speed_limit_min, speed_limit_max) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  insert.Bind(run).Bind(std::int64_t{kept.station}).Bind(std::int64_t{kept.stopType});
  insert.BindReal(kept.dist).BindReal(kept.maxSpeed);
  insert.Bind(ToTimeText(kept.arrive)).Bind(kept.depart ? ToTimeText(*kept.depart) : std::string());
  insert.BindReal(kept.overspeed).Bind(std::int64_t{kept.kinkyu}).Bind(std::int64_t{kept.overrun});
  insert.Bind(std::int64_t{kept.speedLimitMin}).Bind(std::int64_t{kept.speedLimitMax});
  insert.Run();
  if (!kept.stopGraph.empty()) {
    Statement graph(db, "INSERT INTO stop_graphs (stop, points) VALUES (last_insert_rowid(), ?)");
    graph.BindBlob(GraphBytes(kept.stopGraph)).Run();
  }
  transaction.Commit();
}

void RunStops::BoundGraphs(sqlite3* db, const std::vector<std::int64_t>& newestFirst) {
  std::vector<std::int64_t> emptied;
  std::size_t withStops = 0;
  for (const std::int64_t run : newestFirst) {
    const auto found = byRun.find(run);
    if (found == byRun.end() || found->second.empty()) continue;
    if (++withStops <= kGraphRuns) continue;
    bool hadGraph = false;
    for (StopFigures& stop : found->second) {
      hadGraph = hadGraph || !stop.stopGraph.empty();
      std::vector<StopGraphSample>().swap(stop.stopGraph);  // its memory goes too
    }
    if (hadGraph) emptied.push_back(run);
  }
  if (db == nullptr || emptied.empty()) return;
  sqlite_file::Transaction transaction(db);
  Statement empty(db, "DELETE FROM stop_graphs WHERE stop IN (SELECT id FROM stops WHERE run = ?)");
  for (const std::int64_t run : emptied) {
    empty.Reset();
    empty.Bind(run).Run();
  }
  transaction.Commit();
}

void RunStops::Forget(sqlite3* db, const std::vector<std::int64_t>& runs) {
  for (const std::int64_t run : runs) byRun.erase(run);
  if (db == nullptr) return;
  Statement removeGraphs(db, "DELETE FROM stop_graphs WHERE stop IN (SELECT id FROM stops WHERE run = ?)");
  Statement remove(db, "DELETE FROM stops WHERE run = ?");
  for (const std::int64_t run : runs) {
    removeGraphs.Reset();
    removeGraphs.Bind(run).Run();
    remove.Reset();
    remove.Bind(run).Run();
  }
}

const std::vector<StopFigures>& RunStops::Of(std::int64_t run) const {
  static const std::vector<StopFigures> none;
  const auto found = byRun.find(run);
  return found != byRun.end() ? found->second : none;
}
