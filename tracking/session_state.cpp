/*
 * Turns a session into the four text lines of a log entry's GAME section.
 */
#include "tracking/session_state.h"

#include "core/number_text.h"

std::vector<std::string> DumpLines(const SessionState& s) {
  // The status as its enum number: a running session gives "STATUS 3", or "STATUS 3 (PAUSE)" when
  // paused.
  std::string status = "STATUS " + std::to_string(static_cast<std::int32_t>(s.status));
  if (s.paused) status += " (PAUSE)";
  return {
      status,
      s.lineId + " " + s.trainNum,
      std::to_string(s.stationIndex) + "," + FixedText(s.minStopDistance, 1) + "," + FixedText(s.speed, 2),
      "GraphLen: " + std::to_string(s.stopGraph.size()),
  };
}
