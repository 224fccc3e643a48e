// The stop record's figures read back from the record as StopRecord made it (the journal of runs
// keeps them from there): every member, the values JSON cannot hold, and records it must refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "wire/stop_record.h"

namespace {

// Every member differs from its default, the hour is 24 and one notch is negative, so a reader
// that drops, clamps or defaults any member shows up in the comparison.
StopFigures FullFigures() {
  StopFigures figures;
  figures.stopType = 0;
  figures.station = 4;
  figures.dist = -0.75;
  figures.maxSpeed = 72.5;
  figures.overspeed = 3.25;
  figures.kinkyu = true;
  figures.overrun = true;
  figures.speedLimitMin = 45;
  figures.speedLimitMax = 80;
  figures.arrive = {24, 5, 9};  // a timetable's hours go past midnight
  figures.depart = TimeOfDay{14, 6, 30};
  figures.stopGraph = {{480.0, 60.0, 0}, {430.5, 55.25, -3}, {0.05, 0.0, -9}};
  return figures;
}

// Doubles are compared with EXPECT_EQ, so they must read back bit-exact. Times are compared as
// ToTimeText text. The ASSERTs on depart and on the graph size stop the test before a missing
// element is dereferenced or indexed.
void ExpectSameFigures(const StopFigures& read, const StopFigures& made) {
  EXPECT_EQ(read.stopType, made.stopType);
  EXPECT_EQ(read.station, made.station);
  EXPECT_EQ(read.dist, made.dist);
  EXPECT_EQ(read.maxSpeed, made.maxSpeed);
  EXPECT_EQ(read.overspeed, made.overspeed);
  EXPECT_EQ(read.kinkyu, made.kinkyu);
  EXPECT_EQ(read.overrun, made.overrun);
  EXPECT_EQ(read.speedLimitMin, made.speedLimitMin);
  EXPECT_EQ(read.speedLimitMax, made.speedLimitMax);
  EXPECT_EQ(ToTimeText(read.arrive), ToTimeText(made.arrive));
  ASSERT_EQ(read.depart.has_value(), made.depart.has_value());
  if (made.depart) {
    EXPECT_EQ(ToTimeText(*read.depart), ToTimeText(*made.depart));
  }
  ASSERT_EQ(read.stopGraph.size(), made.stopGraph.size());
  for (std::size_t i = 0; i < made.stopGraph.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read.stopGraph[i].distance, made.stopGraph[i].distance);
    EXPECT_EQ(read.stopGraph[i].speed, made.stopGraph[i].speed);
    EXPECT_EQ(read.stopGraph[i].mascon, made.stopGraph[i].mascon);
  }
}

// Each set of figures is read twice: once from the JSON object that StopRecord returned, and once
// from its dump parsed again with session replaced by "s-9". The reader therefore must not depend
// on what the session member holds.
TEST(StopRecordReadTest, ReadsBackEveryFigureTheRecordWasMadeFrom) {
  StopFigures fresh;  // a fresh evaluation: no point, no limit seen, no departure, the clock unread
  fresh.dist = 99999.0;
  fresh.station = 1;
  fresh.stopType = 1;
  fresh.speedLimitMin = 999;
  fresh.arrive = {-1, -1, -1};
  for (const StopFigures& made : {FullFigures(), fresh}) {
    SCOPED_TRACE(ToTimeText(made.arrive));
    const nlohmann::json record = StopRecord("K", made);
    const std::optional<StopFigures> read = ReadStopFigures(record);
    ASSERT_TRUE(read.has_value()) << record.dump();
    ExpectSameFigures(*read, made);
    // The same once written and parsed again, with the session's name filled in at its turn.
    nlohmann::json sent = nlohmann::json::parse(record.dump());
    sent["session"] = "s-9";
    const std::optional<StopFigures> again = ReadStopFigures(sent);
    ASSERT_TRUE(again.has_value());
    ExpectSameFigures(*again, made);
  }
}

// NaN and infinity have no JSON form and dump as null, so the reader must take null where a number
// is expected. After the round trip the infinite maxSpeed comes back as NaN, which is why the test
// only asks that it is not finite.
TEST(StopRecordReadTest, NumbersJsonCannotHoldReadAsNotANumber) {
  StopFigures made = FullFigures();
  made.dist = std::numeric_limits<double>::quiet_NaN();
  made.maxSpeed = std::numeric_limits<double>::infinity();
  made.stopGraph = {{std::numeric_limits<double>::quiet_NaN(), 12.0, 1}};
  // As the program holds the record (NaN in memory) and as it was written (null).
  const nlohmann::json record = StopRecord("K", made);
  // The first form holds NaN in the JSON value itself; the second is that value dumped and parsed
  // again, with null in those places.
  for (const nlohmann::json& form : {record, nlohmann::json::parse(record.dump())}) {
    const std::optional<StopFigures> read = ReadStopFigures(form);
    ASSERT_TRUE(read.has_value()) << form.dump();
    EXPECT_TRUE(std::isnan(read->dist));
    EXPECT_FALSE(std::isfinite(read->maxSpeed));
    EXPECT_TRUE(std::isnan(read->stopGraph.at(0).distance));
    // A null distance does not spoil the point: the speed beside it still reads 12.0.
    EXPECT_EQ(read->stopGraph.at(0).speed, 12.0);
  }
}

// stopgraph is the only member that may be absent; the next test refuses a record missing any of
// the others.
TEST(StopRecordReadTest, ARecordWithoutItsGraphHasAnEmptyOne) {
  nlohmann::json record = StopRecord("K", FullFigures());
  record.erase("stopgraph");
  const std::optional<StopFigures> read = ReadStopFigures(record);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->stopGraph.empty());
  EXPECT_EQ(read->station, 4);
}

// Each case changes one member of a full record, and every such change must make ReadStopFigures
// return nothing. Integer members must be whole and fit in 32 bits, so a station of 4294967296 or
// 4.5 is refused, as are a limit of 80.5 and a notch of 0.5.
TEST(StopRecordReadTest, RefusesARecordWithAMemberMissingOrNotOfItsType) {
  struct Case {
    const char* name;
    void (*change)(nlohmann::json&);
  } cases[] = {
      {"no station", [](nlohmann::json& r) { r.erase("station"); }},
      {"a station that is text", [](nlohmann::json& r) { r["station"] = "4"; }},
      {"a station beyond 32 bits", [](nlohmann::json& r) { r["station"] = 4294967296LL; }},
      {"a station with a fraction", [](nlohmann::json& r) { r["station"] = 4.5; }},
      {"no stop type", [](nlohmann::json& r) { r.erase("stop_type"); }},
      {"a distance that is text", [](nlohmann::json& r) { r["dist"] = "0.5"; }},
      {"no top speed", [](nlohmann::json& r) { r.erase("max_speed"); }},
      {"no times", [](nlohmann::json& r) { r.erase("time"); }},
      {"an arrival that is no time", [](nlohmann::json& r) { r["time"]["arrive"] = "14:05"; }},
      {"an empty arrival", [](nlohmann::json& r) { r["time"]["arrive"] = ""; }},
      {"a departure that is no time", [](nlohmann::json& r) { r["time"]["depart"] = "soon"; }},
      {"no fails", [](nlohmann::json& r) { r.erase("fails"); }},
      {"an emergency mark that is a number", [](nlohmann::json& r) { r["fails"]["kinkyu"] = 1; }},
      {"no overrun mark", [](nlohmann::json& r) { r["fails"].erase("overrun"); }},
      {"an overspeed that is text", [](nlohmann::json& r) { r["fails"]["overspeed"] = "3"; }},
      {"no speed limits", [](nlohmann::json& r) { r.erase("speed_limit"); }},
      {"a limit with a fraction", [](nlohmann::json& r) { r["speed_limit"]["max"] = 80.5; }},
      {"a graph that is an object", [](nlohmann::json& r) { r["stopgraph"] = nlohmann::json::object(); }},
      {"a point without its speed", [](nlohmann::json& r) { r["stopgraph"][1].erase("speed"); }},
      {"a point whose notch is a fraction", [](nlohmann::json& r) { r["stopgraph"][0]["mascon"] = 0.5; }},
      {"a point that is a number", [](nlohmann::json& r) { r["stopgraph"][0] = 3; }},
      {"not an object", [](nlohmann::json& r) { r = nlohmann::json::array(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json record = StopRecord("K", FullFigures());
    c.change(record);
    EXPECT_FALSE(ReadStopFigures(record).has_value()) << record.dump();
  }
}

// TimeOfText accepts exactly three decimal integers joined by colons, each with an optional minus
// sign, and leading zeros such as "06" are allowed. Spaces, a plus sign, empty parts, a fourth
// part and a value past 2147483647 are all refused.
TEST(StopRecordReadTest, TimeTextsReadBackAsToTimeTextWritesThem) {
  struct Case {
    const char* text;
    std::optional<TimeOfDay> time;
  } cases[] = {
      {"9:5:3", TimeOfDay{9, 5, 3}},
      {"14:06:30", TimeOfDay{14, 6, 30}},
      {"-1:-1:-1", TimeOfDay{-1, -1, -1}},
      {"2147483647:0:0", TimeOfDay{2147483647, 0, 0}},
      {"", std::nullopt},
      {"9:5", std::nullopt},
      {"9:5:3:1", std::nullopt},
      {"9:5:3 ", std::nullopt},
      {" 9:5:3", std::nullopt},
      {"+9:5:3", std::nullopt},
      {"9::3", std::nullopt},
      {"a:b:c", std::nullopt},
      {"2147483648:0:0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<TimeOfDay> time = TimeOfText(c.text);
    ASSERT_EQ(time.has_value(), c.time.has_value());
    if (time) {
      // The comparison goes through ToTimeText, so "14:06:30" matches {14, 6, 30}.
      EXPECT_EQ(ToTimeText(*time), ToTimeText(*c.time));
    }
  }
}

}  // namespace
