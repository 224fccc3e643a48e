#pragma once
// Records as the tracker sends them, made by the program's own builders, for the network
// benchmarks: the largest (a stop record with its approach graph, JSON) and the smallest (an info
// report, a form).

#include <nlohmann/json.hpp>

#include "wire/messages.h"

namespace bench {

inline constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kSession[] = "session-identifier-0001";

// Every member of a stop record, and `points` graph samples (200 make about 10 KB of JSON).
inline nlohmann::json StopRecord(int points) {
  StopFigures figures;
  figures.session = kSession;
  figures.stopType = 1;
  figures.dist = 0.75;
  figures.station = 12;
  figures.maxSpeed = 96.5;
  figures.depart = TimeOfDay{14, 2, 10};
  figures.arrive = {14, 5, 9};
  figures.speedLimitMin = 45;
  figures.speedLimitMax = 95;
  for (int i = 0; i < points; ++i) figures.stopGraph.push_back({600.0 - i * 3.0, 80.0 - i * 0.4, (i % 9) - 8});
  return ::StopRecord(kKey, figures);
}

// The progress report as the tracker sends it: a form.
inline FormFields InfoReport() { return InfoFields(kKey, kSession, 12, 1234.5); }

}  // namespace bench
