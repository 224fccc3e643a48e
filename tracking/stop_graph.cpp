/*
 * Samples the approach into the session's stop graph, spacing points by distance bands that narrow
 * toward the stop position.
 */
#include "tracking/stop_graph.h"

double StopGraphStep(double distance) {
  if (distance > kStopGraphRange) return 0;
  if (distance > 200) return 50;
  if (distance > 100) return 20;
  if (distance > 50) return 10;
  if (distance > 10) return 2.5;
  if (distance > 5) return 0.2;
  return 0.05;
}

void SampleStopGraph(SessionState& session) {
  // minStopDistance only falls between two stop records, so the points come in falling distance.
  const double distance = session.minStopDistance;
  if (distance > kStopGraphRange) return;
  if (session.graphStation != session.stationIndex) {
    session.graphStation = session.stationIndex;
    session.stopGraph.clear();
  }
  const double step = StopGraphStep(distance);
  // Last point at 60 and distance 55: the step is 10 and 55 > 50, so it is skipped; at 50 the step
  // is 2.5, 50 is not above 57.5, and the point is added.
  if (!session.stopGraph.empty() && distance > session.stopGraph.back().distance - step) return;
  session.stopGraph.push_back({distance, session.speed, session.mascon});
}
