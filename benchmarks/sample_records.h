#pragma once
// Records shaped like the tracker's, for the network benchmarks: the largest it sends (a stop record
// with its approach graph) and the smallest (an info report).

#include <nlohmann/json.hpp>

namespace bench {

// Every member of a stop record, and `points` graph samples (200 make about 10 KB of JSON).
inline nlohmann::json StopRecord(int points) {
  nlohmann::json record;
  record["type"] = "stop";
  record["key"] = "0123456789abcdef0123456789abcdef";
  record["session"] = "session-identifier-0001";
  record["stop_type"] = 1;
  record["dist"] = 0.75;
  record["station"] = 12;
  record["max_speed"] = 96.5;
  record["time"]["depart"] = "14:2:10";
  record["time"]["arrive"] = "14:5:9";
  record["fails"]["overspeed"] = 0.0;
  record["fails"]["kinkyu"] = false;
  record["fails"]["overrun"] = false;
  record["speed_limit"]["min"] = 45;
  record["speed_limit"]["max"] = 95;
  nlohmann::json graph = nlohmann::json::array();
  for (int i = 0; i < points; ++i) {
    graph.push_back({{"distance", 600.0 - i * 3.0}, {"mascon", (i % 9) - 8}, {"speed", 80.0 - i * 0.4}});
  }
  record["stopgraph"] = std::move(graph);
  return record;
}

inline nlohmann::json InfoRecord() {
  return {{"type", "info"}, {"key", "0123456789abcdef0123456789abcdef"}, {"session", "session-identifier-0001"},
          {"station", 12}, {"dist", 1234.5}};
}

}  // namespace bench
