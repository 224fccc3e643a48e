// The texts of a run's record window: its heading, and each stop's cells, empty where the program
// measured nothing.

#include "tracking/run_record_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Gives a baseline stop whose every figure shows, so each case below changes only the fields it
// tests. Its clean row reads "3", "9:05:03", "9:06:00", "0.35", "72.5": the distance 0.354 is
// rounded to two decimals and the top speed 72.46 to one. An overspeed of 0 leaves its cell empty.
StopFigures Measured() {
  StopFigures stop;
  stop.station = 3;
  stop.arrive = {9, 5, 3};
  stop.depart = TimeOfDay{9, 6, 0};
  stop.dist = 0.354;
  stop.maxSpeed = 72.46;
  stop.overspeed = 0;
  stop.speedLimitMin = 45;
  stop.speedLimitMax = 75;
  return stop;
}

TEST(RunRecordTextTest, EachStopsCellsInTheOrderOfTheColumns) {
  struct Case {
    const char* name;
    void (*change)(StopFigures&);
    std::vector<std::string> cells;
  } cases[] = {
      {"a clean stop", [](StopFigures&) {}, {"3", "9:05:03", "9:06:00", "0.35", "72.5", "", "", ""}},
      {"every fault",
       [](StopFigures& s) {
         // 81.26 shows as "81.3". Each true flag shows "あり". A distance below zero, here -1.2,
         // still shows as "-1.20" and is not blanked.
         s.overspeed = 81.26;
         s.kinkyu = true;
         s.overrun = true;
         s.dist = -1.2;
       },
       {"3", "9:05:03", "9:06:00", "-1.20", "72.5", "81.3", "あり", "あり"}},
      {"past midnight", [](StopFigures& s) { s.arrive = {24, 59, 59}; }, {"3", "24:59:59", "9:06:00", "0.35", "72.5", "", "", ""}},
      {"no departure noted, the clock not read yet",
       [](StopFigures& s) {
         // An unset departure and an arrival of all -1 each give an empty cell, while the other
         // cells stay filled.
         s.depart.reset();
         s.arrive = {-1, -1, -1};
       },
       {"3", "", "", "0.35", "72.5", "", "", ""}},
      {"times the game cannot mean",
       [](StopFigures& s) {
         // Minute 60 and hour 100 blank their cells, yet the past-midnight case shows that hour 24
         // is printed as "24:59:59".
         s.arrive = {9, 60, 0};
         s.depart = TimeOfDay{100, 0, 0};
       },
       {"3", "", "", "0.35", "72.5", "", "", ""}},
      {"no stop distance seen while moving (after a stop record)", [](StopFigures& s) { s.dist = 99999.0; },
       {"3", "9:05:03", "9:06:00", "", "72.5", "", "", ""}},
      {"no stop distance seen while moving (the session's first)", [](StopFigures& s) { s.dist = 999999.0; },
       {"3", "9:05:03", "9:06:00", "", "72.5", "", "", ""}},
      {"numbers that are none",
       [](StopFigures& s) {
         // NaN and infinity give empty cells. A top speed of exactly 0 still prints "0.0". The
         // distances 99999 and 999999 are also blanked.
         s.dist = std::numeric_limits<double>::quiet_NaN();
         s.maxSpeed = std::numeric_limits<double>::infinity();
         s.overspeed = std::numeric_limits<double>::quiet_NaN();
       },
       {"3", "9:05:03", "9:06:00", "", "", "", "", ""}},
      {"a train that stood", [](StopFigures& s) { s.maxSpeed = 0; }, {"3", "9:05:03", "9:06:00", "0.35", "0.0", "", "", ""}},
      {"a station index the game gives", [](StopFigures& s) { s.station = -2; },
       {"-2", "9:05:03", "9:06:00", "0.35", "72.5", "", "", ""}},
  };
  // Each case starts from a fresh copy of Measured, so no case's change carries over into the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StopFigures stop = Measured();
    c.change(stop);
    EXPECT_EQ(StopRowTexts(stop), c.cells);
  }
}

// The line, train and start text are joined by full-width spaces, in that order.
TEST(RunRecordTextTest, TheHeadingHoldsTheLineTrainAndDate) {
  RunEntry run;
  run.line = "山手線";
  run.train = "1234G";
  run.startedText = "2026/12/16 22:41";
  EXPECT_EQ(RunHeadingText(run), "山手線　1234G　2026/12/16 22:41");
}

}  // namespace
