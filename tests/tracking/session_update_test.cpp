// The per-poll update of a tracked session, fed with snapshots directly.

#include "tracking/session_update.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The defaults are a standing, running train 1000 m from its stop with no limit, no notch and
// station 0. Cases set only the fields they test.
struct Reading {
  double speed = 0;
  double dist = 1000;
  std::int32_t limit = 0;
  bool running = true;
  std::int32_t mascon = 0;
  std::int32_t station = 0;
  std::array<std::int32_t, 3> depart{10, 0, 0};
};

// The load flag is always 1. The clock is fixed at 11:22:33 so the clock check can see it copied.
// The departure time comes from the reading.
GameSnapshot Snapshot(const Reading& r) {
  GameSnapshot s;
  s.isLoaded = 1;
  s.isRunning = r.running ? 1 : 0;
  s.speed = r.speed;
  s.stopDistance = r.dist;
  s.speedLimit = r.limit;
  s.mascon = r.mascon;
  s.stationIndex = r.station;
  s.clockTime = {11, 22, 33};
  s.departureTime = r.depart;
  return s;
}

}  // namespace

TEST(SessionUpdateTest, UpdateVarFoldsReadingsIntoTheSession) {
  struct Case {
    const char* name;
    std::vector<Reading> readings;
    std::function<void(const SessionState&)> check;
  } cases[] = {
      {"standing band",
       {{.speed = 0.0005, .dist = 300}},
       [](const SessionState& s) { EXPECT_EQ(s.minStopDistance, 999999.0); }},
      {"moving forward and backward",
       {{.speed = 0.002, .dist = 300}, {.speed = -0.002, .dist = 200}},
       [](const SessionState& s) { EXPECT_EQ(s.minStopDistance, 200); }},
      {"moving with the run flag clear",
       {{.speed = 20, .dist = 300, .running = false}},
       [](const SessionState& s) {
         // A moving train with the run flag clear leaves the smallest distance untouched and sets
         // the status to Stopped.
         EXPECT_EQ(s.minStopDistance, 999999.0);
         EXPECT_EQ(s.status, SessionStatus::Stopped);
       }},
      {"smallest distance",
       {{.speed = 5, .dist = 120}, {.speed = 5, .dist = 80}, {.speed = 5, .dist = 85}},
       [](const SessionState& s) { EXPECT_EQ(s.minStopDistance, 80); }},
      {"exactly -5: neither limits nor overrun",
       {{.dist = -5, .limit = 60}},
       [](const SessionState& s) {
         // At exactly -5 neither the limits nor the overrun are taken, while -5.01 sets the
         // overrun. The limits stay at 999 and 0, and so does limit 0.
         EXPECT_EQ(s.speedLimitMin, 999);
         EXPECT_EQ(s.speedLimitMax, 0);
         EXPECT_FALSE(s.overrun);
       }},
      {"-5.01: overrun, limits skipped",
       {{.dist = -5.01, .limit = 60}},
       [](const SessionState& s) {
         EXPECT_TRUE(s.overrun);
         EXPECT_EQ(s.speedLimitMin, 999);
         EXPECT_EQ(s.speedLimitMax, 0);
       }},
      {"limit 0",
       {{.dist = 100, .limit = 0}},
       [](const SessionState& s) {
         EXPECT_EQ(s.speedLimitMin, 999);
         EXPECT_EQ(s.speedLimitMax, 0);
       }},
      {"limits 60, 45, 80",
       {{.limit = 60}, {.limit = 45}, {.limit = 80}},
       [](const SessionState& s) {
         // With the default distance of 1000, every reading's limit counts, and the smallest and
         // largest are kept.
         EXPECT_EQ(s.speedLimitMin, 45);
         EXPECT_EQ(s.speedLimitMax, 80);
       }},
      {"overspeed above the limit plus 5",
       {{.speed = 65.0, .limit = 60}},
       [](const SessionState& s) { EXPECT_EQ(s.overspeed, 0.0); }},
      {"overspeed keeps the highest",
       {{.speed = 65.1, .limit = 60}, {.speed = 70.0, .limit = 60}, {.speed = 66.0, .limit = 60}},
       [](const SessionState& s) {
         // Overspeed counts only above limit plus 5: at limit 60, 65.0 gives 0 while 65.1 counts.
         // It keeps the highest, 70, while speed holds the last reading, 66. A limit of 2147483647
         // gives no overspeed.
         EXPECT_EQ(s.overspeed, 70.0);
         EXPECT_EQ(s.maxSpeed, 70.0);
         EXPECT_EQ(s.speed, 66.0);
       }},
      {"overspeed with the largest limit",
       {{.speed = 100, .limit = 2147483647}},
       [](const SessionState& s) { EXPECT_EQ(s.overspeed, 0.0); }},
      {"emergency brake below 10",
       {{.speed = 9.99, .mascon = -9}, {.speed = 100, .mascon = -8}},
       [](const SessionState& s) { EXPECT_FALSE(s.kinkyu); }},
      {"emergency brake at 10",
       {{.speed = 10.0, .mascon = -9}, {.speed = 0, .mascon = 0}},
       [](const SessionState& s) {
         // Notch -9 at 10 or more sets the flag, and it stays set after the notch returns to 0.
         // 9.99, or notch -8 at any speed, does not set it.
         EXPECT_TRUE(s.kinkyu);
         EXPECT_EQ(s.mascon, 0);
       }},
      {"departure noted once per station",
       {{.station = 1, .depart = {10, 0, 0}}, {.station = 1, .depart = {10, 5, 0}}, {.station = 2, .depart = {10, 9, 0}}},
       [](const SessionState& s) {
         // Only the first departure time per station is kept, so station 1 keeps 10:00 and not
         // 10:05.
         ASSERT_EQ(s.departures.size(), 2u);
         EXPECT_EQ(s.departures.at(1).minute, 0);
         EXPECT_EQ(s.departures.at(2).minute, 9);
         EXPECT_EQ(s.stationIndex, 2);
         EXPECT_EQ(s.clockTime.hour, 11);
         EXPECT_EQ(s.clockTime.second, 33);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionState session;
    // 999999.0 is seeded so the cases can tell an untouched smallest distance from an updated one.
    // The limit bounds are not seeded here.
    session.minStopDistance = 999999.0;
    // Readings are folded in order, and none may throw.
    for (const Reading& reading : c.readings) ASSERT_NO_THROW(UpdateFigures(session, Snapshot(reading)));
    c.check(session);
  }
}
