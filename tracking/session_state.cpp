#include "tracking/session_state.h"

#include <charconv>

namespace {

// Room for any double in fixed notation (up to 309 integer digits).
std::string Fixed(double value, int decimals) {
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::vector<std::string> DumpLines(const SessionState& s) {
  std::string status = "STATUS " + std::to_string(static_cast<std::int32_t>(s.status));
  if (s.paused) status += " (PAUSE)";
  return {
      status,
      s.lineId + " " + s.trainNum,
      std::to_string(s.stationIndex) + "," + Fixed(s.minStopDistance, 1) + "," + Fixed(s.speed, 2),
      "GraphLen: " + std::to_string(s.stopGraph.size()),
  };
}
