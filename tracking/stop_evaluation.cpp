/*
 * Builds a stop record from the session's running figures, then resets those figures for the next
 * approach; StopFiguresOf only reads, so the record is taken before StartNextEvaluation clears the
 * extremes it reports.
 */
#include "tracking/stop_evaluation.h"

StopFigures StopFiguresOf(const SessionState& session, std::int32_t stopType) {
  StopFigures figures;
  figures.session = session.sessionId;
  figures.stopType = stopType;
  figures.dist = session.minStopDistance;
  figures.station = session.stationIndex;
  figures.maxSpeed = session.maxSpeed;
  figures.arrive = session.clockTime;
  // UpdateVar notes the departure in the same poll, so in practice there always is one.
  if (auto found = session.departures.find(session.stationIndex); found != session.departures.end()) {
    figures.depart = found->second;
  }
  figures.overspeed = session.overspeed;
  figures.kinkyu = session.kinkyu;
  figures.overrun = session.overrun;
  figures.speedLimitMin = session.speedLimitMin;
  figures.speedLimitMax = session.speedLimitMax;
  figures.stopGraph = session.stopGraph;
  return figures;
}

void StartNextEvaluation(SessionState& session) {
  // The after-record value, distinct from the new-session one; the service receives whichever
  // applies, unchanged.
  session.minStopDistance = kStopDistanceAfterStopRecord;
  session.maxSpeed = 0;
  session.overspeed = 0;
  session.kinkyu = false;
  session.overrun = false;
  session.speedLimitMin = kNoSpeedLimitSeen;
  session.speedLimitMax = 0;
}
