#include "tracking/session_update.h"

namespace {

TimeOfDay ToTime(const std::array<std::int32_t, 3>& fields) { return {fields[0], fields[1], fields[2]}; }

}  // namespace

void UpdateFigures(SessionState& session, const GameSnapshot& snapshot) {
  session.paused = snapshot.isPaused != 0;
  session.status = snapshot.isRunning != 0 ? SessionStatus::Running : SessionStatus::Stopped;
  session.speed = snapshot.speed;
  if (snapshot.speed > session.maxSpeed) session.maxSpeed = snapshot.speed;
  session.stationIndex = snapshot.stationIndex;
  session.mascon = snapshot.mascon;
  // Only a train that moves under power of its own closes in on the stop position.
  if (snapshot.isRunning != 0 && (snapshot.speed < -kStandingBand || snapshot.speed > kStandingBand)) {
    if (snapshot.stopDistance < session.minStopDistance) session.minStopDistance = snapshot.stopDistance;
  }
  session.clockTime = ToTime(snapshot.clockTime);
  session.departures.try_emplace(session.stationIndex, ToTime(snapshot.departureTime));

  // Limits past the stop position belong to the next section, not to this approach.
  if (snapshot.stopDistance > kOverrunMargin) {
    if (snapshot.speedLimit != 0 && snapshot.speedLimit < session.speedLimitMin) {
      session.speedLimitMin = snapshot.speedLimit;
    }
    if (snapshot.speedLimit > session.speedLimitMax) session.speedLimitMax = snapshot.speedLimit;
  }
  if (snapshot.mascon == kEmergencyNotch && snapshot.speed >= kEmergencyBrakeMinSpeed) session.kinkyu = true;
  // Widened so that a limit read from the game near the integer maximum cannot overflow.
  const double overspeedAt = static_cast<double>(static_cast<std::int64_t>(snapshot.speedLimit) + kOverspeedMargin);
  if (snapshot.speedLimit > 0 && snapshot.speed > overspeedAt && snapshot.speed > session.overspeed) {
    session.overspeed = snapshot.speed;
  }
  if (snapshot.stopDistance < kOverrunMargin) session.overrun = true;
}
