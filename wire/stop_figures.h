#pragma once
// What the stop record ("stop") reports: the figures of one approach as plain values, filled by the
// tracker when the station index advances. The message builders need nothing else of the tracker.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/time_of_day.h"

// One point of the stop graph.
struct StopGraphSample {
  double distance = 0;  // how far the stop position still is, in the game's unit
  double speed = 0;
  std::int32_t mascon = 0;
};

struct StopFigures {
  std::string session;
  std::int32_t stopType = 0;  // 0: the run flag was clear when the index advanced, 1: it was set
  double dist = 0;            // the smallest stop distance seen while moving
  std::int32_t station = 0;   // the new station index
  double maxSpeed = 0;
  TimeOfDay arrive;
  std::optional<TimeOfDay> depart;  // none when no departure was noted for the station
  double overspeed = 0;
  bool kinkyu = false;
  bool overrun = false;
  std::int32_t speedLimitMin = 0;
  std::int32_t speedLimitMax = 0;
  std::vector<StopGraphSample> stopGraph;  // oldest point first
};
